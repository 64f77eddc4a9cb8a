#include "host/log_reading.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "sources/evt_read_notify.h"

namespace evtkit::host {
namespace {

// A progress bar on standard error, advanced when the notify record's step flag is set.
class TerminalProgress : public CProgressCtrl {
 public:
  int StepIt() override {
    int old = CProgressCtrl::StepIt();
    int width = 40;
    int filled = GetUpper() > 0 ? GetPos() * width / GetUpper() : width;
    if (filled > width) filled = width;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled, "",
                 GetUpper() > 0 ? GetPos() * 100 / GetUpper() : 100);
    std::fflush(stderr);
    return old;
  }
};

void OnRecordRead(CObject* object) {
  auto* notify = static_cast<CEvtReadNotify*>(object);
  if (notify->m_StepFlag && notify->m_pProgress) notify->m_pProgress->StepIt();
}

void IgnoreRecordRead(CObject*) {}

void ReportLogProblems(const std::string& server, const std::string& log) {
  HANDLE handle = OpenEventLogA(server.c_str(), log.c_str());
  if (!handle) return;
  evtkit::win32::EventLogProblems problems;
  if (evtkit::win32::GetEventLogProblems(handle, &problems)) {
    for (const auto& skipped : problems.skipped)
      std::fprintf(stderr, "evtkit: warning: %s: offset %llu: record skipped: %s\n", skipped.file.c_str(),
                   static_cast<unsigned long long>(skipped.offset), skipped.reason.c_str());
    for (const auto& warning : problems.warnings) std::fprintf(stderr, "evtkit: warning: %s\n", warning.c_str());
  }
  CloseEventLog(handle);
}

void ReportMachineWarnings(const std::string& server) {
  std::vector<evtkit::win32::Machine*> machines{&evtkit::win32::LocalMachine()};
  DWORD error = 0;
  if (auto* named = evtkit::win32::FindServerMachine(server.c_str(), &error); named && named != machines[0])
    machines.push_back(named);
  for (auto* machine : machines)
    for (const auto& warning : machine->Warnings()) std::fprintf(stderr, "evtkit: warning: %s\n", warning.c_str());
}

}  // namespace

bool ApplyMachineOptions(const GlobalOptions& global) {
  // A folder that is not there would otherwise read as an empty machine: "no such log".
  for (const auto& [option, folder] : {std::pair{"--machine", &global.machine}, std::pair{"--servers", &global.servers}}) {
    std::error_code error;
    if (!folder->empty() && !std::filesystem::is_directory(*folder, error)) {
      std::fprintf(stderr, "evtkit: %s %s: no such folder\n", option, folder->c_str());
      return false;
    }
  }
  if (!global.machine.empty()) evtkit::win32::SetLocalMachineFolder(global.machine);
  if (!global.servers.empty()) evtkit::win32::SetServersFolder(global.servers);
  return true;
}

std::string SystemMessage(DWORD code) {
  char buffer[1024];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "error 0x%08X", code);
    text = number;
  }
  return text;
}

std::unique_ptr<CEvtSrc> ReadWholeLog(const std::string& server, const std::string& log) {
  auto source = std::make_unique<CEvtSrc>(CString(server.c_str()), CString(log.c_str()));
  std::string where = "log \"" + log + "\"" + (server.empty() ? std::string() : " of server \"" + server + "\"");
  DWORD error = source->OpenLog();
  if (error != 0) {
    std::string detail = evtkit::win32::LastEventLogOpenFailure();
    std::fprintf(stderr, "evtkit: cannot open %s: error %u: %s%s%s\n", where.c_str(), error,
                 SystemMessage(error).c_str(), detail.empty() ? "" : " - ", detail.c_str());
    return nullptr;
  }
  bool showProgress = isatty(STDERR_FILENO) == 1;
  TerminalProgress progress;
  progress.SetRange32(0, 10);
  progress.SetStep(1);
  int finished = source->ReadLog(showProgress ? OnRecordRead : IgnoreRecordRead, progress);
  DWORD readError = GetLastError();
  if (showProgress) std::fprintf(stderr, "\n");
  // What the service could not serve, and what was wrong with the machines' artefacts (a
  // damaged hive, say), is reported, never dropped silently.
  ReportLogProblems(server, log);
  ReportMachineWarnings(server);
  if (!finished) {
    std::fprintf(stderr, "evtkit: reading %s failed: error %u: %s\n", where.c_str(), readError,
                 SystemMessage(readError).c_str());
    return nullptr;
  }
  return source;
}

}  // namespace evtkit::host
