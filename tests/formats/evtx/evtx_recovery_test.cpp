// The records of an .evtx file outside its live ones: older records in a chunk's unused space
// (their templates found where they still are), chunks that a cleared log left behind, damaged
// chunks, the file's space after its last chunk; copies of live records left out. Fixtures are
// our writer's chunks laid over one another as Windows reuses a chunk; the real logs are
// compared with libevtx's evtxexport.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/evtx_test_support.h"
#include "evtx_evtxexport.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/evtx/evtx_recovery.h"
#include "formats/recovered_record.h"

namespace evtx = evtkit::win32::evtx;
using evtkit::win32::DecodedLogRecord;
using evtkit::win32::LogFile;
using evtkit::win32::OpenEvtxLogFile;
using evtkit::win32::Provenance;
using evtkit::win32::RecoveryReport;
using evtx_test::ChunkStart;
using evtx_test::Get32;
using evtx_test::Put32;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A log written by our writer: its file, and where each record lies.
struct WrittenLog {
  Bytes bytes;
  std::vector<evtx::Writer::RecordPlace> places;
  Bytes Chunk(std::size_t index) const {
    return Bytes(bytes.begin() + std::ptrdiff_t(ChunkStart(index)),
                 bytes.begin() + std::ptrdiff_t(ChunkStart(index) + evtx::kChunkSize));
  }
  std::size_t ChunkCount() const { return (bytes.size() - evtx::kFileHeaderBlockSize) / evtx::kChunkSize; }
};

// The event that a cleared log begins with: another shape, so another template.
evtx::EventDescription LogClearedEvent(std::uint64_t recordId) {
  auto event = evtx_test::ServiceEvent(recordId);
  event.providerName = u"Microsoft-Windows-Eventlog";
  event.eventSourceName.clear();
  event.eventId = 104;
  event.qualifiers.reset();
  event.values = {evtx::StringValue(u"System")};
  event.dataNames = {u"Channel"};
  event.binary.clear();
  return event;
}

WrittenLog Write(const std::vector<evtx::EventDescription>& events) {
  evtx::Writer writer;
  for (const auto& event : events) writer.Add(event);
  return {writer.Bytes(), writer.Places()};
}

std::vector<evtx::EventDescription> ServiceEvents(std::uint64_t first, std::uint64_t last) {
  std::vector<evtx::EventDescription> events;
  for (std::uint64_t id = first; id <= last; ++id) events.push_back(evtx_test::ServiceEvent(id));
  return events;
}

// A chunk reused as Windows reuses one: the newer chunk's header and used space written over
// the older chunk's bytes, whose records after the newer free space offset stay.
Bytes Overlay(Bytes older, const Bytes& newer) {
  const std::uint32_t freeSpace = Get32(newer, evtx::kChunkFreeSpaceOffset);
  std::copy_n(newer.begin(), freeSpace, older.begin());
  return older;
}

// A file of these chunks, its header counting headerCount of them, and tail bytes after them.
Bytes FileOf(const std::vector<Bytes>& chunks, std::uint16_t headerCount, std::uint32_t flags, const Bytes& tail = {}) {
  Bytes file = evtx::Writer().Bytes();
  file.resize(evtx::kFileHeaderBlockSize);
  file[evtx::kFileChunkCount] = static_cast<std::uint8_t>(headerCount);
  file[evtx::kFileChunkCount + 1] = static_cast<std::uint8_t>(headerCount >> 8);
  Put32(file, evtx::kFileLastChunkNumber, headerCount == 0 ? 0 : headerCount - 1u);
  Put32(file, evtx::kFileFlags, flags);
  Put32(file, evtx::kFileChecksum, evtx::Crc32(file.data(), evtx::kFileHeaderChecksummedSize));
  for (const auto& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

std::unique_ptr<LogFile> Open(const std::string& name, const Bytes& bytes) {
  std::string message;
  auto file = OpenEvtxLogFile(evtx_test::WriteBytes(name, bytes), nullptr, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

std::vector<DWORD> LiveNumbers(const LogFile& file) {
  std::vector<DWORD> numbers;
  for (std::size_t i = 0; i < file.RecordCount(); ++i) numbers.push_back(file.RecordNumberAt(i));
  return numbers;
}

// A record that should be recovered: as its own log reads it, and where it lies in the fixture.
struct Expected {
  DecodedLogRecord record;
  std::uint64_t offset;
  bool checksumsHeld;
};

// The records of a written log from index first on whose chunk offset is at least from, as
// they lie in the fixture's chunk fixtureChunk.
void ExpectRecordsOf(const WrittenLog& log, std::size_t logChunk, std::uint32_t from, std::size_t fixtureChunk,
                     bool checksumsHeld, std::vector<Expected>& expected) {
  auto file = Open("written.evtx", log.bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->RecordCount(), log.places.size());
  for (std::size_t i = 0; i < log.places.size(); ++i) {
    if (log.places[i].chunkIndex != logChunk || log.places[i].offset < from) continue;
    expected.push_back({file->Record(i), ChunkStart(fixtureChunk) + log.places[i].offset, checksumsHeld});
  }
}

void ExpectRecovered(const RecoveryReport& report, const std::vector<Expected>& expected, const std::string& path) {
  std::vector<std::uint64_t> offsets, expectedOffsets;
  for (const auto& record : report.records) offsets.push_back(record.offset);
  for (const auto& record : expected) expectedOffsets.push_back(record.offset);
  ASSERT_EQ(offsets, expectedOffsets);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& recovered = report.records[i];
    EXPECT_TRUE(evtx::SameLogRecord(recovered.record, expected[i].record))
        << "record " << expected[i].record.recordNumber << " at " << recovered.offset << " read as "
        << recovered.record.recordNumber << " " << evtx_test::Utf8(recovered.record.sourceName);
    EXPECT_EQ(recovered.provenance, Provenance::kSlack);
    EXPECT_EQ(recovered.file, path);
    EXPECT_EQ(recovered.checksumsHeld, std::optional<bool>(expected[i].checksumsHeld));
  }
  for (const auto& fragment : report.fragments) ADD_FAILURE() << "fragment at " << fragment.offset << ": " << fragment.reason;
}

// Our key of a record, as evtxexport lists it: event, source, strings (and data as hex).
std::string ExportKey(const DecodedLogRecord& record) {
  std::string text = std::to_string(record.eventId & 0xFFFF) + "|" + evtx_test::Utf8(record.sourceName);
  for (const auto& item : evtx_test::AsExported(record)) text += "|" + item;
  return text;
}

struct ExportComparison {
  std::size_t theirs = 0;    // what evtxexport recovers
  std::size_t alsoLive = 0;  // of those, records that the log serves
  // Records that evtxexport reads with the template that now lies at their definition offset,
  // another template (another identifier): no source, no event; we recover them right.
  std::size_t misread = 0;
  bool ran = false;
};

// Every record that evtxexport recovers from the file is one that we recover (same number,
// event, source and strings), one that the log serves, or one that it misreads.
ExportComparison CompareWithEvtxExport(const std::filesystem::path& path, const LogFile& file,
                                       const RecoveryReport& report) {
  ExportComparison comparison;
  auto exported = evtx_test::EvtxExport(path, "recovered");
  if (!exported) return comparison;
  comparison.ran = true;
  std::multimap<std::uint64_t, std::string> recovered, live;
  for (const auto& record : report.records) recovered.emplace(record.record.recordNumber, ExportKey(record.record));
  for (std::size_t i = 0; i < file.RecordCount(); ++i) {
    const auto record = file.Record(i);
    live.emplace(record.recordNumber, ExportKey(record));
  }
  for (const auto& record : *exported) {
    std::string text = std::to_string(record.eventId) + "|" + record.sourceName;
    for (const auto& item : evtx_test::Normalised(record.strings)) text += "|" + item;
    auto holds = [&](const std::multimap<std::uint64_t, std::string>& records) {
      const auto [begin, end] = records.equal_range(record.number);
      return std::any_of(begin, end, [&](const auto& item) { return item.second == text; });
    };
    ++comparison.theirs;
    if (holds(live)) {
      ++comparison.alsoLive;
    } else if (record.sourceName.empty() && record.eventId == 0 && recovered.count(record.number) != 0) {
      ++comparison.misread;
    } else {
      EXPECT_TRUE(holds(recovered)) << path << ": evtxexport recovers record " << record.number << " (" << text
                                    << "), we do not";
    }
  }
  return comparison;
}

// An older log of records 1 to 20 in one chunk, reused by a newer log of these events: what
// the newer one serves, and the older records left in its unused space.
struct ReuseCase {
  const char* name;
  std::vector<evtx::EventDescription> newer;
  // The newer chunk follows a chunk of records 30 to 40 (the only one that defines the older
  // records' templates, when the newer chunk defines none of them).
  bool afterAnotherChunk;
  std::vector<DWORD> live;
  // What evtxexport recovers right, and what it misreads with the wrong template.
  std::size_t evtxexportRecovers;
  std::size_t evtxexportMisreads;
  friend void PrintTo(const ReuseCase& reuse, std::ostream* out) { *out << reuse.name; }
};

class EvtxChunkReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(EvtxChunkReuse, TheOlderRecordsInTheUnusedSpaceAreRecoveredWithTheirTemplates) {
  const WrittenLog older = Write(ServiceEvents(1, 20));
  const WrittenLog newer = Write(GetParam().newer);
  ASSERT_EQ(older.ChunkCount(), 1u);
  const Bytes reused = Overlay(older.Chunk(0), newer.Chunk(0));
  std::vector<Bytes> chunks;
  if (GetParam().afterAnotherChunk) chunks.push_back(Write(ServiceEvents(30, 40)).Chunk(0));
  chunks.push_back(reused);
  const Bytes bytes = FileOf(chunks, static_cast<std::uint16_t>(chunks.size()), 0);
  const std::string name = std::string(GetParam().name) + ".evtx";
  auto file = Open(name, bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(LiveNumbers(*file), GetParam().live);

  std::vector<Expected> expected;
  ExpectRecordsOf(older, 0, Get32(newer.bytes, ChunkStart(0) + evtx::kChunkFreeSpaceOffset), chunks.size() - 1, true,
                  expected);
  ASSERT_GE(expected.size(), 10u);
  const RecoveryReport report = file->Recovered();
  ExpectRecovered(report, expected, (evtx_test::FixtureDir() / name).string());
  const ExportComparison comparison = CompareWithEvtxExport(evtx_test::FixtureDir() / name, *file, report);
  if (comparison.ran) {
    // It recovers a record only where the record's template definition is still at its offset.
    EXPECT_EQ(comparison.theirs - comparison.misread, GetParam().evtxexportRecovers);
    EXPECT_EQ(comparison.misread, GetParam().evtxexportMisreads);
    EXPECT_EQ(comparison.alsoLive, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Templates, EvtxChunkReuse,
    ::testing::Values(
        // The newer record lies where the older first one did, defining the same template at
        // the same offset; the older second record, which defines the other, is whole.
        ReuseCase{"same_offset", {evtx_test::ServiceEvent(21)}, false, {21}, 19, 0},
        // The older records' definitions are overwritten; the newer records define the same
        // templates at other offsets of the chunk.
        ReuseCase{"elsewhere_in_the_chunk",
                  {LogClearedEvent(21), evtx_test::ServiceEvent(22), evtx_test::ServiceEvent(23)},
                  false,
                  {21, 22, 23},
                  0, 7},
        // Only another chunk of the file defines them.
        ReuseCase{"in_another_chunk", {LogClearedEvent(41), LogClearedEvent(42)}, true,
                  {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42},
                  0, 19},
        // The newer, smaller record overwrites only the older first one: the second, whole,
        // defines its template with names that the first one stored, now overwritten (their
        // hashes no longer match); the definition is taken from the other chunk instead.
        ReuseCase{"names_overwritten", {LogClearedEvent(41)}, true, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41}, 0, 19}),
    [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

// Every byte of the chunk's template table and of the first older record in its unused space,
// changed in turn: recovery recovers or reports, never overruns, never throws.
TEST(EvtxRecovery, NoSingleDamagedByteMakesRecoveryFail) {
  const WrittenLog older = Write(ServiceEvents(1, 20));
  const WrittenLog newer = Write({LogClearedEvent(21), evtx_test::ServiceEvent(22), evtx_test::ServiceEvent(23)});
  const Bytes pristine = FileOf({Overlay(older.Chunk(0), newer.Chunk(0))}, 1, 0);
  const std::uint32_t freeSpace = Get32(newer.bytes, ChunkStart(0) + evtx::kChunkFreeSpaceOffset);
  std::size_t first = 0;
  while (older.places[first].offset < freeSpace) ++first;
  std::vector<std::size_t> offsets;
  for (std::size_t i = evtx::kChunkTemplateTable; i < evtx::kChunkHeaderSize; ++i) offsets.push_back(ChunkStart(0) + i);
  for (std::size_t i = older.places[first].offset; i < older.places[first + 1].offset; ++i) offsets.push_back(ChunkStart(0) + i);
  const std::size_t recovered = 20 - first;
  for (const std::size_t offset : offsets) {
    for (const std::uint8_t change : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
      Bytes bytes = pristine;
      bytes[offset] ^= change;
      auto file = Open("mutated.evtx", bytes);
      ASSERT_TRUE(file);
      RecoveryReport report;
      ASSERT_NO_THROW(report = file->Recovered()) << "offset " << offset;
      ASSERT_LE(report.records.size(), recovered + 1) << "offset " << offset;
      ASSERT_GE(report.records.size() + report.fragments.size(), recovered - 1) << "offset " << offset;
    }
  }
}

// A log of three chunks, cleared: its first chunk begun anew with the log-cleared event (record
// 1 again), the other two left behind past the header's count of one.
TEST(EvtxRecovery, AClearedLogsChunksLeftBehindAreRecoveredUnlessTheHeaderIsDirty) {
  std::uint64_t last = 0;
  WrittenLog older;
  do {
    last += 50;
    older = Write(ServiceEvents(1, last));
  } while (older.ChunkCount() < 3);
  const WrittenLog cleared = Write({LogClearedEvent(1)});
  const std::uint32_t clearedFree = Get32(cleared.bytes, ChunkStart(0) + evtx::kChunkFreeSpaceOffset);
  const std::vector<Bytes> chunks{Overlay(older.Chunk(0), cleared.Chunk(0)), older.Chunk(1), older.Chunk(2)};

  for (const bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "dirty" : "clean");
    const std::string name = dirty ? "cleared_dirty.evtx" : "cleared.evtx";
    auto file = Open(name, FileOf(chunks, 1, dirty ? evtx::kFileFlagDirty : 0));
    ASSERT_TRUE(file);
    std::vector<Expected> expected;
    ExpectRecordsOf(older, 0, clearedFree, 0, true, expected);
    const std::size_t inFirstChunk = expected.size();
    std::vector<DWORD> live{1};
    if (dirty) {
      // A dirty header's count may be stale: every chunk is served.
      for (std::size_t i = 0; i < older.places.size(); ++i)
        if (older.places[i].chunkIndex > 0) live.push_back(static_cast<DWORD>(i + 1));
    } else {
      ExpectRecordsOf(older, 1, 0, 1, true, expected);
      ExpectRecordsOf(older, 2, 0, 2, true, expected);
    }
    EXPECT_EQ(LiveNumbers(*file), live);
    const RecoveryReport report = file->Recovered();
    ExpectRecovered(report, expected, (evtx_test::FixtureDir() / name).string());
    const ExportComparison comparison = CompareWithEvtxExport(evtx_test::FixtureDir() / name, *file, report);
    if (comparison.ran) {
      // evtxexport too recovers the chunks past a clean header's count, and serves those past a
      // dirty one's; the first chunk's older records it reads with the log-cleared template.
      EXPECT_EQ(comparison.theirs - comparison.misread, expected.size() - inFirstChunk);
      EXPECT_EQ(comparison.misread, inFirstChunk);
    }
  }
}

// The second of two chunks damaged: what the live reader refuses is recovered, its checksums
// not held; what it serves (a checksum fault is a warning) is not recovered again.
TEST(EvtxRecovery, TheRecordsOfADamagedChunkAreRecoveredWhenTheLogDoesNotServeThem) {
  std::uint64_t last = 100;
  WrittenLog log = Write(ServiceEvents(1, last));
  while (log.ChunkCount() < 2) log = Write(ServiceEvents(1, last += 100));
  ASSERT_EQ(log.ChunkCount(), 2u);
  struct Damage {
    const char* name;
    std::size_t field;
    std::uint32_t value;
    bool served;
  };
  for (const Damage& damage : {Damage{"signature", 0, 0x21212121u, false},
                               Damage{"free_space", evtx::kChunkFreeSpaceOffset, 0xFFFFFFFFu, false},
                               Damage{"header_checksum", evtx::kChunkHeaderChecksum, 0x12345678u, true}}) {
    SCOPED_TRACE(damage.name);
    Bytes bytes = log.bytes;
    Put32(bytes, ChunkStart(1) + damage.field, damage.value);
    const std::string name = std::string(damage.name) + ".evtx";
    auto file = Open(name, bytes);
    ASSERT_TRUE(file);
    std::vector<Expected> expected;
    std::size_t firstOfSecond = 0;
    while (log.places[firstOfSecond].chunkIndex == 0) ++firstOfSecond;
    EXPECT_EQ(file->RecordCount(), damage.served ? log.places.size() : firstOfSecond);
    if (!damage.served) ExpectRecordsOf(log, 1, 0, 1, false, expected);
    const RecoveryReport report = file->Recovered();
    ExpectRecovered(report, expected, (evtx_test::FixtureDir() / name).string());
    const ExportComparison comparison = CompareWithEvtxExport(evtx_test::FixtureDir() / name, *file, report);
    RecordProperty(std::string("evtxexport_") + damage.name, static_cast<int>(comparison.theirs));
    EXPECT_EQ(comparison.misread, 0u);
  }
}

// Bytes after the last chunk: a block that held a chunk of another log, its header gone, and a
// partial block holding records of the live log where its chunk had them (one changed).
TEST(EvtxRecovery, RecordsInTheFileAfterItsLastChunkAreRecoveredAndCopiesOfLiveOnesLeftOut) {
  const WrittenLog live = Write(ServiceEvents(1, 5));
  const WrittenLog other = Write(ServiceEvents(101, 110));
  Bytes headerless = other.Chunk(0);
  std::fill_n(headerless.begin(), evtx::kChunkHeaderSize, 0);
  // Records 2 and 3 where the live chunk has them; 3 with one letter of its text changed (same
  // number, other content), its template found in the live chunk by its identifier.
  const std::uint32_t thirdEnd = live.places[3].offset;
  Bytes partial(4096, 0);
  ASSERT_LE(thirdEnd, partial.size());
  const Bytes liveChunk = live.Chunk(0);
  std::copy(liveChunk.begin() + live.places[1].offset, liveChunk.begin() + thirdEnd,
            partial.begin() + live.places[1].offset);
  const std::u16string spooler = u"Spooler";
  const auto* letters = reinterpret_cast<const std::uint8_t*>(spooler.data());
  auto found = std::search(partial.begin() + live.places[2].offset, partial.end(), letters, letters + 2 * spooler.size());
  ASSERT_NE(found, partial.end());
  found[10] = 'X';  // "SpoolXr"
  Bytes tail = headerless;
  tail.insert(tail.end(), partial.begin(), partial.end());
  auto file = Open("tail.evtx", FileOf({liveChunk}, 1, 0, tail));
  ASSERT_TRUE(file);
  EXPECT_EQ(LiveNumbers(*file), (std::vector<DWORD>{1, 2, 3, 4, 5}));

  std::vector<Expected> expected;
  ExpectRecordsOf(other, 0, 0, 1, false, expected);
  DecodedLogRecord changed = file->Record(2);
  changed.strings[0] = u"Print SpoolXr";
  expected.push_back({changed, ChunkStart(2) + live.places[2].offset, false});
  const RecoveryReport report = file->Recovered();
  ExpectRecovered(report, expected, (evtx_test::FixtureDir() / "tail.evtx").string());
  const ExportComparison comparison = CompareWithEvtxExport(evtx_test::FixtureDir() / "tail.evtx", *file, report);
  RecordProperty("evtxexport", static_cast<int>(comparison.theirs));
}

// Windows begins a new chunk over the bytes of the previous one: its unused space holds the
// previous chunk's records at the same offsets, live there. They are not recovered.
TEST(EvtxRecovery, APreviousChunksRecordsInTheUnusedSpaceOfTheNextAreLiveNotRecovered) {
  std::uint64_t last = 100;
  WrittenLog log = Write(ServiceEvents(1, last));
  while (log.ChunkCount() < 2) log = Write(ServiceEvents(1, last += 100));
  Bytes second = log.Chunk(1);
  const std::uint32_t secondFree = Get32(second, evtx::kChunkFreeSpaceOffset);
  // The second chunk holds a few records only; after them, the first chunk's bytes.
  std::size_t firstOfSecond = 0;
  while (log.places[firstOfSecond].chunkIndex == 0) ++firstOfSecond;
  const WrittenLog fewer = Write(ServiceEvents(1, firstOfSecond + 3));
  ASSERT_EQ(fewer.ChunkCount(), 2u);
  ASSERT_LT(Get32(fewer.Chunk(1), evtx::kChunkFreeSpaceOffset), secondFree);
  const Bytes bytes = FileOf({fewer.Chunk(0), Overlay(fewer.Chunk(0), fewer.Chunk(1))}, 2, 0);
  auto file = Open("copied_chunk.evtx", bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->RecordCount(), firstOfSecond + 3);
  const RecoveryReport report = file->Recovered();
  EXPECT_TRUE(report.records.empty()) << report.records.size() << " records, the first " << report.records[0].record.recordNumber;
  EXPECT_TRUE(report.fragments.empty()) << report.fragments.front().reason;
}

// The real logs: every record that evtxexport recovers is one that we recover (same number,
// event, source and strings) or one that we serve as live (libevtx counts as recovered the
// records after a damaged one in a chunk's used space, whose identifiers lie in the chunk's
// range: the log serves them). Many of the records
// in the logs' unused space refer to template definitions that have since been overwritten:
// evtxexport reads none of those, we take their templates from where they still are.
TEST(EvtxRecovery, RealLogsRecoverWhatEvtxExportRecovers) {
  const auto folder = evtx_test::SamplesDir();
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << folder << " is absent";
  if (!evtx_test::HaveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (libevtx-utils) is not installed";
  // What we recover of each (records, fragments whose templates are found nowhere).
  const std::map<std::string, std::pair<std::size_t, std::size_t>> kRecovered{
      {"2-vss_7-System.evtx", {25, 0}},          // templates from other chunks only
      {"Application_no_crc32.evtx", {30, 4}},    // checksums left zero: none held
      {"MSExchange_Management_wec.evtx", {0, 9}},
      {"Microsoft-Windows-HelloForBusiness%4Operational.evtx", {0, 0}},
      {"Security_short_selected.evtx", {0, 8}},
      {"issue_201.evtx", {0, 9}},
      {"sample-with-irregular-bool-values.evtx", {0, 0}},  // copies of live records only
      {"sample_with_a_bad_chunk_magic.evtx", {132, 0}},    // chunks whose signature is gone
      {"security.evtx", {0, 0}},
      {"security_bad_string_cache.evtx", {0, 0}},
      {"sysmon.evtx", {0, 0}},
      {"system.evtx", {0, 0}},
  };
  std::size_t theirs = 0, ours = 0, alsoLive = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".evtx") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto file = OpenEvtxLogFile(entry.path());
    ASSERT_TRUE(file);
    const RecoveryReport report = file->Recovered();
    if (auto expected = kRecovered.find(entry.path().filename().string()); expected != kRecovered.end()) {
      EXPECT_EQ(report.records.size(), expected->second.first);
      EXPECT_EQ(report.fragments.size(), expected->second.second);
    }
    std::uint64_t previous = 0;
    for (const auto& record : report.records) {
      EXPECT_FALSE(record.record.sourceName.empty()) << "at " << record.offset;
      EXPECT_NE(record.record.timeGenerated, 0u) << "at " << record.offset;
      EXPECT_EQ(record.file, entry.path().string());
      EXPECT_GE(record.offset, previous) << "in the order of their offsets";
      EXPECT_LT(record.offset, std::filesystem::file_size(entry.path()));
      previous = record.offset;
    }
    ours += report.records.size();
    const ExportComparison comparison = CompareWithEvtxExport(entry.path(), *file, report);
    theirs += comparison.theirs;
    alsoLive += comparison.alsoLive;
    EXPECT_EQ(comparison.misread, 0u);
  }
  RecordProperty("evtxexport", static_cast<int>(theirs));
  RecordProperty("ours", static_cast<int>(ours));
  RecordProperty("alsoLive", static_cast<int>(alsoLive));
  EXPECT_GT(ours, theirs - alsoLive) << "we recover more than evtxexport: its template lookups fail";
}

}  // namespace
