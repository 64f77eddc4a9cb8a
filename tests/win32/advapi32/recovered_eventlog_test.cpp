// The records of an open log's file outside its live records, as the event-log service hands
// them to a host: in the single-byte form of live records, in the order of their offsets, with
// their provenance; what cannot be served reported. The log file is a test double registered as
// a format of its own, so that the service's side is tested whatever the readers recover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/temp_folder.h"
#include "formats/log_file_formats.h"
#include "formats/recovered_record.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"

using namespace evtkit::win32;

namespace {

DecodedLogRecord MakeRecord(DWORD number, std::u16string text) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1136171045 + number;
  record.timeWritten = record.timeGenerated;
  record.eventId = 517;
  record.eventType = EVENTLOG_AUDIT_SUCCESS;
  record.sourceName = u"Security";
  record.computerName = u"PC";
  record.strings = {std::move(text)};
  record.data = {1, 2, 3};
  return record;
}

// What the double's files hold: live records 10 and 11, and what recovery finds.
RecoveryReport& FakeRecovery() {
  static RecoveryReport report;
  return report;
}

class FakeLogFile final : public LogFile {
 public:
  FakeLogFile() : live_{MakeRecord(10, u"live ten"), MakeRecord(11, u"live eleven")} {}
  std::size_t RecordCount() const override { return live_.size(); }
  DecodedLogRecord Record(std::size_t index) const override { return live_.at(index); }
  DWORD RecordNumberAt(std::size_t index) const override { return live_.at(index).recordNumber; }
  const std::vector<SkippedRecord>& Skipped() const override { return skipped_; }
  const std::vector<std::string>& Warnings() const override { return warnings_; }
  RecoveryReport Recovered() const override { return FakeRecovery(); }

 private:
  std::vector<DecodedLogRecord> live_;
  std::vector<SkippedRecord> skipped_;
  std::vector<std::string> warnings_;
};

bool HasFakeHead(std::span<const std::uint8_t> head) {
  return head.size() >= 8 && std::memcmp(head.data(), "FAKELOG", 8) == 0;
}

std::unique_ptr<LogFile> OpenFake(const std::filesystem::path&, DWORD*, std::string*) {
  return std::make_unique<FakeLogFile>();
}

class RecoveredEventLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterLogFileFormat("recovery-double", &HasFakeHead, &OpenFake);
    folder_ = new evtkit::test::TempFolder("recovered-eventlog");
    std::ofstream(File(), std::ios::binary).write("FAKELOG\0 and the rest", 22);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    UseNoLocalMachine();
    FakeRecovery() = {};
  }
  static std::filesystem::path File() { return folder_->Path() / "double.log"; }
  static evtkit::test::TempFolder* folder_;
};
evtkit::test::TempFolder* RecoveredEventLog::folder_ = nullptr;

RecoveredRecord Found(DWORD number, std::uint64_t offset, std::optional<bool> checksums, std::string file = {}) {
  RecoveredRecord found;
  found.record = MakeRecord(number, u"recovered " + std::u16string(1, char16_t(u'0' + number % 10)));
  found.provenance = Provenance::kSlack;
  found.file = std::move(file);
  found.offset = offset;
  found.checksumsHeld = checksums;
  return found;
}

TEST_F(RecoveredEventLog, RecordsComeInTheSingleByteFormInOffsetOrderWithTheirPlace) {
  FakeRecovery().records = {Found(7, 0x2000, true, "/elsewhere/copy.evtx"), Found(3, 0x80, std::nullopt)};
  FakeRecovery().fragments = {SkippedRecord{"", 0x400, "size copies differ"}};
  HANDLE log = OpenEventLogFile(File());
  ASSERT_NE(log, nullptr);

  EventLogRecovery recovery;
  ASSERT_TRUE(GetEventLogRecovered(log, &recovery));
  EXPECT_EQ(recovery.file, File().string());
  ASSERT_EQ(recovery.records.size(), 2u);
  // The order of the offsets; a record that names no file is the log's.
  EXPECT_EQ(recovery.records[0].found.offset, 0x80u);
  EXPECT_EQ(recovery.records[0].found.file, File().string());
  EXPECT_FALSE(recovery.records[0].found.checksumsHeld.has_value());
  EXPECT_EQ(recovery.records[1].found.file, "/elsewhere/copy.evtx");
  EXPECT_EQ(recovery.records[1].found.checksumsHeld, std::optional<bool>(true));
  for (const auto& served : recovery.records) {
    EXPECT_EQ(served.found.provenance, Provenance::kSlack);
    // Byte for byte what the service makes of a live record.
    EXPECT_EQ(served.record, AnsiEventLogRecord(served.found.record, [](std::u16string_view text) {
                return AnsiFromUtf16(text);
              }));
    const auto* fixed = reinterpret_cast<const EVENTLOGRECORD*>(served.record.data());
    EXPECT_EQ(fixed->Length, served.record.size());
    EXPECT_EQ(fixed->RecordNumber, served.found.record.recordNumber);
  }
  ASSERT_EQ(recovery.fragments.size(), 1u);
  EXPECT_EQ(recovery.fragments[0].file, File().string());
  EXPECT_EQ(recovery.fragments[0].offset, 0x400u);

  // The live records are read as before, from the oldest: asking for the recovered ones
  // moved no read position.
  std::vector<std::uint8_t> buffer(4096);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &read, &needed));
  EXPECT_EQ(reinterpret_cast<const EVENTLOGRECORD*>(buffer.data())->RecordNumber, 10u);
  CloseEventLog(log);
}

TEST_F(RecoveredEventLog, ARecordTooLargeForTheSingleByteFormIsReportedNotServed) {
  RecoveredRecord huge = Found(5, 0x100, false);
  huge.record.strings.assign(0x10000, u"");  // more strings than the form counts
  FakeRecovery().records = {huge, Found(6, 0x300, false)};
  HANDLE log = OpenEventLogFile(File());
  ASSERT_NE(log, nullptr);
  EventLogRecovery recovery;
  ASSERT_TRUE(GetEventLogRecovered(log, &recovery));
  ASSERT_EQ(recovery.records.size(), 1u);
  EXPECT_EQ(recovery.records[0].found.record.recordNumber, 6u);
  ASSERT_EQ(recovery.fragments.size(), 1u);
  EXPECT_EQ(recovery.fragments[0].offset, 0x100u);
  EXPECT_NE(recovery.fragments[0].reason.find("too large"), std::string::npos);
  CloseEventLog(log);
}

TEST_F(RecoveredEventLog, AFileThatRecoversNothingGivesNothingAndABadHandleFails) {
  HANDLE log = OpenEventLogFile(File());
  ASSERT_NE(log, nullptr);
  EventLogRecovery recovery;
  recovery.records.resize(3);  // what was there before is replaced
  ASSERT_TRUE(GetEventLogRecovered(log, &recovery));
  EXPECT_TRUE(recovery.records.empty());
  EXPECT_TRUE(recovery.fragments.empty());
  EXPECT_FALSE(GetEventLogRecovered(log, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseEventLog(log);
  EXPECT_FALSE(GetEventLogRecovered(log, &recovery));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
