// The telnet layer and the UTF-8 conversion of a line, fed any network bytes.
//
// - Splitting the input anywhere gives the same data and answers as one piece.
// - Data never grows, and answers stay within three bytes per byte received.
// - Data escaped by ToNetwork comes back whole, with the network's CR LF and CR NUL
//   read as a lone CR.
// - Two doors negotiating from their opening offers fall silent within a few rounds.
//   (Bytes thrown into such a conversation would play a third party that neither
//   side can tell from the other, so they are checked against the answer bound only.)
// - UTF-8 to code page 437 never makes a control byte from a non-control character and
//   gives one byte per character at most, whatever the split.
//
// Input: a byte of split points seed, then the network bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/harness.h"
#include "platform/lines/bytes.h"
#include "platform/lines/telnet.h"
#include "platform/lines/utf8_line.h"

namespace {

using pc::lines::Bytes;
using pc::lines::ByteSpan;
using pc::lines::TelnetProtocol;

constexpr int kMaxRounds = 8;
constexpr size_t kAnswerBytesPerByte = 3;

// Pieces of the input, cut where the seed's bits say.
std::vector<ByteSpan> Pieces(ByteSpan all, uint8_t seed) {
  std::vector<ByteSpan> pieces;
  size_t start = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    if (((seed + i * 0x9E) ^ all[i - 1]) % 5 == 0) {
      pieces.push_back(all.subspan(start, i - start));
      start = i;
    }
  }
  pieces.push_back(all.subspan(start));
  return pieces;
}

void CheckSplitsAndSizes(ByteSpan all, uint8_t seed) {
  TelnetProtocol whole, split;
  Bytes data_whole, answers_whole, data_split, answers_split;
  whole.FromNetwork(all, data_whole, answers_whole);
  for (ByteSpan piece : Pieces(all, seed)) split.FromNetwork(piece, data_split, answers_split);
  fuzz::Check(data_whole == data_split, "split input gave other data");
  fuzz::Check(answers_whole == answers_split, "split input gave other answers");
  fuzz::Check(data_whole.size() <= all.size(), "data grew");
  fuzz::Check(answers_whole.size() <= kAnswerBytesPerByte * all.size(), "too many answers");
}

// What the door's UART must see of data sent as ToNetwork sends it.
Bytes AsReceived(ByteSpan data) {
  Bytes out;
  bool after_cr = false;
  for (uint8_t b : data) {
    if (after_cr && (b == '\n' || b == 0)) {
      after_cr = false;
      continue;
    }
    out.push_back(b);
    after_cr = b == '\r';
  }
  return out;
}

void CheckRoundTrip(ByteSpan data) {
  Bytes wire, got, answers;
  TelnetProtocol::ToNetwork(data, wire);
  TelnetProtocol door;
  door.FromNetwork(wire, got, answers);
  fuzz::Check(got == AsReceived(data), "escaped data did not come back whole");
  fuzz::Check(answers.empty(), "plain data was answered");
}

void CheckNegotiationEnds() {
  TelnetProtocol a, b;
  Bytes a_to_b, b_to_a, ignored;
  a.Start(a_to_b);
  b.Start(b_to_a);
  for (int round = 0; !a_to_b.empty() || !b_to_a.empty(); ++round) {
    fuzz::Check(round < kMaxRounds, "option negotiation does not end");
    Bytes to_b, to_a;
    b.FromNetwork(a_to_b, ignored, to_a);
    a.FromNetwork(b_to_a, ignored, to_b);
    a_to_b = std::move(to_b);
    b_to_a = std::move(to_a);
  }
}

void CheckUtf8(ByteSpan all, uint8_t seed) {
  pc::lines::Utf8ToCp437 whole, split;
  Bytes out_whole, out_split;
  whole.Feed(all, out_whole);
  for (ByteSpan piece : Pieces(all, seed)) split.Feed(piece, out_split);
  fuzz::Check(out_whole == out_split, "split UTF-8 converted otherwise");
  fuzz::Check(out_whole.size() <= all.size(), "UTF-8 conversion grew");
  // A control byte comes only from that same ASCII byte: every control byte out is
  // matched, in order, by one in.
  size_t in_at = 0;
  for (uint8_t b : out_whole) {
    if (b >= 0x20 && b != 0x7F) continue;
    while (in_at < all.size() && all[in_at] != b) ++in_at;
    fuzz::Check(in_at < all.size(), "a control byte was made from a character");
    ++in_at;
  }
  Bytes back;
  pc::lines::Utf8ToCp437 reader;
  Bytes utf8;
  pc::lines::Cp437ToUtf8(all, utf8);
  reader.Feed(utf8, back);
  fuzz::Check(back == Bytes(all.begin(), all.end()), "code page 437 did not survive UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckNegotiationEnds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const ByteSpan all(data + 1, size - 1);
  CheckSplitsAndSizes(all, seed);
  CheckRoundTrip(all);
  CheckUtf8(all, seed);
  return 0;
}
