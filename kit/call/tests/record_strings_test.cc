// A damaged string in either record: a length byte above the string's room reads as the
// whole room and never a byte beyond it, for every string field the kit reads.
#include <gtest/gtest.h>

#include <string>

#include "kit/call/record_fields.h"
#include "kit/call/records.h"

namespace kit {
namespace {

constexpr char kRoomByte = 'r';
constexpr char kBeyondByte = 'Z';
constexpr uint8_t kLengthsAboveRoom[] = {0, 1, 77, 255};  // added to the room, capped

template <size_t N>
void ExpectEveryStringClamped(RecordBytes<N>& record, RecordKind kind) {
  for (const RecordField& field : FieldsOf(kind)) {
    if (field.type != FieldType::kString || field.room >= 255) continue;
    for (uint8_t above : kLengthsAboveRoom) {
      const size_t length = std::min<size_t>(255, field.room + 1 + above);
      SCOPED_TRACE(field.name + " with length byte " + std::to_string(length));
      record.bytes.fill(kBeyondByte);
      record.bytes[field.offset] = static_cast<uint8_t>(length);
      for (size_t i = 1; i <= field.room; ++i) record.bytes[field.offset + i] = kRoomByte;
      EXPECT_EQ(record.String(field.offset, field.room), std::string(field.room, kRoomByte));
    }
  }
}

TEST(RecordStringsTest, ALengthAboveTheRoomReadsTheRoomAndNothingBeyondIt) {
  NodeConfigBlock config;
  ExpectEveryStringClamped(config, RecordKind::kNodeConfig);
  DoorRecordBlock drop;
  ExpectEveryStringClamped(drop, RecordKind::kDoorRecord);
}

TEST(RecordStringsTest, TheNamedFieldsTheStatusBarShowsAreClampedToo) {
  DoorRecordBlock drop;
  drop.bytes.fill(kBeyondByte);
  drop.SetByte(drop::kUserName, 200);    // room 30; UserInfo's length byte follows it
  drop.SetByte(drop::kConfAccess, 90);   // room 11
  drop.SetByte(drop::kGraphicsMode, 4);  // room 3: "ZZZ", not "ZZZZ" into LocalMode
  EXPECT_EQ(drop.UserName(), std::string(30, kBeyondByte));
  EXPECT_EQ(drop.ConfAccess(), std::string(11, kBeyondByte));
  EXPECT_EQ(drop.GraphicsMode(), std::string(3, kBeyondByte));
}

TEST(RecordStringsTest, StoringAValueCutsItToTheRoomAndKeepsTheBytesBeyond) {
  DoorRecordBlock drop;
  drop.bytes.fill(kBeyondByte);
  drop.SetString(drop::kGraphicsMode, drop::kGraphicsModeRoom, "ANSI");
  EXPECT_EQ(drop.Byte(drop::kGraphicsMode), 3);
  EXPECT_EQ(drop.GraphicsMode(), "ANS");
  EXPECT_EQ(drop.Byte(drop::kLocalMode), kBeyondByte);
}

}  // namespace
}  // namespace kit
