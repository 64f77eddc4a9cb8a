// RULSECURITY.DLL over a Security log recorded on a Windows 7 machine (the shared samples):
// every logon and logoff event is translated, and the logon session that libevtx's evtxexport
// shows opened by 4624 and closed by 4634 (logon id 0xe00b6, user fsir) correlates by its key.
#include <filesystem>
#include <map>

#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"
#include "formats/evtx/evtx_log_file.h"
#include "shipped_modules.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(EVTKIT_SHARED_SAMPLES_DIR) / "evtx" / "security.evtx";

// Every record of an EVTX file, oldest first, in the single-byte form the event-log service
// delivers.
std::vector<std::vector<std::uint8_t>> ReadAllRecords(const fs::path& file) {
  std::vector<std::vector<std::uint8_t>> records;
  auto log = evtkit::win32::OpenEvtxLogFile(file);
  if (!log) return records;
  for (std::size_t i = 0; i < log->RecordCount(); ++i)
    records.push_back(evtkit::win32::AnsiEventLogRecord(
        log->Record(i), [](std::u16string_view text) { return evtkit::win32::AnsiFromUtf16(text); }));
  return records;
}

class SecuritySample : public evtkit::test::ShippedModules {};

TEST_F(SecuritySample, LogonsAndLogoffsOfARealLogCorrelate) {
  if (!fs::exists(kSample)) GTEST_SKIP() << kSample << " is absent";
  auto records = ReadAllRecords(kSample);
  ASSERT_GT(records.size(), 2000u);

  std::map<std::string, int> decorCounts;
  std::map<DWORD, int> idCounts;
  const std::string kSessionKey = "LOGON:WIN-03DLIIOFRRA:0x00000000000e00b6";
  int logons = 0, logoffs = 0;
  for (const auto& bytes : records) {
    DWORD id = reinterpret_cast<const EVENTLOGRECORD*>(bytes.data())->EventID;
    ++idCounts[id];
    CEvtInfo info = Translate(bytes, "TranslateSecurityLogon");
    ++decorCounts[info.GetDecorClass().str()];
    // The reader may write the logon id with or without leading zeros; the key is one form.
    std::vector<std::string> keys = KeysOf(info);
    bool session = !keys.empty() && keys.front() == kSessionKey;
    if (id == 4624 && session) {
      ++logons;
      EXPECT_EQ(ValueOf(info, "TargetUser"), "fsir");
      EXPECT_EQ(ValueOf(info, "TargetDomain"), "WIN-03DLIIOFRRA");
      EXPECT_EQ(ValueOf(info, "ProcessName"), "C:\\Windows\\System32\\lsass.exe");
    }
    if (id == 4634 && session) {
      ++logoffs;
      EXPECT_EQ(ValueOf(info, "LogonTypeName", true), "Interactive");
    }
  }
  EXPECT_EQ(logons, 1);
  EXPECT_EQ(logoffs, 1);
  // Each event of the family gets the decor class of its outcome; the others keep the header's.
  EXPECT_EQ(decorCounts["LOGON_SUCCESS"], idCounts[4624]);
  EXPECT_EQ(decorCounts["LOGOFF"], idCounts[4634] + idCounts[4647]);
  EXPECT_EQ(decorCounts["LOGON_EXPLICIT_CREDENTIALS"], idCounts[4648]);
  EXPECT_GT(idCounts[4624], 500);
}

}  // namespace
