// Records recovered from an .evt file's free space: what a ring keeps of the records it dropped
// to make room, checked as live ones are; damaged ones are fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "common/evt_test_support.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/recovered_record.h"

using namespace evtkit::win32;
using evt_test::SampleRecord;
using evt_test::SampleRecords;
using evt_test::ExpectSameRecord;

namespace {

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
  bool withoutEofRecord = false;  // zeroed: the walk goes from the header's stale start offset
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
    {"dirty, without end-of-file record", 60, 0x30 + 4000, 900, true, 3, true},
    {"dirty, without end-of-file record, many laps", 400, 0x30 + 3000, 1400, true, 9, true},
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
    EvtImage image = BuildEvtRing(records, layout);
    if (c.withoutEofRecord)
      for (std::uint32_t i = 0; i < evt::kEofRecordSize; ++i)
        image.bytes[image.eofOffset + i < c.fileSize ? image.eofOffset + i : image.eofOffset + i - c.fileSize + 0x30] = 0;
    auto file = Read(image.bytes);
    ASSERT_TRUE(file);
    if (!c.withoutEofRecord) {
      // The log serves the records the ring kept, the newest last.
      std::vector<std::size_t> kept;
      for (const auto& written : image.written)
        if (written.live) kept.push_back(written.index);
      ASSERT_EQ(file->RecordCount(), kept.size());
      ASSERT_EQ(kept.back(), records.size() - 1);
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(file->RecordOffsetAt(i), image.recordOffsets[i]);
        ExpectSameRecord(file->Record(i), records[kept[i]]);
      }
    }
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

namespace {

void Paste(std::vector<std::uint8_t>& bytes, std::uint32_t at, const std::vector<std::uint8_t>& what) {
  std::copy(what.begin(), what.end(), bytes.begin() + at);
}

}  // namespace

// A record in the free space equal to a live one (number, times, content) is counted once, as
// live; one that differs in anything is recovered; one found twice is recovered once, with
// both places; one carried in another's data is part of that one.
TEST(EvtRecovery, LeavesOutCopiesOfLiveRecordsAndListsRepeatsOnce) {
  const auto records = SampleRecords(50, 6);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 3000;
  EvtImage image = BuildEvtFile(records, layout);
  const std::uint32_t freeFrom = image.eofOffset + evt::kEofRecordSize;
  auto otherString = records[2];
  otherString.strings.push_back(u"one more");
  auto otherTime = records[4];
  otherTime.timeWritten += 1;
  const auto dropped = SampleRecord(41, 3);
  // A record is no place to look for others: one carried in another's data is part of it.
  auto carrier = SampleRecord(42, 2);
  const auto carried = EncodeEvtRecord(SampleRecord(77, 1));
  carrier.data.assign(carried.begin(), carried.end());
  struct Pasted {
    DecodedLogRecord record;
    bool recovered;
  };
  const std::vector<Pasted> pasted = {{records[2], false}, {otherString, true}, {dropped, true},
                                      {records[5], false}, {otherTime, true}, {dropped, false},
                                      {carrier, true}};
  std::uint32_t at = freeFrom;
  std::vector<std::uint32_t> offsets;
  for (const auto& p : pasted) {
    const auto encoded = EncodeEvtRecord(p.record);
    offsets.push_back(at);
    Paste(image.bytes, at, encoded);
    at += std::uint32_t(encoded.size());
  }
  ASSERT_LE(at, layout.fileSize);
  auto file = Read(image.bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->RecordCount(), records.size());
  const RecoveryReport report = file->Recovered();
  EXPECT_TRUE(report.fragments.empty()) << Describe(report);
  ASSERT_EQ(report.records.size(), 4u) << Describe(report);
  for (std::size_t i = 0, k = 0; i < pasted.size(); ++i) {
    if (!pasted[i].recovered) continue;
    SCOPED_TRACE("pasted " + std::to_string(i));
    EXPECT_EQ(report.records[k].offset, offsets[i]);
    ExpectSameRecord(report.records[k].record, pasted[i].record);
    ++k;
  }
  EXPECT_EQ(report.records[1].otherOffsets, std::vector<std::uint64_t>{offsets[5]});

  // Nothing is recovered where there is no free space, nor from a log without records.
  EvtFileLayout full;
  EXPECT_TRUE(Read(BuildEvtFile(records, full).bytes)->Recovered().records.empty());
  EXPECT_TRUE(Read(BuildEvtFile({}).bytes)->Recovered().records.empty());
  std::vector<std::uint8_t> headerOnly = BuildEvtFile({}).bytes;
  headerOnly.resize(evt::kHeaderSize);
  EXPECT_TRUE(Read(headerOnly)->Recovered().records.empty());
}

namespace {

// A ring whose free space holds whole dropped records, one of them split by the end of the file.
EvtImage RingWithASplitDroppedRecord(std::vector<DecodedLogRecord>& records) {
  EvtRingLayout layout;
  layout.fileSize = 0x30 + 2604;
  layout.dropAhead = 1500;
  for (unsigned count = 60;; ++count) {
    records = RingRecords(1000, count);
    EvtImage image = BuildEvtRing(records, layout);
    unsigned whole = 0, split = 0;
    for (const auto& written : image.written) {
      if (written.live || !written.intact) continue;
      ++whole;
      split += std::uint64_t(written.offset) + written.length > layout.fileSize;
    }
    if (split > 0 && whole >= 3) return image;
    if (count > 2000) throw std::logic_error("no ring with a split dropped record");
  }
}

// Writes a word at a position of the ring, across the end of the file when it falls there.
void StoreInRing(std::vector<std::uint8_t>& bytes, std::uint32_t pos, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t at = pos + i < bytes.size() ? pos + i : std::uint32_t(pos + i - bytes.size() + 0x30);
    bytes[at] = std::uint8_t(value >> (8 * i));
  }
}

}  // namespace

// A dropped record that fails a check of a live record is a fragment: reported with its offset
// and why, not served; the records around it are still recovered.
TEST(EvtRecovery, DamagedDroppedRecordsAreFragments) {
  std::vector<DecodedLogRecord> records;
  const EvtImage ring = RingWithASplitDroppedRecord(records);
  const auto size = std::uint32_t(ring.bytes.size());
  auto baseline = Read(ring.bytes);
  const auto expected = ExpectedRecovered(ring, *baseline);
  ExpectRecovered(baseline->Recovered(), expected, records);
  const auto split = std::find_if(expected.begin(), expected.end(),
                                  [&](const auto& w) { return std::uint64_t(w.offset) + w.length > size; });
  ASSERT_NE(split, expected.end());
  const auto whole = std::find_if(expected.begin(), expected.end(),
                                  [&](const auto& w) { return std::uint64_t(w.offset) + w.length <= size; });
  ASSERT_NE(whole, expected.end());

  struct Damage {
    const char* name;
    bool onSplit;
    std::function<void(std::vector<std::uint8_t>&, const EvtWrittenRecord&)> apply;
    const char* reason;
  };
  const std::vector<Damage> damages = {
      {"closing length", false,
       [](auto& bytes, const auto& w) { StoreInRing(bytes, w.offset + w.length - 4, w.length + 4); }, "closing length"},
      {"length shorter than the fixed part", false, [](auto& bytes, const auto& w) { StoreInRing(bytes, w.offset, 24); },
       "shorter than the 56-byte fixed part"},
      {"length into the live records", false,
       [](auto& bytes, const auto& w) { StoreInRing(bytes, w.offset, 0x10000); }, "runs past the free space into the live records"},
      {"data outside", false,
       [](auto& bytes, const auto& w) { StoreInRing(bytes, w.offset + evt::RecordField::DataLength, 0x7FFF0000); },
       "the data (offset"},
      {"split, its part after the header overwritten", true,
       [size](auto& bytes, const auto& w) {
         std::fill(bytes.begin() + 0x30, bytes.begin() + 0x30 + (w.offset + w.length - size), 0);
       },
       "a record split by the end of the file"},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    const EvtWrittenRecord& target = damage.onSplit ? *split : *whole;
    auto bytes = ring.bytes;
    damage.apply(bytes, target);
    auto file = Read(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->RecordCount(), baseline->RecordCount());
    const RecoveryReport report = file->Recovered();
    ASSERT_EQ(report.fragments.size(), 1u) << Describe(report);
    EXPECT_EQ(report.fragments[0].offset, target.offset);
    EXPECT_EQ(report.fragments[0].file, "ring.evt");
    EXPECT_NE(report.fragments[0].reason.find(damage.reason), std::string::npos) << report.fragments[0].reason;
    std::vector<EvtWrittenRecord> rest;
    for (const auto& w : expected)
      if (w.offset != target.offset) rest.push_back(w);
    ExpectRecovered(report, rest, records);
  }
}

// Whatever the damage, what is recovered lies in the file, passes the record checks and is no
// live record; nothing is read outside the file (the sanitizers watch).
TEST(EvtRecovery, SurvivesRandomDamage) {
  std::vector<DecodedLogRecord> records;
  const EvtImage ring = RingWithASplitDroppedRecord(records);
  std::uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    auto bytes = ring.bytes;
    for (int hits = 1 + int(next() % 8); hits > 0; --hits) {
      const std::size_t at = next() % bytes.size();
      const std::uint32_t kind = next() % 3;
      if (kind == 0) bytes[at] = std::uint8_t(next());
      else if (kind == 1 && at + 4 <= bytes.size()) evtkit::support::StoreLe32(bytes.data() + at, next() % 0x200);
      else if (at + 4 <= bytes.size()) evtkit::support::StoreLe32(bytes.data() + at, 0xFFFFFFFF - next() % 16);
    }
    if (round % 3 == 0) bytes.resize(next() % bytes.size());
    DWORD error = 0;
    auto file = EvtLogFile::FromBytes(bytes, "damaged.evt", &error);
    if (!file) continue;
    const RecoveryReport report = file->Recovered();
    for (const auto& recovered : report.records) {
      EXPECT_LT(recovered.offset, bytes.size());
      EXPECT_GE(recovered.offset, evt::kHeaderSize);
      for (std::size_t i = 0; i < file->RecordCount(); ++i) EXPECT_NE(file->RecordOffsetAt(i), recovered.offset);
    }
    for (const auto& fragment : report.fragments) EXPECT_LT(fragment.offset, bytes.size());
  }
}
