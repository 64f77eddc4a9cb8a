// EVTX logs served through the event-log service: found by the registry's File value or in
// winevt\Logs, told from .evt files by signature, counted, sought and read in both directions
// as single-byte EVENTLOGRECORDs.
#include <gtest/gtest.h>

#include "common/eventlog_reads.h"

#include <cstring>

#include "eventlog_machine.h"
#include "common/evtx_test_support.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"

using namespace evtkit::win32;
namespace evtx = evtkit::win32::evtx;

namespace {

// The System log: record numbers 101 to 160; number 130 damaged (its size copy torn).
constexpr DWORD kOldest = 101;
constexpr DWORD kNewest = 160;
constexpr DWORD kDamaged = 130;

std::vector<std::uint8_t> SystemLog() {
  evtx::Writer writer;
  std::vector<evtx::Writer::RecordPlace> places;
  for (DWORD id = kOldest; id <= kNewest; ++id) {
    auto event = evtx_test::ServiceEvent(id);
    if (id == 105) {
      event.values = {evtx::StringValue(u"caf\u00e9"), evtx::StringValue(u"running")};
      event.userSid = evtx_test::LocalSystemSid();
      event.level = 3;
      event.task = 7;
    }
    writer.Add(event);
  }
  auto bytes = writer.Bytes();
  const auto& place = writer.Places()[kDamaged - kOldest];
  const std::size_t record = evtx_test::ChunkStart(place.chunkIndex) + place.offset;
  const std::uint32_t size = evtx_test::Get32(bytes, record + 4);
  bytes[record + size - 3] ^= 0x40;
  return bytes;
}

class EvtxEventLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = evt_test::TestFolder("evtx-eventlog-machines");
    const auto machine = root_ / "vista";
    const auto logs = evt_test::ConfigFolder(machine).parent_path() / "winevt" / "Logs";
    std::filesystem::create_directories(logs);
    evt_test::WriteText(
        evt_test::ConfigFolder(machine) / "SYSTEM.reg",
        evt_test::SystemExport("SAMPLE-PC",
                               evt_test::EventLogKey("System", "%SystemRoot%\\System32\\Winevt\\Logs\\System.evtx") +
                                   evt_test::EventLogKey("Application", "") +
                                   evt_test::EventLogKey("Setup", "%SystemRoot%\\System32\\config\\Setup.evt") +
                                   evt_test::EventLogKey("Legacy", "%SystemRoot%\\System32\\config\\Legacy.evtx")));
    // Each test runs in a process of its own: the files go to this process's machine folder.
    evtx_test::WriteBytesTo(logs / "System.evtx", SystemLog());
    evtx::Writer application;
    for (std::uint64_t id = 7; id < 10; ++id) application.Add(evtx_test::ServiceEvent(id));
    evtx_test::WriteBytesTo(logs / "APPLICATION.EVTX", application.Bytes());
    // A log named .evt that holds EVTX, and one named .evtx that holds the older format.
    evtx_test::WriteBytesTo(evt_test::ConfigFolder(machine) / "Setup.evt", application.Bytes());
    WriteEvtFile(evt_test::ConfigFolder(machine) / "Legacy.evtx", BuildEvtFile(evt_test::SampleRecords(40, 2)));
    SetLocalMachineFolder(machine);
  }

  static HANDLE Open(const char* log) {
    HANDLE handle = OpenEventLogA(nullptr, log);
    EXPECT_NE(handle, nullptr) << LastEventLogOpenFailure();
    return handle;
  }

  static std::vector<DWORD> ReadAll(HANDLE log, DWORD flags, DWORD recordOffset, DWORD bufferSize = 1024) {
    return evtkit::testing::ReadAllRecordNumbers(log, flags, recordOffset, bufferSize);
  }

  static std::vector<DWORD> Numbers(DWORD from, DWORD to) {  // inclusive, either direction, without the damaged one
    std::vector<DWORD> numbers;
    const int step = from <= to ? 1 : -1;
    for (DWORD n = from;; n += step) {
      if (n != kDamaged) numbers.push_back(n);
      if (n == to) break;
    }
    return numbers;
  }

  static inline std::filesystem::path root_;
};

}  // namespace

TEST_F(EvtxEventLogTest, FindsLogsByTheRegistryAndTellsTheFormatsBySignature) {
  struct Case {
    const char* log;
    DWORD oldest;
    DWORD count;
  };
  const Case cases[] = {
      {"System", kOldest, kNewest - kOldest + 1},  // File value naming an .evtx file
      {"application", 7, 3},                       // no File value: winevt\Logs\<log>.evtx, any case
      {"Setup", 7, 3},                             // an .evt name holding EVTX
      {"Legacy", 40, 2},                           // an .evtx name holding the older format
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    HANDLE log = Open(c.log);
    ASSERT_NE(log, nullptr);
    DWORD oldest = 0, count = 0;
    EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
    EXPECT_EQ(oldest, c.oldest);
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(CloseEventLog(log));
  }
  SetLastError(0);
  EXPECT_EQ(OpenEventLogA(nullptr, "Security"), nullptr);  // neither a key nor a file
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(LastEventLogOpenFailure().find("winevt\\Logs"), std::string::npos) << LastEventLogOpenFailure();
}

TEST_F(EvtxEventLogTest, ReadsInTheFourCombinationsOfSequentialSeekForwardsAndBackwards) {
  struct Case {
    const char* name;
    DWORD flags;
    DWORD offset;
    std::vector<DWORD> expected;
  };
  const Case cases[] = {
      {"sequential forwards", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, Numbers(kOldest, kNewest)},
      {"sequential backwards", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, Numbers(kNewest, kOldest)},
      {"seek forwards", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 150, Numbers(150, kNewest)},
      {"seek backwards", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 120, Numbers(120, kOldest)},
      // A seek to the damaged record starts at its neighbour in the reading direction.
      {"seek forwards to the damaged record", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, kDamaged,
       Numbers(kDamaged + 1, kNewest)},
      {"seek backwards to the damaged record", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, kDamaged,
       Numbers(kDamaged - 1, kOldest)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (DWORD bufferSize : {200u, 4096u, 65536u}) {
      HANDLE log = Open("System");
      EXPECT_EQ(ReadAll(log, c.flags, c.offset, bufferSize), c.expected) << "buffer " << bufferSize;
      CloseEventLog(log);
    }
  }
  HANDLE log = Open("System");
  std::vector<std::uint8_t> buffer(4096);
  DWORD read = 0, needed = 0;
  for (DWORD outside : {kOldest - 1, kNewest + 1}) {
    EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, outside, buffer.data(), 4096, &read,
                               &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  CloseEventLog(log);
}

TEST_F(EvtxEventLogTest, DeliversTheEventAsASingleByteRecord) {
  HANDLE log = Open("System");
  std::vector<std::uint8_t> buffer(4096);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 105, buffer.data(), 4096, &read, &needed));
  const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
  ASSERT_GE(read, record->Length);
  EXPECT_EQ(record->Reserved, EVENTLOG_RECORD_SIGNATURE);
  EXPECT_EQ(record->RecordNumber, 105u);
  EXPECT_EQ(record->EventID, 0x40001B7Cu);
  EXPECT_EQ(record->EventType, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(record->EventCategory, 7);
  EXPECT_EQ(record->TimeGenerated, 1655526505u);
  EXPECT_EQ(record->TimeWritten, record->TimeGenerated);
  const char* text = reinterpret_cast<const char*>(buffer.data()) + sizeof(EVENTLOGRECORD);
  EXPECT_STREQ(text, "Service Control Manager");
  EXPECT_STREQ(text + std::strlen(text) + 1, "SAMPLE-PC");
  ASSERT_EQ(record->NumStrings, 2);
  const char* strings = reinterpret_cast<const char*>(buffer.data()) + record->StringOffset;
  EXPECT_STREQ(strings, "caf\xe9");  // the machine's code page: 1252
  EXPECT_STREQ(strings + std::strlen(strings) + 1, "running");
  ASSERT_EQ(record->UserSidLength, evtx_test::LocalSystemSid().size());
  EXPECT_EQ(std::memcmp(buffer.data() + record->UserSidOffset, evtx_test::LocalSystemSid().data(), record->UserSidLength), 0);
  ASSERT_EQ(record->DataLength, 4u);
  EXPECT_EQ(std::memcmp(buffer.data() + record->DataOffset, "\x01\x02\x69\xFF", 4), 0);
  CloseEventLog(log);
}

TEST_F(EvtxEventLogTest, ReportsWhatTheReaderSkipped) {
  HANDLE log = Open("System");
  EventLogProblems problems;
  ASSERT_TRUE(GetEventLogProblems(log, &problems));
  ASSERT_EQ(problems.skipped.size(), 1u);
  EXPECT_NE(problems.skipped[0].reason.find("differs from its copy"), std::string::npos);
  ASSERT_EQ(problems.warnings.size(), 1u);  // the torn record spoils its chunk's checksum
  EXPECT_NE(problems.warnings[0].find("record data checksum"), std::string::npos);
  EXPECT_EQ(problems.file, (root_ / "vista" / "WINDOWS" / "system32" / "winevt" / "Logs" / "System.evtx").string());
  CloseEventLog(log);
}

TEST_F(EvtxEventLogTest, ServesARealLogOpenedAsAFile) {
  const auto path = evtx_test::SamplesDir() / "system.evtx";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  HANDLE log = OpenEventLogFile(path);
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD oldest = 0, count = 0;
  ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(oldest, 1u);
  EXPECT_EQ(count, 1881u);
  const auto backwards = ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, 0x10000);
  ASSERT_EQ(backwards.size(), 1881u);
  EXPECT_EQ(backwards.front(), 1881u);
  EXPECT_EQ(backwards.back(), 1u);
  CloseEventLog(log);
}

namespace {

// One read of a few records (a small buffer) with `flags`: their numbers.
std::vector<DWORD> ReadOnce(HANDLE log, DWORD flags, DWORD recordOffset = 0) {
  std::vector<std::uint8_t> buffer(2048);
  DWORD read = 0, needed = 0;
  std::vector<DWORD> numbers;
  if (!ReadEventLogA(log, flags, recordOffset, buffer.data(), DWORD(buffer.size()), &read, &needed)) return numbers;
  for (DWORD at = 0; at < read;) {
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
    numbers.push_back(record->RecordNumber);
    at += record->Length;
  }
  return numbers;
}

std::vector<DWORD> Span(DWORD from, DWORD to) {
  std::vector<DWORD> numbers;
  for (DWORD n = from;; from <= to ? ++n : --n) {
    numbers.push_back(n);
    if (n == to) break;
  }
  return numbers;
}

}  // namespace

// The service reads a log file only as far as the records read: seeks, counts and reads in
// either direction serve the same whether they come before any read, after a few, or at the end.
TEST(EventLogReadingAsFarAsRead, SeeksCountsAndReadsAgreeBeforeAndAfterTheFileIsReadWhole) {
  constexpr DWORD kCount = 1500;
  const auto folder = evt_test::TestFolder("as-far-as-read");
  evtx::Writer writer;
  for (DWORD id = 1; id <= kCount; ++id) writer.Add(evtx_test::ServiceEvent(id));
  // Wrapped: the chunks of the newest records lie before those of the oldest.
  const std::vector<std::uint8_t> written = writer.Bytes();
  std::vector<std::uint8_t> wrapped = written;
  const std::size_t chunks = writer.Places().back().chunkIndex + 1;
  ASSERT_GE(chunks, 4u);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk)
    std::copy_n(written.begin() + std::ptrdiff_t(evtx_test::ChunkStart((chunk + 2) % chunks)), evtx::kChunkSize,
                wrapped.begin() + std::ptrdiff_t(evtx_test::ChunkStart(chunk)));
  evtx_test::WriteBytesTo(folder / "wrapped.evtx", wrapped);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(evt_test::SampleRecords(1, kCount)).bytes.size()) + 512;
  layout.startOffset = layout.fileSize / 8 * 4;
  WriteEvtFile(folder / "wrapped.evt", BuildEvtFile(evt_test::SampleRecords(1, kCount), layout));

  constexpr DWORD kForwards = EVENTLOG_FORWARDS_READ, kBackwards = EVENTLOG_BACKWARDS_READ;
  constexpr DWORD kSequential = EVENTLOG_SEQUENTIAL_READ, kSeek = EVENTLOG_SEEK_READ;
  for (const char* name : {"wrapped.evtx", "wrapped.evt"}) {
    SCOPED_TRACE(name);
    auto open = [&] {
      HANDLE log = OpenEventLogFile(folder / name);
      EXPECT_NE(log, nullptr) << LastEventLogOpenFailure();
      return log;
    };
    auto readAll = [](HANDLE log, DWORD flags, DWORD from = 0) {
      return evtkit::testing::ReadAllRecordNumbers(log, flags, from, 4096);
    };
    DWORD oldest = 0, count = 0;

    // Each handle is the only one on the file: its reading starts from a file opened anew.
    HANDLE log = open();
    EXPECT_EQ(readAll(log, kSeek | kForwards, 1100), Span(1100, kCount));
    CloseEventLog(log);

    log = open();
    const std::vector<DWORD> first = ReadOnce(log, kSequential | kForwards);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, Span(1, DWORD(first.size())));
    EXPECT_EQ(readAll(log, kSeek | kForwards, 1400), Span(1400, kCount));
    CloseEventLog(log);

    log = open();
    ReadOnce(log, kSequential | kForwards);
    EXPECT_EQ(readAll(log, kSeek | kBackwards, 12), Span(12, 1));
    CloseEventLog(log);

    log = open();
    EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_EQ(oldest, 1u);
    std::vector<DWORD> read = ReadOnce(log, kSequential | kForwards);
    EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));  // reads the file to its end
    EXPECT_EQ(count, kCount);
    const std::vector<DWORD> rest = readAll(log, kSequential | kForwards);
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_EQ(read, Span(1, kCount));
    EXPECT_EQ(readAll(log, kSeek | kBackwards, 700), Span(700, 1));
    CloseEventLog(log);

    log = open();
    EXPECT_EQ(readAll(log, kSequential | kBackwards), Span(kCount, 1));
    CloseEventLog(log);

    log = open();
    EXPECT_EQ(readAll(log, kSequential | kForwards), Span(1, kCount));
    EXPECT_EQ(readAll(log, kSeek | kForwards, 3), Span(3, kCount));
    EXPECT_FALSE(ReadOnce(log, kSeek | kForwards, kCount + 1).size());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EventLogProblems problems;
    EXPECT_TRUE(GetEventLogProblems(log, &problems));
    EXPECT_TRUE(problems.skipped.empty());
    CloseEventLog(log);
  }
}
