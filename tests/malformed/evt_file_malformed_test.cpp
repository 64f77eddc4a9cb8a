// Damaged .evt files: the reader refuses a file that is no event log with
// ERROR_EVENTLOG_FILE_CORRUPT and a message that names the file, and in a damaged log serves the
// intact records (each exactly as written), reporting every damaged one with its offset.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "malformed_support.h"
#include "formats/evt/evt_file.h"
#include "writers/evt_file_writer.h"

namespace {

using malformed::Bytes;
using malformed::Put16;
using malformed::Put32;
using evtkit::win32::DecodedLogRecord;
using evtkit::win32::EvtImage;
using evtkit::win32::EvtLogFile;

// Field offsets of a record's fixed part.
constexpr std::size_t kNumStrings = 26, kStringOffset = 36, kSidLength = 40, kSidOffset = 44, kDataLength = 48,
                      kDataOffset = 52;

DecodedLogRecord Record(DWORD number) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1200000000u + number;
  record.timeWritten = 1200000001u + number;
  record.eventId = 7036;
  record.eventType = 4;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"PLANT-HMI-01";
  record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  record.strings = {u"Telephony", u"running"};
  record.data = {1, 2, 3};
  return record;
}

const EvtImage& Log() {
  static const EvtImage image = evtkit::win32::BuildEvtFile({Record(1), Record(2), Record(3)});
  return image;
}

struct Opened {
  std::unique_ptr<EvtLogFile> file;
  DWORD error = 0;
  std::string message;
};

Opened Open(const Bytes& bytes) {
  Opened opened;
  opened.file = EvtLogFile::FromBytes(bytes, "damaged.evt", &opened.error, &opened.message);
  return opened;
}

std::vector<DWORD> Numbers(const EvtLogFile& file) {
  std::vector<DWORD> numbers;
  for (std::size_t i = 0; i < file.RecordCount(); ++i) numbers.push_back(file.Record(i).recordNumber);
  return numbers;
}

// Every record the reader serves is one of those written, unchanged.
void ExpectServedRecordsIntact(const EvtLogFile& file) {
  for (std::size_t i = 0; i < file.RecordCount(); ++i) {
    const DecodedLogRecord served = file.Record(i);
    ASSERT_GE(served.recordNumber, 1u);
    ASSERT_LE(served.recordNumber, 3u);
    const DecodedLogRecord written = Record(served.recordNumber);
    EXPECT_EQ(served.sourceName, written.sourceName);
    EXPECT_EQ(served.computerName, written.computerName);
    EXPECT_EQ(served.sid, written.sid);
    EXPECT_EQ(served.strings, written.strings);
    EXPECT_EQ(served.data, written.data);
  }
}

TEST(MalformedEvtFile, FilesThatAreNoEventLogAreRefusedNamingTheFile) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes badSignature = Log().bytes;
  badSignature[4] = 'X';
  Bytes badHeaderSize = Log().bytes;
  Put32(badHeaderSize, 0, 0xFFFFFFFFu);
  const Case cases[] = {
      {"empty file", {}},
      {"one byte", {0x30}},
      {"truncated inside the header", malformed::Truncated(Log().bytes, 47)},
      {"header size 0xFFFFFFFF", badHeaderSize},
      {"no signature", badSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened opened = Open(c.bytes);
    EXPECT_EQ(opened.file, nullptr);
    EXPECT_EQ(opened.error, ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_NE(opened.message.find("damaged.evt"), std::string::npos) << opened.message;
  }
}

TEST(MalformedEvtFile, TruncatedAtEveryStructureBoundaryServesTheWholeRecordsBeforeTheCut) {
  const EvtImage& log = Log();
  std::vector<std::size_t> cuts = {0x30};
  for (std::size_t i = 0; i < log.recordOffsets.size(); ++i) {
    const std::size_t start = log.recordOffsets[i];
    const std::size_t length = malformed::Get32(log.bytes, start);
    for (std::size_t inside : {std::size_t{0}, std::size_t{4}, std::size_t{8}, std::size_t{56}, length - 4})
      cuts.push_back(start + inside);
  }
  for (std::size_t inside : {0, 4, 20, 36}) cuts.push_back(log.eofOffset + inside);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Opened opened = Open(malformed::Truncated(log.bytes, cut));
    ASSERT_NE(opened.file, nullptr) << opened.message;
    std::size_t whole = 0;
    for (std::size_t i = 0; i < log.recordOffsets.size(); ++i)
      if (log.recordOffsets[i] + malformed::Get32(log.bytes, log.recordOffsets[i]) <= cut) ++whole;
    EXPECT_EQ(opened.file->RecordCount(), whole);
    ExpectServedRecordsIntact(*opened.file);
    // The missing end is reported.
    EXPECT_FALSE(opened.file->Warnings().empty());
  }
}

TEST(MalformedEvtFile, DamagedRecordsAreSkippedWithTheirOffsetAndTheOthersServed) {
  const EvtImage& log = Log();
  const std::size_t second = log.recordOffsets[1];
  const std::uint32_t secondLength = malformed::Get32(log.bytes, second);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;  // a part of the skip reason
  };
  const Case cases[] = {
      {"length 0", [&](Bytes& b) { Put32(b, second, 0); }, "shorter than"},
      {"length 0xFFFFFFFF", [&](Bytes& b) { Put32(b, second, 0xFFFFFFFFu); }, "runs past"},
      {"a record bigger than the file",
       [&](Bytes& b) { Put32(b, second, std::uint32_t(b.size() + 0x1000)); }, "runs past"},
      {"closing length differs", [&](Bytes& b) { Put32(b, second + secondLength - 4, secondLength + 8); }, "closing length"},
      {"no signature", [&](Bytes& b) { b[second + 4] = 0; }, "signature"},
      {"SID offset past the end", [&](Bytes& b) { Put32(b, second + kSidOffset, 0xFFFFFFF0u); }, "SID"},
      {"SID length 0xFFFFFFFF", [&](Bytes& b) { Put32(b, second + kSidLength, 0xFFFFFFFFu); }, "SID"},
      {"data offset past the end", [&](Bytes& b) { Put32(b, second + kDataOffset, secondLength); }, "data"},
      {"data length 0xFFFFFFFF", [&](Bytes& b) { Put32(b, second + kDataLength, 0xFFFFFFFFu); }, "data"},
      {"string offset past the end", [&](Bytes& b) { Put32(b, second + kStringOffset, 0xFFFFFFFFu); }, "string offset"},
      {"string offset inside the fixed part", [&](Bytes& b) { Put32(b, second + kStringOffset, 8); }, "string offset"},
      {"more strings than the record holds", [&](Bytes& b) { Put16(b, second + kNumStrings, 0xFFFF); }, "not terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = log.bytes;
    c.damage(bytes);
    const Opened opened = Open(bytes);
    ASSERT_NE(opened.file, nullptr) << opened.message;
    EXPECT_EQ(Numbers(*opened.file), (std::vector<DWORD>{1, 3}));
    ExpectServedRecordsIntact(*opened.file);
    ASSERT_EQ(opened.file->Skipped().size(), 1u);
    EXPECT_EQ(opened.file->Skipped()[0].offset, second);
    EXPECT_NE(opened.file->Skipped()[0].reason.find(c.reason), std::string::npos) << opened.file->Skipped()[0].reason;
  }
}

TEST(MalformedEvtFile, HeaderOffsetsPastTheEndFallBackToTheEndOfFileRecord) {
  const EvtImage& log = Log();
  struct Case {
    const char* name;
    std::size_t field;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"start offset 0xFFFFFFFF", 16, 0xFFFFFFFFu},
      {"start offset at the file's end", 16, std::uint32_t(log.bytes.size())},
      {"end offset 0xFFFFFFFF", 20, 0xFFFFFFFFu},
      {"end offset 0", 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = log.bytes;
    Put32(bytes, c.field, c.value);
    const Opened opened = Open(bytes);
    ASSERT_NE(opened.file, nullptr) << opened.message;
    EXPECT_EQ(Numbers(*opened.file), (std::vector<DWORD>{1, 2, 3}));
    EXPECT_FALSE(opened.file->Warnings().empty());
  }
}

TEST(MalformedEvtFile, AnEndOfFileRecordWhoseOffsetsLieOutsideTheFileServesOnlyIntactRecords) {
  const EvtImage& log = Log();
  for (std::uint32_t value : {0u, 0x2Fu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    Bytes bytes = log.bytes;
    Put32(bytes, 16, value);                // the header's start offset
    Put32(bytes, log.eofOffset + 20, value);  // the end-of-file record's
    const Opened opened = Open(bytes);
    if (!opened.file) {
      EXPECT_EQ(opened.error, ERROR_EVENTLOG_FILE_CORRUPT);
      continue;
    }
    ExpectServedRecordsIntact(*opened.file);
  }
}

}  // namespace
