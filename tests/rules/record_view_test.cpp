#include "rules/record_view.h"

#include <gtest/gtest.h>

#include <cstring>

#include "records/evt_struct.h"
#include "test_record.h"

namespace {

using evtkit::rules::RecordView;
using evtkit::test::TestRecord;

EVENTLOGRECORD& FixedOf(std::vector<std::uint8_t>& bytes) { return *reinterpret_cast<EVENTLOGRECORD*>(bytes.data()); }

TEST(RecordView, ReadsTheVariablePartOfAWellFormedRecord) {
  std::vector<std::uint8_t> bytes = TestRecord()
                                        .Source("Service Control Manager")
                                        .Computer("HOST1")
                                        .Sid(evtkit::test::DomainUserSid())
                                        .Strings({"first", "", "third"})
                                        .Data({1, 2, 3})
                                        .Build();
  RecordView view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(view.SourceName(), "Service Control Manager");
  EXPECT_EQ(view.ComputerName(), "HOST1");
  ASSERT_EQ(view.Strings().size(), 3u);
  EXPECT_EQ(view.Strings()[2], "third");
  EXPECT_EQ(view.String(0), "first");
  EXPECT_EQ(view.String(1), "");
  EXPECT_EQ(view.String(3), "");
  EXPECT_EQ(view.Data().size(), 3u);
  EXPECT_EQ(view.Data()[2], 3);
  EXPECT_EQ(view.SidText(), "S-1-5-21-1-2-3-1000");

  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()));
  RecordView fromRecord(&record);
  ASSERT_TRUE(fromRecord.IsValid());
  EXPECT_EQ(fromRecord.Length(), bytes.size());
  EXPECT_EQ(fromRecord.String(2), "third");
}

TEST(RecordView, WithoutARecordNothingIsValid) {
  EXPECT_FALSE(RecordView(static_cast<const CEvtStruct*>(nullptr)).IsValid());
  CEvtStruct empty;
  RecordView view(&empty);
  EXPECT_FALSE(view.IsValid());
  EXPECT_TRUE(view.Strings().empty());
  EXPECT_TRUE(view.Data().empty());
  EXPECT_EQ(view.SourceName(), "");
  std::uint8_t shortRecord[40] = {};
  EXPECT_FALSE(RecordView(shortRecord, sizeof shortRecord).IsValid());
}

// Offsets and lengths that point outside the record copy read as absent.
TEST(RecordView, DamagedOffsetsAndLengthsReadAsAbsent) {
  const std::vector<std::uint8_t> good =
      TestRecord().Sid(evtkit::test::LocalSystemSid()).Strings({"a", "b"}).Data({9, 9, 9, 9}).Build();
  struct Damage {
    const char* what;
    void (*apply)(EVENTLOGRECORD&);
    std::size_t strings;
    std::size_t data;
    const char* sid;
  };
  const Damage damages[] = {
      {"strings beyond the end", [](EVENTLOGRECORD& r) { r.StringOffset = 0xFFFFFFF0u; }, 0, 4, "S-1-5-18"},
      {"more strings than stored", [](EVENTLOGRECORD& r) { r.NumStrings = 60000; }, 0, 4, "S-1-5-18"},
      {"data beyond the end", [](EVENTLOGRECORD& r) { r.DataOffset = r.Length; }, 2, 0, "S-1-5-18"},
      {"data length overflowing", [](EVENTLOGRECORD& r) { r.DataLength = 0xFFFFFFFFu; }, 2, 0, "S-1-5-18"},
      {"SID beyond the end", [](EVENTLOGRECORD& r) { r.UserSidOffset = 0x7FFFFFFFu; }, 2, 4, ""},
      {"SID shorter than its count", [](EVENTLOGRECORD& r) { r.UserSidLength = 9; }, 2, 4, ""},
  };
  for (const Damage& damage : damages) {
    std::vector<std::uint8_t> bytes = good;
    damage.apply(FixedOf(bytes));
    RecordView view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(view.IsValid()) << damage.what;
    if (damage.strings == 0 && FixedOf(bytes).NumStrings == 60000) {
      // The strings that are there are read; no string beyond the copy is invented.
      EXPECT_LE(view.Strings().size(), bytes.size()) << damage.what;
      EXPECT_EQ(view.String(59999), "") << damage.what;
    } else {
      EXPECT_EQ(view.Strings().size(), damage.strings) << damage.what;
    }
    EXPECT_EQ(view.Data().size(), damage.data) << damage.what;
    EXPECT_EQ(view.SidText(), damage.sid) << damage.what;
  }
}

TEST(RecordView, AStringRunningToTheEndIsCutThere) {
  std::vector<std::uint8_t> bytes = TestRecord().Strings({"abc"}).Build();
  // Point the strings at the last four bytes (the closing Length, no terminator after it).
  FixedOf(bytes).StringOffset = static_cast<std::uint32_t>(bytes.size() - 2);
  std::memset(bytes.data() + bytes.size() - 2, 'x', 2);
  RecordView view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(view.String(0), "xx");
}

TEST(RecordView, SidTextForms) {
  struct Case {
    std::vector<std::uint8_t> sid;
    const char* text;
  };
  const Case cases[] = {
      {evtkit::test::LocalSystemSid(), "S-1-5-18"},
      {evtkit::test::DomainUserSid(), "S-1-5-21-1-2-3-1000"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "S-1-0"},
      {{1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 0, 0, 0}, "S-1-0x123456789ABC-1"},
      {{2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, ""},   // unknown revision
      {{1, 16, 0, 0, 0, 0, 0, 5}, ""},               // too many sub-authorities
      {{1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, ""},   // shorter than its count
  };
  for (const Case& c : cases) EXPECT_EQ(evtkit::rules::SidToText(c.sid), c.text);
}

}  // namespace
