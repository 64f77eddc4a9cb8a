// The event-log service over machines of test folders: opening logs by name, counting, the
// four kinds of read, the read position per handle, and the reports of skipped records.
#include <gtest/gtest.h>

#include "common/eventlog_reads.h"

#include <cstring>

#include "eventlog_machine.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/advapi32/eventlog.h"
#include "writers/evtx_writer.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"

using namespace evtkit::win32;
using namespace evt_test;

namespace {

// The System log: numbers 1392 to 1431, two of them damaged, in a wrapped ring.
constexpr DWORD kSystemOldest = 1392;
constexpr unsigned kSystemCount = 40;
constexpr unsigned kDamaged[] = {10, 25};  // positions of the damaged records

std::vector<DecodedLogRecord> SystemRecords() {
  auto records = SampleRecords(kSystemOldest, kSystemCount);
  records[3].data.assign(3000, 0x42);  // larger than a 2048-byte buffer
  records[7].strings = {u"caf\u00e9", u"\u4e2d"};
  return records;
}

class EventLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = TestFolder("eventlog-machines");
    const auto& root = root_;
    const auto local = root / "local";
    const auto config = ConfigFolder(local);
    WriteText(config / "SYSTEM.reg",
              SystemExport("PLANT-HMI-01",
                           EventLogKey("System", "%SystemRoot%\\system32\\config\\SysEvent.Evt") +
                               EventLogKey("Application", "") +
                               EventLogKey("Plant Log", "%SystemRoot%\\System32\\Config\\PLANTLOG.EVT") +
                               EventLogKey("Broken", "%SystemRoot%\\System32\\config\\Broken.evt") +
                               EventLogKey("Gone", "%SystemRoot%\\System32\\config\\Gone.evt") +
                               EventLogKey("Setup", "%SystemRoot%\\System32\\winevt\\Logs\\Setup.evtx") +
                               EventLogKey("Relocated", "D:\\Logs\\Relocated.evt") +
                               EventLogKey("Lost", "%SystemRoot%\\System32\\config\\Nowhere.evt")));
    EvtFileLayout wrapped;
    const auto records = SystemRecords();
    wrapped.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 2000;
    wrapped.startOffset = wrapped.fileSize - 5000;
    auto image = BuildEvtFile(records, wrapped);
    for (unsigned position : kDamaged) {
      // A torn closing length (its second byte), wherever the ring puts it.
      const std::uint32_t length = std::uint32_t(EncodeEvtRecord(records[position]).size());
      std::uint32_t closing = image.recordOffsets[position] + length - 3;
      if (closing >= wrapped.fileSize) closing = closing - wrapped.fileSize + 48;
      image.bytes[closing] ^= 0x40;
    }
    systemFile_ = config / "SysEvent.Evt";
    WriteEvtFile(systemFile_, image);
    WriteEvtFile(config / "AppEvent.Evt", BuildEvtFile(SampleRecords(1, 5)));
    WriteEvtFile(config / "plantlog.evt", BuildEvtFile(SampleRecords(70, 3)));
    WriteText(config / "Broken.evt", "this is no event log");
    WriteEvtFile(config / "Relocated.evt", BuildEvtFile(SampleRecords(300, 2)));
    evtx::Writer setup;
    for (std::uint64_t id = 500; id < 503; ++id) {
      evtx::EventDescription event;
      event.providerName = u"Microsoft-Windows-Servicing";
      event.eventId = 4;
      event.eventRecordId = id;
      event.timeCreated = 130000000000000000ull + id * 10000000ull;
      event.channel = u"Setup";
      event.computer = u"PLANT-HMI-01";
      event.values = {evtx::StringValue(u"KB" + std::u16string(1, char16_t(u'0' + id % 10)))};
      setup.Add(event);
    }
    std::filesystem::create_directories(config.parent_path() / "winevt" / "Logs");
    ASSERT_TRUE(setup.WriteFile(config.parent_path() / "winevt" / "Logs" / "Setup.evtx"));

    const auto server = root / "servers" / "SCADA-02";
    WriteText(ConfigFolder(server) / "SYSTEM.reg", SystemExport("SCADA-02", EventLogKey("System", "")));
    WriteEvtFile(ConfigFolder(server) / "SysEvent.Evt", BuildEvtFile(SampleRecords(9000, 4)));

    SetLocalMachineFolder(local);
    SetServersFolder(root / "servers");
  }
  static inline std::filesystem::path root_;

  static HANDLE OpenSystem() {
    HANDLE log = OpenEventLogA(nullptr, "System");
    EXPECT_NE(log, nullptr) << LastEventLogOpenFailure();
    return log;
  }

  static std::vector<DWORD> ReadAll(HANDLE log, DWORD flags, DWORD recordOffset, DWORD bufferSize = 2048) {
    return evtkit::testing::ReadAllRecordNumbers(log, flags, recordOffset, bufferSize);
  }

  static std::vector<DWORD> Numbers(DWORD from, DWORD to) {  // inclusive, either direction, damaged left out
    std::vector<DWORD> numbers;
    const int step = from <= to ? 1 : -1;
    for (DWORD n = from;; n += step) {
      bool damaged = false;
      for (unsigned position : kDamaged) damaged |= n == kSystemOldest + position;
      if (!damaged) numbers.push_back(n);
      if (n == to) break;
    }
    return numbers;
  }

  static inline std::filesystem::path systemFile_;
};

}  // namespace

TEST_F(EventLogTest, OpensLogsByNameOnTheLocalMachineAndOnServers) {
  struct Case {
    const char* server;
    const char* log;
    DWORD oldest;
  };
  const Case cases[] = {
      {nullptr, "System", kSystemOldest},     // File value, environment expanded
      {"", "system", kSystemOldest},          // names without regard to case
      {".", "Application", 1},                // no File value: the standard name
      {"PLANT-HMI-01", "Plant Log", 70},      // the local computer by name; a file in other case
      {"\\\\SCADA-02", "System", 9000},       // a server of the servers folder
      {"scada-02", "SYSTEM", 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server ? c.server : "(null)") + " " + c.log);
    HANDLE log = OpenEventLogA(c.server, c.log);
    ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
    DWORD oldest = 0;
    EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_EQ(oldest, c.oldest);
    EXPECT_TRUE(CloseEventLog(log));
  }
}

TEST_F(EventLogTest, OpensAnXmlEventLogByItsSignature) {
  HANDLE log = OpenEventLogA(nullptr, "Setup");
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD count = 0, oldest = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_EQ(oldest, 500u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0), (std::vector<DWORD>{502, 501, 500}));
  CloseEventLog(log);
}

TEST_F(EventLogTest, FailsToOpenWithTheReasonInGetLastError) {
  struct Case {
    const char* server;
    const char* log;
    DWORD error;
    const char* named;  // a part of the failure text
  };
  const Case cases[] = {
      {"NoServerDefined", "System", RPC_S_SERVER_UNAVAILABLE, "server NoServerDefined"},
      {nullptr, "Security", ERROR_FILE_NOT_FOUND, "\"Security\""},  // no key, no SecEvent.Evt
      {nullptr, "Gone", ERROR_FILE_NOT_FOUND, "no such log"},       // its File does not exist
      {nullptr, "Applications", ERROR_FILE_NOT_FOUND, "no such log"},
      {nullptr, "", ERROR_FILE_NOT_FOUND, "no such log"},
      {nullptr, "System\\..\\Application", ERROR_FILE_NOT_FOUND, "no such log"},
      {nullptr, "../config/AppEvent", ERROR_FILE_NOT_FOUND, "no such log"},
      {nullptr, "Broken", ERROR_EVENTLOG_FILE_CORRUPT, "Broken.evt"},
      {nullptr, nullptr, ERROR_INVALID_PARAMETER, "no log name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log ? c.log : "(null)");
    SetLastError(0);
    EXPECT_EQ(OpenEventLogA(c.server, c.log), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_NE(LastEventLogOpenFailure().find(c.named), std::string::npos) << LastEventLogOpenFailure();
  }
}

TEST_F(EventLogTest, CountsFromTheOldestToTheNewestRecordNumber) {
  HANDLE log = OpenSystem();
  DWORD count = 0, oldest = 0;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_EQ(oldest, kSystemOldest);
  EXPECT_EQ(count, kSystemCount);  // the two damaged records are inside the span
  // The newest record is oldest + count - 1: a backwards seek there reads the whole log.
  EXPECT_EQ(ReadAll(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, oldest + count - 1),
            Numbers(kSystemOldest + kSystemCount - 1, kSystemOldest));
  // A seek to the count itself, as if the log were numbered from 1, is outside this log.
  DWORD read = 0, needed = 0;
  std::vector<std::uint8_t> buffer(4096);
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, count, buffer.data(), 4096, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseEventLog(log);
}

TEST_F(EventLogTest, ReadsInTheFourCombinationsOfSequentialSeekForwardsAndBackwards) {
  const DWORD newest = kSystemOldest + kSystemCount - 1;
  struct Case {
    const char* name;
    DWORD flags;
    DWORD offset;
    std::vector<DWORD> expected;
  };
  const Case cases[] = {
      {"sequential forwards", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, Numbers(kSystemOldest, newest)},
      {"sequential backwards", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, Numbers(newest, kSystemOldest)},
      {"seek forwards", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1400, Numbers(1400, newest)},
      {"seek backwards", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 1400, Numbers(1400, kSystemOldest)},
      // A seek to a damaged record starts at its neighbour in the reading direction.
      {"seek forwards to a damaged record", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1402, Numbers(1403, newest)},
      {"seek backwards to a damaged record", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 1402, Numbers(1401, kSystemOldest)},
      {"seek to the newest", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, newest, {newest}},
  };
  for (DWORD bufferSize : {2048u, 200000u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      HANDLE log = OpenSystem();
      EXPECT_EQ(ReadAll(log, c.flags, c.offset, bufferSize), c.expected);
      CloseEventLog(log);
    }
  }
}

TEST_F(EventLogTest, DeliversEachRecordInTheSingleByteForm) {
  HANDLE log = OpenSystem();
  std::vector<std::uint8_t> buffer(20000);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, kSystemOldest + 7, buffer.data(), 20000, &read, &needed));
  const auto expected = AnsiEventLogRecord(SystemRecords()[7], [](std::u16string_view text) { return AnsiFromUtf16(text); });
  ASSERT_GE(read, expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(expected.size())), expected);
  const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()) + record->StringOffset, AnsiFromUtf16(u"caf\u00e9").c_str());
  CloseEventLog(log);
}

TEST_F(EventLogTest, ReportsTheNeededSizeAndDeliversOnlyWholeRecords) {
  HANDLE log = OpenSystem();
  const DWORD flags = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
  DWORD read = 7, needed = 0;
  // Record 1395 holds 3000 bytes of data.
  EXPECT_FALSE(ReadEventLogA(log, flags, 1395, nullptr, 0, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(read, 0u);
  EXPECT_GT(needed, 3000u);
  std::vector<std::uint8_t> buffer(needed + 10);  // room for the record, not for the next one
  ASSERT_TRUE(ReadEventLogA(log, flags, 1395, buffer.data(), DWORD(buffer.size()), &read, &needed));
  EXPECT_EQ(read, reinterpret_cast<const EVENTLOGRECORD*>(buffer.data())->Length);
  EXPECT_EQ(needed, 0u);
  CloseEventLog(log);
}

TEST_F(EventLogTest, RefusesBadFlagsSeeksAndHandles) {
  HANDLE log = OpenSystem();
  std::vector<std::uint8_t> buffer(4096);
  DWORD read = 0, needed = 0;
  struct Case {
    DWORD flags;
    DWORD offset;
    DWORD error;
  };
  const Case cases[] = {
      {0, 0, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEQUENTIAL_READ, 0, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 0, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ, 0, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ | 0x100, 0, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, kSystemOldest - 1, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, kSystemOldest + kSystemCount, ERROR_INVALID_PARAMETER},
      {EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ReadEventLogA(log, c.flags, c.offset, buffer.data(), 4096, &read, &needed)) << c.flags;
    EXPECT_EQ(GetLastError(), c.error) << c.flags << " " << c.offset;
  }
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096, nullptr, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(CloseEventLog(log));

  DWORD value = 0;
  for (HANDLE bad : {log, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(std::uintptr_t(0x1234))}) {
    EXPECT_FALSE(ReadEventLogA(bad, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096, &read, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetNumberOfEventLogRecords(bad, &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetOldestEventLogRecord(bad, &value));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseEventLog(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EventLogProblems problems;
    EXPECT_FALSE(GetEventLogProblems(bad, &problems));
  }
}

TEST_F(EventLogTest, KeepsOneReadPositionPerHandle) {
  HANDLE first = OpenSystem();
  HANDLE second = OpenSystem();
  std::vector<std::uint8_t> buffer(100000);
  DWORD read = 0, needed = 0;
  auto numbersOf = [&](DWORD bytes) {
    std::vector<DWORD> numbers;
    for (DWORD at = 0; at < bytes; at += reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at)->Length)
      numbers.push_back(reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at)->RecordNumber);
    return numbers;
  };
  auto readOne = [&](HANDLE log, DWORD flags, DWORD offset = 0) {
    // A buffer just large enough for the next record: one record a read.
    EXPECT_FALSE(ReadEventLogA(log, flags, offset, buffer.data(), 60, &read, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(ReadEventLogA(log, flags, offset, buffer.data(), needed, &read, &needed));
    return numbersOf(read);
  };
  const DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
  const DWORD forwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
  // A seek read moves the position: sequential reads go on from the record after it.
  EXPECT_EQ(readOne(first, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 1429), std::vector<DWORD>{1429});
  EXPECT_EQ(readOne(first, backwards), std::vector<DWORD>{1428});
  // The other handle has its own position: a fresh handle reads backwards from the newest.
  EXPECT_EQ(readOne(second, backwards), std::vector<DWORD>{1431});
  EXPECT_EQ(readOne(first, backwards), std::vector<DWORD>{1427});
  // Turning round reads from the position the handle holds (the next record in the old direction).
  EXPECT_EQ(readOne(first, forwards), std::vector<DWORD>{1426});
  EXPECT_EQ(readOne(first, forwards), std::vector<DWORD>{1427});
  // At the end: ERROR_HANDLE_EOF, and the position stays at the end.
  EXPECT_EQ(ReadAll(second, backwards, 0, 100000), Numbers(1430, kSystemOldest));
  EXPECT_FALSE(ReadEventLogA(second, backwards, 0, buffer.data(), 100000, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_EQ(readOne(second, forwards), std::vector<DWORD>{kSystemOldest});
  CloseEventLog(first);
  CloseEventLog(second);
}

TEST_F(EventLogTest, TellsTheHostWhatWasSkipped) {
  HANDLE log = OpenSystem();
  EventLogProblems problems;
  ASSERT_TRUE(GetEventLogProblems(log, &problems));
  EXPECT_EQ(problems.file, systemFile_.string());
  ASSERT_EQ(problems.skipped.size(), std::size(kDamaged));
  for (const auto& skipped : problems.skipped) {
    EXPECT_EQ(skipped.file, systemFile_.string());
    EXPECT_NE(skipped.reason.find("closing length"), std::string::npos) << skipped.reason;
  }
  EXPECT_TRUE(problems.warnings.empty());
  CloseEventLog(log);
}

// A File value that leads to no file of the machine is said, with the standard file read in
// its place, or in the reason the log cannot be opened.
TEST_F(EventLogTest, SaysWhenALogsFileValueLeadsNowhere) {
  HANDLE log = OpenEventLogA(nullptr, "Relocated");
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  EventLogProblems problems;
  ASSERT_TRUE(GetEventLogProblems(log, &problems));
  ASSERT_EQ(problems.warnings.size(), 1u);
  EXPECT_EQ(problems.warnings[0],
            "registry: SYSTEM\\CurrentControlSet\\Services\\EventLog\\Relocated, value File: \"D:\\Logs\\Relocated.evt\" "
            "leads to no file of the machine; the standard file C:\\WINDOWS\\System32\\config\\Relocated.evt is read "
            "instead");
  CloseEventLog(log);

  EXPECT_EQ(OpenEventLogA(nullptr, "Lost"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(LastEventLogOpenFailure().find("value File: \"%SystemRoot%\\System32\\config\\Nowhere.evt\" "
                                           "(C:\\WINDOWS\\System32\\config\\Nowhere.evt) leads to no file"),
            std::string::npos)
      << LastEventLogOpenFailure();

  // A File value that leads to its file says nothing.
  log = OpenSystem();
  ASSERT_TRUE(GetEventLogProblems(log, &problems));
  EXPECT_TRUE(problems.warnings.empty());
  CloseEventLog(log);
}

TEST_F(EventLogTest, ReadsAnEmptyLogToItsEnd) {
  const auto path = TestFolder("eventlog-empty") / "empty.evt";
  WriteEvtFile(path, BuildEvtFile({}));
  HANDLE log = OpenEventLogFile(path);
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD count = 9, oldest = 9, read = 0, needed = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_TRUE(GetOldestEventLogRecord(log, &oldest));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(oldest, 0u);
  std::uint8_t buffer[256];
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer, 256, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, oldest + count - 1, buffer, 256, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseEventLog(log);
}

TEST_F(EventLogTest, OpensASavedLogByItsPathOnTheMachine) {
  HANDLE log = OpenBackupEventLogA(nullptr, "C:\\WINDOWS\\System32\\config\\AppEvent.Evt");
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 5u);
  CloseEventLog(log);
  EXPECT_EQ(OpenBackupEventLogA(nullptr, "C:\\WINDOWS\\System32\\config\\None.evt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A server's saved log is opened through the server's files: a name there linked out of the
// server is no file of it.
TEST_F(EventLogTest, OpensASavedLogOfAServerThroughItsFiles) {
  HANDLE log = OpenBackupEventLogA("\\\\SCADA-02", "C:\\WINDOWS\\System32\\config\\SysEvent.Evt");
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 4u);
  CloseEventLog(log);
  const auto server = root_ / "servers" / "SCADA-02";
  std::error_code error;
  std::filesystem::create_symlink(ConfigFolder(root_ / "local") / "AppEvent.Evt", ConfigFolder(server) / "Linked.evt", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(OpenBackupEventLogA("\\\\SCADA-02", "C:\\WINDOWS\\System32\\config\\Linked.evt"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::filesystem::remove(ConfigFolder(server) / "Linked.evt", error);
}

TEST_F(EventLogTest, OpensASavedLogOfTheHostByItsWindowsPath) {
  const auto folder = TestFolder("eventlog-backup");
  WriteEvtFile(folder / "saved.evt", BuildEvtFile(SampleRecords(100, 3)));
  const std::string hostPath = WindowsPathOfHostPath(folder / "saved.evt");
  ASSERT_EQ(hostPath.rfind("Z:\\", 0), 0u) << hostPath;
  HANDLE log = OpenBackupEventLogA(nullptr, hostPath.c_str());
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 3u);
  CloseEventLog(log);
  // Relative to the current folder, as the process sees it.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  log = OpenBackupEventLogA(nullptr, "saved.evt");
  std::filesystem::current_path(before);
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  CloseEventLog(log);
}

// Handles opened on one file while it is unchanged share what was read of it (each keeps its
// own position); a handle opened after the file changed reads the new file, and the handles
// opened before keep the index of records they opened.
TEST_F(EventLogTest, HandlesOfAnUnchangedFileShareItAndAChangedFileIsReadAgain) {
  const auto path = TestFolder("eventlog-shared") / "shared.evt";
  WriteEvtFile(path, BuildEvtFile(SampleRecords(100, 3)));
  const DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
  const DWORD forwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
  auto countOf = [](HANDLE log) {
    DWORD count = 0;
    EXPECT_TRUE(GetNumberOfEventLogRecords(log, &count));
    return count;
  };
  HANDLE first = OpenEventLogFile(path);
  HANDLE second = OpenEventLogFile(path);
  ASSERT_NE(first, nullptr) << LastEventLogOpenFailure();
  ASSERT_NE(second, nullptr) << LastEventLogOpenFailure();
  EXPECT_EQ(ReadAll(first, forwards, 0), (std::vector<DWORD>{100, 101, 102}));
  EXPECT_EQ(ReadAll(second, backwards, 0), (std::vector<DWORD>{102, 101, 100}));

  WriteEvtFile(path, BuildEvtFile(SampleRecords(200, 5)));
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  HANDLE third = OpenEventLogFile(path);
  ASSERT_NE(third, nullptr) << LastEventLogOpenFailure();
  EXPECT_EQ(countOf(third), 5u);
  EXPECT_EQ(ReadAll(third, forwards, 0), (std::vector<DWORD>{200, 201, 202, 203, 204}));
  EXPECT_EQ(countOf(first), 3u);
  EXPECT_EQ(countOf(second), 3u);

  // With every handle closed, the next open reads the file as it is now.
  CloseEventLog(first);
  CloseEventLog(second);
  CloseEventLog(third);
  WriteEvtFile(path, BuildEvtFile(SampleRecords(300, 2)));
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(4));
  HANDLE fourth = OpenEventLogFile(path);
  ASSERT_NE(fourth, nullptr) << LastEventLogOpenFailure();
  EXPECT_EQ(ReadAll(fourth, forwards, 0), (std::vector<DWORD>{300, 301}));
  CloseEventLog(fourth);
}
