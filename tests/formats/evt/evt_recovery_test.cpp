// Records recovered from an .evt file's free space: what a ring keeps of the records it dropped
// to make room, checked as live ones are; damaged ones are fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "common/evt_test_support.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/recovered_record.h"

using namespace evtkit::win32;
using evt_test::SampleRecord;
using evt_test::SampleRecords;

namespace {

void ExpectSameRecord(const DecodedLogRecord& actual, const DecodedLogRecord& expected) {
  EXPECT_EQ(actual.recordNumber, expected.recordNumber);
  EXPECT_EQ(actual.timeGenerated, expected.timeGenerated);
  EXPECT_EQ(actual.timeWritten, expected.timeWritten);
  EXPECT_EQ(actual.eventId, expected.eventId);
  EXPECT_EQ(actual.eventType, expected.eventType);
  EXPECT_EQ(actual.eventCategory, expected.eventCategory);
  EXPECT_TRUE(actual.sourceName == expected.sourceName) << "record " << expected.recordNumber;
  EXPECT_TRUE(actual.computerName == expected.computerName) << "record " << expected.recordNumber;
  EXPECT_EQ(actual.sid, expected.sid);
  EXPECT_TRUE(actual.strings == expected.strings) << "record " << expected.recordNumber;
  EXPECT_EQ(actual.data, expected.data);
}

std::unique_ptr<EvtLogFile> Read(const std::vector<std::uint8_t>& bytes) {
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::FromBytes(bytes, "ring.evt", &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

std::string Describe(const RecoveryReport& report) {
  std::string text;
  for (const auto& record : report.records)
    text += "recovered " + std::to_string(record.record.recordNumber) + " at " + std::to_string(record.offset) + "\n";
  for (const auto& fragment : report.fragments)
    text += "fragment at " + std::to_string(fragment.offset) + ": " + fragment.reason + "\n";
  return text;
}

// What a reader should recover: every record written whose bytes are all still there and that
// the file does not serve, in the order of their offsets.
std::vector<EvtWrittenRecord> ExpectedRecovered(const EvtImage& image, const EvtLogFile& file) {
  std::vector<std::uint32_t> served;
  for (std::size_t i = 0; i < file.RecordCount(); ++i) served.push_back(file.RecordOffsetAt(i));
  std::vector<EvtWrittenRecord> expected;
  for (const auto& written : image.written)
    if (written.intact && std::find(served.begin(), served.end(), written.offset) == served.end())
      expected.push_back(written);
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  return expected;
}

void ExpectRecovered(const RecoveryReport& report, const std::vector<EvtWrittenRecord>& expected,
                     const std::vector<DecodedLogRecord>& records) {
  ASSERT_EQ(report.records.size(), expected.size()) << Describe(report);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RecoveredRecord& found = report.records[i];
    EXPECT_EQ(found.offset, expected[i].offset);
    EXPECT_EQ(found.provenance, Provenance::kSlack);
    EXPECT_EQ(found.file, "ring.evt");
    EXPECT_FALSE(found.checksumsHeld.has_value());
    EXPECT_TRUE(found.otherOffsets.empty());
    ExpectSameRecord(found.record, records[expected[i].index]);
  }
}

// Records of sizes that vary, so that the wrap falls anywhere.
std::vector<DecodedLogRecord> RingRecords(DWORD first, unsigned count) {
  auto records = SampleRecords(first, count);
  for (unsigned i = 0; i < count; i += 7) records[i].data.assign(40 + i * 3, std::uint8_t(i));
  return records;
}

struct RingCase {
  const char* name;
  unsigned count;
  std::uint32_t fileSize;
  std::uint32_t dropAhead = 0;
  bool dirty = false;
  std::uint32_t staleRecords = 1;
};

const RingCase kRingCases[] = {
    {"never wrapped", 20, 0x30 + 8000},
    {"wrapped, only the remains of one record", 60, 0x30 + 4000},
    {"wrapped once, dropping ahead", 60, 0x30 + 4000, 900},
    {"wrapped many times", 400, 0x30 + 3000, 700},
    {"small ring", 90, 0x30 + 1200, 600},
    {"wrapped, other sizes", 123, 0x30 + 2604, 1500},
    {"dirty", 60, 0x30 + 4000, 900, true, 3},
    {"dirty, header records behind", 140, 0x30 + 2000, 1200, true, 6},
};

}  // namespace

TEST(EvtRecovery, RecoversTheIntactDroppedRecordsOfARing) {
  unsigned splitRecovered = 0, staleRecovered = 0;
  for (const auto& c : kRingCases) {
    SCOPED_TRACE(c.name);
    const auto records = RingRecords(1000, c.count);
    EvtRingLayout layout;
    layout.fileSize = c.fileSize;
    layout.dropAhead = c.dropAhead;
    layout.dirty = c.dirty;
    layout.staleRecords = c.staleRecords;
    const EvtImage image = BuildEvtRing(records, layout);
    auto file = Read(image.bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->RecordCount(), image.recordOffsets.size());
    const auto expected = ExpectedRecovered(image, *file);
    if (c.dropAhead != 0) {
      EXPECT_FALSE(expected.empty());
    }
    const RecoveryReport report = file->Recovered();
    ExpectRecovered(report, expected, records);
    EXPECT_TRUE(report.fragments.empty()) << Describe(report);
    for (const auto& written : expected) {
      splitRecovered += std::uint64_t(written.offset) + written.length > c.fileSize;
      // The stale header still counts the record among the log's own.
      staleRecovered += c.dirty && records[written.index].recordNumber >=
                                       evtkit::support::LoadLe32(image.bytes.data() + evt::HeaderField::OldestRecordNumber);
    }
  }
  // The table reaches a record put together from its two parts, and one behind a stale header.
  EXPECT_GT(splitRecovered, 0u);
  EXPECT_GT(staleRecovered, 0u);
}
