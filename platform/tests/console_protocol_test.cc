/*
 * Checks the byte format that carries console pictures, keys and call details. The tests build a
 * Picture, turn it into bytes with ScreenMessage or ChangesMessage, cut those bytes back into a
 * Message with a Reader, and hand that to ApplyScreen, which must arrive at the same picture.
 * Refusals are tested mostly with payloads written out by hand, since the builders make
 * well-formed ones. The stream tests feed a Reader in pieces, because a stream socket may split a
 * message at any byte.
 */
#include "platform/console_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace pc::wire {
namespace {

Picture Blank(int rows = 25) {
  Picture p;
  p.columns = 80;
  p.rows = rows;
  p.cells.assign(static_cast<size_t>(80 * rows * 2), 0);
  for (size_t i = 0; i < p.cells.size(); i += 2) {
    p.cells[i] = ' ';
    p.cells[i + 1] = 0x07;
  }
  return p;
}

// The index counts cells, not bytes: a character and its attribute lie side by side, so cell 1999
// fills bytes 3998 and 3999 of an 80 by 25 picture.
void Put(Picture& p, int cell, char ch, uint8_t attr) {
  p.cells[static_cast<size_t>(cell) * 2] = static_cast<uint8_t>(ch);
  p.cells[static_cast<size_t>(cell) * 2 + 1] = attr;
}

// A function that returns a value cannot use ASSERT, so a missing message is reported by EXPECT
// and a default Message goes back to the caller.
Message Only(const std::string& bytes) {
  Reader reader;
  reader.Feed(bytes);
  auto message = reader.Next();
  EXPECT_TRUE(message.has_value());
  EXPECT_FALSE(reader.Next().has_value()) << "one message only";
  return message.value_or(Message{});
}

TEST(ConsoleWire, ChangesCarryAPictureToTheNextOneWhateverChanged) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, char>> cells;  // cell index, character (attribute 0x1E)
    int cursor_column, cursor_row;
    bool hidden;
  };
  const Case cases[] = {
      {"one cell", {{0, 'A'}}, 1, 1, false},
      {"the last cell", {{80 * 25 - 1, 'Z'}}, 1, 1, false},
      {"cells close together join", {{10, 'a'}, {12, 'b'}, {15, 'c'}}, 1, 1, false},
      {"cells far apart", {{5, 'x'}, {900, 'y'}, {1999, 'z'}}, 1, 1, false},
      {"only the cursor", {}, 40, 12, false},
      {"only the cursor's visibility", {}, 1, 1, true},
  };
  for (const Case& c : cases) {
    const Picture before = Blank();
    Picture after = before;
    for (auto [cell, ch] : c.cells) Put(after, cell, ch, 0x1E);
    after.cursor_column = c.cursor_column;
    after.cursor_row = c.cursor_row;
    after.cursor_hidden = c.hidden;
    // Stands for the receiver's copy: it starts equal to the old picture, and the changes alone
    // must bring it to the new one, cursor included.
    Picture seen = before;
    const Message m = Only(ChangesMessage(before, after));
    EXPECT_EQ(m.type, kChanges) << c.what;
    ASSERT_TRUE(ApplyScreen(m, &seen)) << c.what;
    EXPECT_EQ(seen, after) << c.what;
  }
}

TEST(ConsoleWire, NearbyChangesGoAsOneRunAndAnUnchangedPictureAsNothing) {
  const Picture before = Blank();
  Picture after = before;
  Put(after, 10, 'a', 7);
  Put(after, 14, 'b', 7);  // three unchanged cells between: one run of five
  const std::string joined = ChangesMessage(before, after);
  EXPECT_EQ(joined.size(), kHeaderBytes + kScreenHeadBytes + kRunHeadBytes + 5 * 2);
  Put(after, 30, 'c', 7);  // far off: a second run
  // The lone cell costs its own run head and two bytes; joining it to the first run would have
  // carried the unchanged cells 15 to 29 as well.
  EXPECT_EQ(ChangesMessage(before, after).size(), joined.size() + kRunHeadBytes + 2);
  EXPECT_EQ(ChangesMessage(before, before), "");
}

TEST(ConsoleWire, AWholeScreenMessageReplacesThePictureWhateverItsSize) {
  Picture screen = Blank(50);
  // Cell 3999 is the last of 80 by 50, beyond the 2000 cells the receiving picture starts with, so
  // that picture has to grow.
  Put(screen, 4000 - 1, '\xDB', 0x8C);
  screen.cursor_column = 80;
  screen.cursor_row = 50;
  Picture seen = Blank();
  ASSERT_TRUE(ApplyScreen(Only(ScreenMessage(screen)), &seen));
  EXPECT_EQ(seen, screen);
}

TEST(ConsoleWire, MessagesThatDoNotFitThePictureAreRefused) {
  const Picture blank = Blank();
  // 80 columns, 25 rows, cursor at 1,1 and a zero. The length is spelled out because a string
  // built from the literal alone would stop before that zero.
  const std::string head("\x50\x19\x01\x01\x00", 5);
  // A run of two cells from cell 1999, and a run of three cells that brings one.
  const std::string run_past_end = head + std::string(
                                              "\xCF\x07\x02\x00"
                                              "a\x07"
                                              "b\x07",
                                              8);
  // Run start and count take two bytes each, low byte first: CF 07 above is 1999, the last cell
  // there is, and 03 00 here is a count of three. The literals are split because an a right after
  // \x00 would be read as one more hex digit.
  const std::string short_run = head + std::string(
                                           "\x00\x00\x03\x00"
                                           "a\x07",
                                           6);
  const std::pair<const char*, Message> cases[] = {
      {"a run past the screen's end", {kChanges, run_past_end}},
      {"a run shorter than it says", {kChanges, short_run}},
      {"a head cut short", {kChanges, "\x50\x19"}},
      {"a different size", {kChanges, std::string("\x50\x32\x01\x01\x00", 5)}},
      {"a screen with too few cells", {kScreen, std::string("\x50\x19\x01\x01\x00", 5) + "ab"}},
      {"no screen message", {kKeys, "abcde"}},
  };
  for (const auto& [what, message] : cases) {
    Picture seen = blank;
    EXPECT_FALSE(ApplyScreen(message, &seen)) << what;
    EXPECT_EQ(seen, blank) << what << " leaves the picture alone";
  }
  // This message is well formed; it is refused because the receiver has no 80 by 25 screen yet
  // that the changes could build on.
  Picture none;
  Picture changed = blank;
  Put(changed, 0, 'x', 7);
  EXPECT_FALSE(ApplyScreen(Only(ChangesMessage(blank, changed)), &none))
      << "changes before any screen";
}

TEST(ConsoleWire, TheReaderSplitsAStreamCutAnywhere) {
  std::string stream = HelloMessage();
  AppendMessage(stream, kBell, "");
  AppendMessage(stream, kKeys, std::string("\0;y", 3));
  stream += InfoMessage(std::vector<std::pair<std::string, std::string>>{{"name", "Ada\nX"}});
  // Both ends are included, where one of the two feeds is empty. Draining the reader between the
  // feeds makes it hold an incomplete message until the rest arrives.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Reader reader;
    std::vector<Message> got;
    reader.Feed(std::string_view(stream).substr(0, cut));
    while (auto m = reader.Next()) got.push_back(*m);
    reader.Feed(std::string_view(stream).substr(cut));
    while (auto m = reader.Next()) got.push_back(*m);
    ASSERT_EQ(got.size(), 4u) << "cut at " << cut;
    EXPECT_TRUE(IsHello(got[0]));
    EXPECT_EQ(got[1].type, kBell);
    EXPECT_EQ(got[2].payload, std::string("\0;y", 3));
    EXPECT_EQ(ParseInfo(got[3].payload),
              (std::vector<std::pair<std::string, std::string>>{{"name", "Ada X"}}))
        << "a line end in a value cannot start a new field";
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(ConsoleWire, TheReaderTellsTheAnnouncedLengthBeforeThePayloadArrives) {
  Reader reader;
  reader.Feed("K");
  EXPECT_EQ(reader.Announced(), 0u);
  // These two bytes complete the header after the type byte, and 65535 is announced with no
  // payload there. A receiver can thus judge a length before it buffers the payload.
  reader.Feed("\xff\xff");
  EXPECT_EQ(reader.Announced(), 0xFFFFu);
  EXPECT_FALSE(reader.Next().has_value());
}

TEST(ConsoleWire, AGreetingOfAnotherVersionOrKindIsNoHello) {
  std::string other_version = std::string(kMagic) + '\x02';
  // The last case puts a correct greeting payload under the wrong type, so matching the payload
  // alone is not enough.
  const Message cases[] = {
      {kHello, other_version}, {kHello, "ZVCONSOL\x01"}, {kInfo, Only(HelloMessage()).payload}};
  for (const Message& m : cases) EXPECT_FALSE(IsHello(m)) << m.payload;
  EXPECT_TRUE(IsHello(Only(HelloMessage())));
}

}  // namespace
}  // namespace pc::wire
