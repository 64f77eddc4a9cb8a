// The single-byte EVENTLOGRECORD form that ReadEventLogA delivers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/evt_test_support.h"
#include "win32/advapi32/ansi_event_record.h"

using namespace evtkit::win32;

namespace {

// Code page 1252's view of Latin-1, "?" for the rest: enough to see where each text lands.
std::string Latin1(std::u16string_view text) {
  // Every UTF-16 unit gives exactly one byte, so the expected offsets below can be counted from
  // the text lengths plus one terminator each.
  std::string out;
  for (char16_t c : text) out += c < 0x100 ? char(c) : '?';
  return out;
}

// The reference points into the vector's own storage, so the vector must outlive it and must not
// grow while it is in use.
const EVENTLOGRECORD& Fixed(const std::vector<std::uint8_t>& bytes) {
  return *reinterpret_cast<const EVENTLOGRECORD*>(bytes.data());
}

}  // namespace

TEST(AnsiEventRecord, LaysOutEveryPartWithItsOffsetsRecomputed) {
  DecodedLogRecord record = evt_test::SampleRecord(1392, 3);
  record.sourceName = u"Tcpip";
  record.computerName = u"H\u00d6HE-\u4e2d";
  record.strings = {u"first", u"", u"caf\u00e9"};
  record.data = {1, 2, 3, 4, 5};
  const auto bytes = AnsiEventLogRecord(record, Latin1);
  const auto& fixed = Fixed(bytes);
  ASSERT_EQ(fixed.Length, bytes.size());
  EXPECT_EQ(fixed.Length % 4, 0u);
  EXPECT_EQ(fixed.Reserved, EVENTLOG_RECORD_SIGNATURE);
  EXPECT_EQ(fixed.RecordNumber, 1392u);
  EXPECT_EQ(fixed.EventID, record.eventId);
  EXPECT_EQ(fixed.TimeGenerated, record.timeGenerated);
  EXPECT_EQ(fixed.TimeWritten, record.timeWritten);
  EXPECT_EQ(fixed.EventType, record.eventType);
  EXPECT_EQ(fixed.EventCategory, record.eventCategory);
  const char* base = reinterpret_cast<const char*>(bytes.data());
  // The names follow the 56-byte fixed part: "Tcpip" and its NUL take 6 bytes, so the computer
  // name starts at 62. Its six characters and NUL end at 69, which rounds up to 72 for the SID.
  EXPECT_STREQ(base + 56, "Tcpip");
  EXPECT_STREQ(base + 62, "H\xd6HE-?");
  // The SID starts on a 4-byte boundary after the names.
  EXPECT_EQ(fixed.UserSidOffset, 72u);
  ASSERT_EQ(fixed.UserSidLength, record.sid.size());
  EXPECT_EQ(0, std::memcmp(base + fixed.UserSidOffset, record.sid.data(), record.sid.size()));
  EXPECT_EQ(fixed.NumStrings, 3);
  EXPECT_EQ(fixed.StringOffset, fixed.UserSidOffset + fixed.UserSidLength);
  const char* text = base + fixed.StringOffset;
  EXPECT_STREQ(text, "first");
  EXPECT_STREQ(text + 6, "");
  EXPECT_STREQ(text + 7, "caf\xe9");
  // The three strings take 6 + 1 + 5 bytes with their terminators; the empty one still takes its
  // NUL.
  EXPECT_EQ(fixed.DataOffset, fixed.StringOffset + 12);
  ASSERT_EQ(fixed.DataLength, 5u);
  EXPECT_EQ(0, std::memcmp(base + fixed.DataOffset, record.data.data(), 5));
  // The length is repeated in the last four bytes, after the 5 data bytes and the padding that
  // keeps the total a multiple of 4.
  std::uint32_t closing;
  std::memcpy(&closing, base + fixed.Length - 4, 4);
  EXPECT_EQ(closing, fixed.Length);
}

TEST(AnsiEventRecord, ARecordWithoutSidStringsOrDataStillCarriesItsOffsets) {
  DecodedLogRecord record;
  record.recordNumber = 7;
  record.sourceName = u"Src";
  record.computerName = u"";
  auto bytes = AnsiEventLogRecord(record, Latin1);
  const auto& fixed = Fixed(bytes);
  EXPECT_EQ(fixed.UserSidLength, 0u);
  EXPECT_EQ(fixed.NumStrings, 0);
  EXPECT_EQ(fixed.DataLength, 0u);
  // 56 + 4 for "Src" + 1 for the empty computer name is 61, rounded up to 64. The empty parts all
  // share that offset, and the closing length makes 68.
  EXPECT_EQ(fixed.UserSidOffset, 64u);
  EXPECT_EQ(fixed.StringOffset, 64u);
  EXPECT_EQ(fixed.DataOffset, 64u);
  EXPECT_EQ(fixed.Length, 68u);
}

TEST(AnsiEventRecord, AppendsRecordsOneAfterAnother) {
  std::vector<std::uint8_t> buffer;
  const auto records = evt_test::SampleRecords(1, 5);
  std::size_t at = 0;
  for (const auto& record : records) {
    const auto length = AppendAnsiEventLogRecord(record, Latin1, buffer);
    // The returned length covers this record alone, not the whole buffer.
    ASSERT_EQ(buffer.size(), at + length);
    // The pointer is taken afresh from the buffer each time, because an append may reallocate it.
    EXPECT_EQ(reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at)->RecordNumber, record.recordNumber);
    at += length;
  }
}
