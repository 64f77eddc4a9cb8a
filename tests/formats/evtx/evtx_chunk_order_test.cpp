// The order in which an EVTX file's chunks are read: a log whose chunks lie out of order in
// the file (as a wrapped log's do) is served oldest first whether its records are asked for
// one by one or its skipped records and count first; a chunk header that misstates its
// records' identifiers does not change the order either.
#include <gtest/gtest.h>

#include <numeric>

#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_binary_xml.h"
#include "formats/evtx/evtx_chunk.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"

namespace evtx = evtkit::win32::evtx;
using evtkit::win32::LogFile;
using evtx_test::ChunkStart;

namespace {

// A log of records 1 to count, its chunks in the order of the writer, and where each record lies.
struct Log {
  std::vector<std::uint8_t> bytes;
  std::vector<evtx::Writer::RecordPlace> places;
  std::size_t chunkCount = 0;
};

Log ServiceLog(std::uint64_t count) {
  evtx::Writer writer;
  for (std::uint64_t id = 1; id <= count; ++id) writer.Add(evtx_test::ServiceEvent(id));
  Log log{writer.Bytes(), writer.Places(), 0};
  log.chunkCount = log.places.back().chunkIndex + 1;
  return log;
}

// The log's chunks laid out in the file in the order given (chunk `order[i]` at place i).
std::vector<std::uint8_t> Reordered(const Log& log, const std::vector<std::size_t>& order) {
  std::vector<std::uint8_t> bytes = log.bytes;
  for (std::size_t place = 0; place < order.size(); ++place)
    std::copy_n(log.bytes.begin() + static_cast<std::ptrdiff_t>(ChunkStart(order[place])), evtx::kChunkSize,
                bytes.begin() + static_cast<std::ptrdiff_t>(ChunkStart(place)));
  return bytes;
}

std::unique_ptr<LogFile> Open(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  DWORD error = 0;
  std::string message;
  auto file = evtkit::win32::OpenEvtxLogFile(evtx_test::WriteBytes(name, bytes), &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

// What a file serves: numbers, each record's number and strings, what was skipped and doubted.
struct Served {
  std::vector<DWORD> numbers;
  std::vector<std::string> records;
  std::vector<std::string> problems;
  bool operator==(const Served&) const = default;
};

std::string Describe(const evtkit::win32::DecodedLogRecord& record) {
  std::string text = std::to_string(record.recordNumber) + " " + evtx_test::Utf8(record.sourceName);
  for (const auto& string : record.strings) text += " | " + evtx_test::Utf8(string);
  return text;
}

void AddProblems(const LogFile& file, Served& served) {
  for (const auto& skipped : file.Skipped())
    served.problems.push_back("skipped " + std::to_string(skipped.offset) + ": " + skipped.reason);
  for (const auto& warning : file.Warnings()) served.problems.push_back("warning: " + warning);
}

// Record after record, as a reader reading forwards asks for them; what was skipped last.
Served ReadOneByOne(const LogFile& file) {
  Served served;
  for (std::size_t i = 0; file.HasRecordAt(i); ++i) {
    served.numbers.push_back(file.RecordNumberAt(i));
    served.records.push_back(Describe(file.Record(i)));
  }
  AddProblems(file, served);
  return served;
}

// What was skipped and the count first, then the records newest first.
Served ReadProblemsFirst(const LogFile& file) {
  Served served;
  AddProblems(file, served);
  const std::size_t count = file.RecordCount();
  served.numbers.resize(count);
  served.records.resize(count);
  for (std::size_t i = count; i-- > 0;) {
    served.numbers[i] = file.RecordNumberAt(i);
    served.records[i] = Describe(file.Record(i));
  }
  return served;
}

std::vector<DWORD> Range(DWORD first, DWORD last, std::vector<DWORD> except = {}) {
  std::vector<DWORD> numbers;
  for (DWORD n = first; n <= last; ++n)
    if (std::find(except.begin(), except.end(), n) == except.end()) numbers.push_back(n);
  return numbers;
}

// The numbers and skipped records of a file read as the reader once read every file: each chunk
// checked in the order of the file, then all records sorted by their identifiers.
Served ReadEveryChunkFirst(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::pair<std::uint64_t, DWORD>> records;
  std::vector<std::string> warnings;
  std::vector<evtkit::win32::SkippedRecord> skipped;
  const std::size_t headerChunkCount = bytes.size() > evtx::kFileChunkCount + 2
                                           ? std::size_t(bytes[evtx::kFileChunkCount] | bytes[evtx::kFileChunkCount + 1] << 8)
                                           : 0;
  std::size_t index = 0;
  for (std::size_t offset = evtx::kFileHeaderBlockSize; offset < bytes.size(); offset += evtx::kChunkSize, ++index) {
    std::vector<std::uint8_t> chunk(evtx::kChunkSize, 0);
    const std::size_t available = std::min(evtx::kChunkSize, bytes.size() - offset);
    std::copy_n(bytes.begin() + std::ptrdiff_t(offset), available, chunk.begin());
    if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t byte) { return byte == 0; })) continue;
    if (index >= headerChunkCount && !std::equal(chunk.begin(), chunk.begin() + 8, evtx::kChunkSignature)) continue;
    evtx::BinaryXmlParser parser(evtx::ByteView(chunk.data(), chunk.size()));
    for (const auto& record : evtx::ScanChunk(chunk.data(), available, offset, index, "log", parser, warnings, skipped).records)
      records.emplace_back(record.headerRecordId, record.recordNumber);
  }
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Served served;
  for (const auto& record : records) served.numbers.push_back(record.second);
  for (const auto& record : skipped) served.problems.push_back("skipped " + std::to_string(record.offset) + ": " + record.reason);
  return served;
}

// The numbers and skipped records of a file as the reader serves them, record by record.
Served NumbersAndSkipped(const LogFile& file) {
  Served served;
  for (std::size_t i = 0; file.HasRecordAt(i); ++i) served.numbers.push_back(file.RecordNumberAt(i));
  for (const auto& record : file.Skipped())
    served.problems.push_back("skipped " + std::to_string(record.offset) + ": " + record.reason);
  return served;
}

}  // namespace

// Real logs, some of them wrapped, dirty or damaged: record by record, the same records in the
// same order, and the same skipped, as reading every chunk first.
TEST(EvtxChunkOrder, ServesRealLogsAsReadingEveryChunkFirstWould) {
  const auto folder = evtx_test::SamplesDir();
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is absent";
  std::size_t logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".evtx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<std::uint8_t> bytes = evtx_test::ReadAll(entry.path());
    const auto file = Open("log", bytes);
    ASSERT_TRUE(file);
    const Served expected = ReadEveryChunkFirst(bytes);
    EXPECT_EQ(NumbersAndSkipped(*file), expected);
    ++logs;
  }
  EXPECT_GT(logs, 0u);
}

TEST(EvtxChunkOrder, ServesChunksThatLieOutOfOrderOldestFirstHoweverTheyAreRead) {
  const Log log = ServiceLog(1500);
  ASSERT_GE(log.chunkCount, 6u);
  std::vector<std::size_t> inOrder(log.chunkCount);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  std::vector<std::size_t> wrapped;  // the oldest two chunks overwritten: the newest lie first
  for (std::size_t i = 2; i < log.chunkCount + 2; ++i) wrapped.push_back(i % log.chunkCount);
  std::vector<std::size_t> scrambled = inOrder;
  std::reverse(scrambled.begin(), scrambled.end());
  std::swap(scrambled[1], scrambled[4]);

  // A record of the chunk read last (the newest), its binary XML broken: met only at the end.
  std::size_t damagedIndex = 0;
  while (log.places[damagedIndex].chunkIndex != log.chunkCount - 1) ++damagedIndex;
  damagedIndex += 3;
  ASSERT_LT(damagedIndex, log.places.size());
  const evtx::Writer::RecordPlace damaged = log.places[damagedIndex];
  const DWORD damagedNumber = DWORD(damagedIndex + 1);

  struct Case {
    const char* name;
    std::vector<std::size_t> order;
    bool damageTheNewestChunk;
  };
  const Case cases[] = {
      {"in order", inOrder, false},  {"wrapped", wrapped, false},  {"scrambled", scrambled, false},
      {"in order, damaged late", inOrder, true}, {"wrapped, damaged late", wrapped, true},
      {"scrambled, damaged late", scrambled, true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<std::uint8_t> bytes = Reordered(log, testCase.order);
    if (testCase.damageTheNewestChunk) {
      const std::size_t place = static_cast<std::size_t>(
          std::find(testCase.order.begin(), testCase.order.end(), damaged.chunkIndex) - testCase.order.begin());
      const std::size_t record = ChunkStart(place) + damaged.offset;
      bytes[record + evtx::kRecordHeaderSize] = 0xEE;  // no binary XML token
      evtx_test::ResealChunk(bytes, place);
    }
    const auto oneByOne = Open("ordered.evtx", bytes);
    const auto problemsFirst = Open("ordered.evtx", bytes);
    ASSERT_TRUE(oneByOne && problemsFirst);
    const Served served = ReadOneByOne(*oneByOne);
    EXPECT_EQ(served, ReadProblemsFirst(*problemsFirst));
    EXPECT_EQ(NumbersAndSkipped(*Open("again.evtx", bytes)), ReadEveryChunkFirst(bytes));
    EXPECT_EQ(served.numbers, Range(1, 1500, testCase.damageTheNewestChunk ? std::vector<DWORD>{damagedNumber} : std::vector<DWORD>{}));
    EXPECT_EQ(served.problems.size(), testCase.damageTheNewestChunk ? 1u : 0u);
    if (testCase.damageTheNewestChunk && !served.problems.empty()) {
      EXPECT_NE(served.problems[0].find("record " + std::to_string(damagedNumber) + ":"), std::string::npos)
          << served.problems[0];
    }
  }
}

TEST(EvtxChunkOrder, AChunkHeaderThatMisstatesItsRecordsDoesNotChangeTheOrder) {
  const Log log = ServiceLog(1000);
  ASSERT_GE(log.chunkCount, 4u);
  auto firstId = [](std::size_t chunk) { return ChunkStart(chunk) + evtx::kChunkFirstRecordId; };
  auto lastId = [](std::size_t chunk) { return ChunkStart(chunk) + evtx::kChunkLastRecordId; };
  struct Case {
    const char* name;
    void (*misstate)(std::vector<std::uint8_t>& bytes, std::size_t (*first)(std::size_t), std::size_t (*last)(std::size_t));
  };
  const Case cases[] = {
      // The second and third chunks claim each other's identifiers: the third is read second
      // and holds records outside its claim.
      {"ranges swapped",
       [](std::vector<std::uint8_t>& bytes, std::size_t (*first)(std::size_t), std::size_t (*last)(std::size_t)) {
         for (std::size_t field : {first(1), last(1)})
           std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(field),
                            bytes.begin() + static_cast<std::ptrdiff_t>(field + 8),
                            bytes.begin() + static_cast<std::ptrdiff_t>(field + evtx::kChunkSize));
       }},
      // The second chunk claims the identifiers of the first and second: the ranges overlap.
      {"ranges overlap",
       [](std::vector<std::uint8_t>& bytes, std::size_t (*first)(std::size_t), std::size_t (*)(std::size_t)) {
         std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first(0)), 8,
                     bytes.begin() + static_cast<std::ptrdiff_t>(first(1)));
       }},
      // The oldest chunk claims fewer records than it holds.
      {"range too short",
       [](std::vector<std::uint8_t>& bytes, std::size_t (*first)(std::size_t), std::size_t (*last)(std::size_t)) {
         std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(first(0)), 8,
                     bytes.begin() + static_cast<std::ptrdiff_t>(last(0)));
       }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::vector<std::uint8_t> bytes = log.bytes;
    testCase.misstate(bytes, +firstId, +lastId);
    for (std::size_t chunk = 0; chunk < log.chunkCount; ++chunk) evtx_test::ResealChunk(bytes, chunk);
    const auto oneByOne = Open("misstated.evtx", bytes);
    const auto problemsFirst = Open("misstated.evtx", bytes);
    ASSERT_TRUE(oneByOne && problemsFirst);
    const Served served = ReadOneByOne(*oneByOne);
    EXPECT_EQ(served, ReadProblemsFirst(*problemsFirst));
    EXPECT_EQ(NumbersAndSkipped(*Open("again.evtx", bytes)), ReadEveryChunkFirst(bytes));
    EXPECT_EQ(served.numbers, Range(1, 1000));
    EXPECT_TRUE(served.problems.empty()) << served.problems[0];
  }
}
