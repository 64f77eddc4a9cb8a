#include <gtest/gtest.h>

#include "records/book.h"
#include "records/buffer.h"
#include "records/evt_struct.h"
#include "common/record_builder.h"

using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::RecordSpec;

TEST(EvtStruct, FixedFieldsAreReturnedAsStored) {
  RecordSpec spec;
  spec.recordNumber = 77;
  spec.eventId = 0xC0000FA3;  // severity and customer bits come with the code
  spec.eventType = 0xFFFF;
  spec.eventCategory = 0x8001;
  spec.data = {1, 2, 3};
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  EXPECT_EQ(record.GetRecordNumber(), 77u);
  EXPECT_EQ(record.GetEventId(), 0xC0000FA3u);
  EXPECT_EQ(record.GetEventType(), 0xFFFF);
  EXPECT_EQ(record.GetEventCategory(), 0x8001);
  EXPECT_EQ(record.GetTimeGenerated(), spec.timeGenerated);
  EXPECT_EQ(record.GetTimeWritten(), spec.timeWritten);
  EXPECT_EQ(record.GetEventLength(), bytes.size());
  ASSERT_EQ(record.GetDataLength(), 3);
  EXPECT_EQ(record.GetData()[2], 3);
  EXPECT_STREQ(record.GetSourceName(), "EventLog");
  EXPECT_STREQ(record.GetComputerName(), "WKS01");
  EXPECT_NE(record.GetEvent(), AsRecord(bytes)) << "the record keeps a copy of its own";
}

TEST(EvtStruct, ComputerNameFollowsEveryZeroAfterTheSource) {
  RecordSpec spec;
  spec.extraZerosAfterSource = 5;
  auto bytes = BuildRecord(spec);
  EXPECT_STREQ(CEvtStruct(AsRecord(bytes)).GetComputerName(), "WKS01");

  // An empty computer name yields whatever text starts at the next non-zero byte.
  RecordSpec empty;
  empty.computer = "";
  empty.strings = {"first"};
  auto emptyBytes = BuildRecord(empty);
  EXPECT_STREQ(CEvtStruct(AsRecord(emptyBytes)).GetComputerName(), "first");
}

TEST(EvtStruct, DefaultConstructedHoldsNothing) {
  CEvtStruct record;
  EXPECT_EQ(record.GetEventLength(), 0u);
  EXPECT_EQ(record.GetEvent(), nullptr);
  EXPECT_EQ(record.GetRecordNumber(), 0u);
  EXPECT_EQ(record.GetData(), nullptr);
  EXPECT_STREQ(record.GetSourceName(), "");
  EXPECT_STREQ(record.GetComputerName(), "");
  EXPECT_STREQ(record.GetUserString(), "N/A");
  EXPECT_STREQ(record.GetTranslation(), "Sorry - cannot translate this");
}

TEST(EvtStruct, ComparisonAndPlaceholders) {
  CEvtStruct record;
  EXPECT_EQ(record == record, 0);
  EXPECT_EQ(record != record, 1);
  for (int index : {0, -1, 1000}) EXPECT_TRUE(record.GetString(index).IsEmpty());
  EXPECT_EQ(record.GetBuffer(1, 2).GetSize(), 0);
}

TEST(EvtStruct, UserWithoutSidIsNotAvailable) {
  RecordSpec spec;  // no SID
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  EXPECT_STREQ(record.GetUserString(), "N/A");
  // The second call returns the cached text.
  const char* first = record.GetUserString();
  EXPECT_EQ(record.GetUserString(), first);

  // A SID offset of 0 counts as none even with a length.
  auto zeroOffset = bytes;
  EVENTLOGRECORD fixed;
  std::memcpy(&fixed, zeroOffset.data(), sizeof fixed);
  fixed.UserSidLength = 12;
  fixed.UserSidOffset = 0;
  std::memcpy(zeroOffset.data(), &fixed, sizeof fixed);
  EXPECT_STREQ(CEvtStruct(AsRecord(zeroOffset)).GetUserString(), "N/A");
}

TEST(EvtStruct, WellKnownAccountResolvesWithoutDomain) {
  RecordSpec spec;
  spec.sid = evtkit::testing::LocalSystemSid();
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  EXPECT_STREQ(record.GetUserString(), "SYSTEM");

  spec.sid = evtkit::testing::UnknownDomainSid();
  auto unknown = BuildRecord(spec);
  EXPECT_STREQ(CEvtStruct(AsRecord(unknown)).GetUserString(), "N/A");
}

TEST(EvtStruct, CopiesAreDeepAndCarryTheTexts) {
  RecordSpec spec;
  spec.sid = evtkit::testing::LocalSystemSid();
  auto bytes = BuildRecord(spec);
  CEvtStruct original(AsRecord(bytes));
  original.SetTranslation("text");
  original.GetUserString();
  CEvtStruct copy(original);
  CEvtStruct fromPointer(&original);
  for (CEvtStruct* c : {&copy, &fromPointer}) {
    EXPECT_NE(c->GetEvent(), original.GetEvent());
    EXPECT_EQ(0, std::memcmp(c->GetEvent(), original.GetEvent(), bytes.size()));
    EXPECT_STREQ(c->GetTranslation(), "text");
    EXPECT_NE(c->GetTranslation(), original.GetTranslation());
    EXPECT_STREQ(c->GetUserString(), "SYSTEM");
  }
}

TEST(EvtStruct, AssignmentTakesOrDropsEachText) {
  RecordSpec spec;
  auto bytes = BuildRecord(spec);
  spec.recordNumber = 2;
  auto otherBytes = BuildRecord(spec);
  CEvtStruct target(AsRecord(bytes));
  target.SetTranslation("old");
  CEvtStruct source(AsRecord(otherBytes));
  target = source;  // the source has no text: the target's goes
  EXPECT_EQ(target.GetRecordNumber(), 2u);
  source.SetTranslation("new");
  target = source;
  EXPECT_STREQ(target.GetTranslation(), "new");
  target = target;
  EXPECT_STREQ(target.GetTranslation(), "new");
  EXPECT_EQ(target.GetRecordNumber(), 2u);
  CEvtStruct empty;
  target = empty;
  EXPECT_EQ(target.GetEvent(), nullptr);
}

// The account name goes with the record: a target whose name was derived takes the source's
// name, or derives its own again from the record it now holds; it never keeps its old one.
TEST(EvtStruct, AssignmentTakesOrDropsTheAccountName) {
  RecordSpec system;
  system.sid = evtkit::testing::LocalSystemSid();
  auto systemBytes = BuildRecord(system);
  RecordSpec nobody;  // no SID: the account is not available
  nobody.recordNumber = 2;
  auto nobodyBytes = BuildRecord(nobody);

  CEvtStruct target(AsRecord(systemBytes));
  ASSERT_STREQ(target.GetUserString(), "SYSTEM");
  CEvtStruct derived(AsRecord(nobodyBytes));
  ASSERT_STREQ(derived.GetUserString(), "N/A");
  target = derived;  // the source's name is taken
  EXPECT_STREQ(target.GetUserString(), "N/A");
  EXPECT_NE(target.GetUserString(), derived.GetUserString()) << "a copy of its own";

  CEvtStruct systemAgain(AsRecord(systemBytes));
  systemAgain.GetUserString();
  target = systemAgain;
  EXPECT_STREQ(target.GetUserString(), "SYSTEM");
  CEvtStruct underived(AsRecord(nobodyBytes));  // its name not asked for yet
  target = underived;  // the target's name goes and is derived again from the new record
  EXPECT_STREQ(target.GetUserString(), "N/A");
}

TEST(EvtStruct, SetTranslationReplacesAndEmptyStaysEmpty) {
  RecordSpec spec;
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  record.SetTranslation(nullptr);
  EXPECT_STREQ(record.GetTranslation(), "");
  record.SetTranslation("set");
  EXPECT_STREQ(record.GetTranslation(), "set");
}

TEST(EvtStruct, WellFormedRecordCheck) {
  RecordSpec spec;
  spec.strings = {"a", "b"};
  spec.data = {9, 9};
  spec.sid = evtkit::testing::LocalSystemSid();
  auto bytes = BuildRecord(spec);
  auto length = static_cast<std::uint32_t>(bytes.size());
  EXPECT_TRUE(CEvtStruct::IsWellFormedRecord(bytes.data(), length, nullptr));

  struct Damage {
    const char* what;
    std::size_t fieldOffset;
    std::uint32_t value;
  };
  const Damage damages[] = {
      {"Length differs", 0, length + 4},
      {"strings start outside", offsetof(EVENTLOGRECORD, StringOffset), length},
      {"SID outside", offsetof(EVENTLOGRECORD, UserSidLength), 0xFFFFFFF0u},
      {"data outside", offsetof(EVENTLOGRECORD, DataLength), length},
      {"data offset outside", offsetof(EVENTLOGRECORD, DataOffset), 0xFFFFFFFFu},
  };
  for (const auto& damage : damages) {
    auto broken = bytes;
    std::memcpy(broken.data() + damage.fieldOffset, &damage.value, 4);
    CString problem;
    EXPECT_FALSE(CEvtStruct::IsWellFormedRecord(broken.data(), length, &problem)) << damage.what;
    EXPECT_FALSE(problem.IsEmpty());
  }
  EXPECT_FALSE(CEvtStruct::IsWellFormedRecord(bytes.data(), 40, nullptr));
  // More strings claimed than the record holds.
  auto tooMany = bytes;
  WORD count = 9;
  std::memcpy(tooMany.data() + offsetof(EVENTLOGRECORD, NumStrings), &count, 2);
  EXPECT_FALSE(CEvtStruct::IsWellFormedRecord(tooMany.data(), length, nullptr));
}

TEST(Placeholders, BufferAndBookAreInert) {
  CBuffer buffer;
  unsigned char bytes[3] = {1, 2, 3};
  buffer.Write(bytes, 3) << CString("x") << 5;
  EXPECT_EQ(buffer.GetSize(), 0);
  CString text("kept");
  int number = 7;
  buffer >> text >> number;
  buffer.Read(bytes, 3);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 7);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(&buffer.Rewind(), &buffer);
  EXPECT_EQ(buffer == buffer, 0);
  EXPECT_EQ(buffer != buffer, 1);
  CBuffer copy(buffer);
  EXPECT_EQ(copy.GetSize(), 0);
  CBook book;
  EXPECT_EQ(book == book, 0);
  EXPECT_EQ(book != book, 1);
}

namespace {
struct PositionProbe : CBuffer {
  using CBuffer::get_position;
  using CBuffer::set_position;
};
}  // namespace

TEST(Placeholders, BufferPositionIsNotCopied) {
  PositionProbe probe;
  EXPECT_EQ(probe.get_position(), nullptr);
  unsigned char byte = 0;
  probe.set_position(&byte);
  EXPECT_EQ(probe.get_position(), &byte);
  PositionProbe copy;
  static_cast<CBuffer&>(copy) = probe;
  EXPECT_EQ(copy.get_position(), nullptr);
}
