#include "host/log_reading.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "messages/message_languages.h"
#include "win32/advapi32/eventlog.h"
#include "win32/error_text.h"
#include "win32/kernel32/last_error.h"
#include "win32/kernel32/locale_names.h"
#include "machine/image/image_file_system.h"
#include "machine/machine.h"
#include "sources/evt_read_notify.h"
#include "host/terminal_text.h"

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
      TerminalPrintf(stderr, "evtkit: warning: %s: offset %llu: record skipped: %s\n", skipped.file.c_str(),
                   static_cast<unsigned long long>(skipped.offset), skipped.reason.c_str());
    for (const auto& warning : problems.warnings) TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
  }
  CloseEventLog(handle);
}


// What a path that should name a machine folder names instead; empty when it is a folder.
std::string NotAFolder(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  switch (status.type()) {
    case std::filesystem::file_type::directory: return {};
    case std::filesystem::file_type::not_found:
      return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))
                 ? "a symbolic link to nothing, not a folder"
                 : "does not exist";
    case std::filesystem::file_type::regular: return "is a file, not a folder";
    case std::filesystem::file_type::character: return "is a character device, not a folder";
    case std::filesystem::file_type::block: return "is a block device, not a folder";
    case std::filesystem::file_type::fifo: return "is a pipe, not a folder";
    case std::filesystem::file_type::socket: return "is a socket, not a folder";
    default: return "cannot be examined: " + error.message();
  }
}

}  // namespace

bool ApplyMachineOptions(const GlobalOptions& global, bool severalMachines) {
  if (global.machines.size() > 1 && !severalMachines) {
    TerminalPrintf(stderr, "evtkit: --machine given %zu times: only read reads several machines\n",
                 global.machines.size());
    return false;
  }
  // The platform reads a folder that is not there as an empty machine, which would report
  // "no such log"; the person who named it learns what is wrong with the name instead.
  const char* environment = std::getenv("EVTKIT_MACHINE");
  std::vector<std::pair<const char*, std::string>> named;
  for (const auto& machine : global.machines) named.emplace_back("--machine ", machine);
  if (global.machines.empty() && environment) named.emplace_back("EVTKIT_MACHINE=", environment);
  named.emplace_back("--servers ", global.servers);
  evtkit::win32::image::SetImageVolume(global.volume > 0 ? std::optional<int>(global.volume) : std::nullopt);
  bool imageNamed = false;
  for (const auto& [option, folder] : named) {
    if (folder.empty()) continue;
    // A disk image (a regular file or a block device) is a machine too: its Windows volume.
    if (std::strcmp(option, "--servers ") != 0 && evtkit::win32::image::IsImageFile(folder)) {
      std::string problem;
      if (!evtkit::win32::image::OpenImageFileSystem(folder, evtkit::win32::image::ImageVolumeChoice(), &problem)) {
        std::fprintf(stderr, "evtkit: %s%s: %s\n", option, folder.c_str(), problem.c_str());
        return false;
      }
      imageNamed = true;
      continue;
    }
    if (const std::string what = NotAFolder(folder); !what.empty()) {
      TerminalPrintf(stderr, "evtkit: %s%s: %s\n", option, folder.c_str(), what.c_str());
      return false;
    }
  }
  if (global.volume > 0 && !imageNamed && global.servers.empty()) {
    std::fprintf(stderr, "evtkit: --volume %d: no disk image is named (--machine IMAGE, EVTKIT_MACHINE, --servers)\n",
                 global.volume);
    return false;
  }
  if (!global.machines.empty()) evtkit::win32::SetLocalMachineFolder(global.machines.front());
  if (!global.servers.empty()) evtkit::win32::SetServersFolder(global.servers);
  if (!global.language.empty())
    evtkit::messages::SetMessageLanguage(evtkit::win32::LanguageOfLocaleName(global.language));
  return true;
}

std::string ErrorText(DWORD code) { return evtkit::win32::ErrorText(code); }

std::unique_ptr<TimeWriter> ChooseTimeWriter(const GlobalOptions& global, const std::string& server) {
  DWORD error = 0;
  const evtkit::win32::Machine* machine = &evtkit::win32::LocalMachine();
  if (!server.empty())
    if (auto* named = evtkit::win32::FindServerMachine(server.c_str(), &error)) machine = named;
  std::string problem;
  std::vector<std::string> warnings;
  auto writer = MakeTimeWriter(global.timeZone, *machine, problem, warnings);
  if (!writer) TerminalPrintf(stderr, "evtkit: %s\n", problem.c_str());
  for (const auto& warning : warnings) TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
  return writer;
}

void ReportMachineWarnings(const std::string& server) {
  std::vector<evtkit::win32::Machine*> machines{&evtkit::win32::LocalMachine()};
  DWORD error = 0;
  if (auto* named = evtkit::win32::FindServerMachine(server.c_str(), &error); named && named != machines[0])
    machines.push_back(named);
  for (auto* machine : machines)
    for (const auto& warning : machine->Warnings()) TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
}

int FinishOutput(std::FILE* out) {
  errno = 0;
  const bool flushed = std::fflush(out) == 0;
  const int lost = errno;
  if (flushed && !std::ferror(out)) return kExitSuccess;
  TerminalPrintf(stderr, "evtkit: cannot write the output%s%s\n", lost ? ": " : "", lost ? std::strerror(lost) : "");
  return kExitFailure;
}

std::unique_ptr<CEvtSrc> ReadWholeLog(const std::string& server, const std::string& log) {
  auto source = std::make_unique<CEvtSrc>(CString(server.c_str()), CString(log.c_str()));
  std::string where = "log \"" + log + "\"" + (server.empty() ? std::string() : " of server \"" + server + "\"");
  DWORD error = source->OpenLog();
  if (error != 0) {
    std::string detail = evtkit::win32::LastEventLogOpenFailure();
    TerminalPrintf(stderr, "evtkit: cannot open %s: %s%s%s\n", where.c_str(), ErrorText(error).c_str(),
                 detail.empty() ? "" : " - ", detail.c_str());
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
    TerminalPrintf(stderr, "evtkit: reading %s failed: %s\n", where.c_str(), ErrorText(readError).c_str());
    return nullptr;
  }
  return source;
}

}  // namespace evtkit::host
