#include "sources/machine_logs.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>

#include "support/text_case.h"
#include "win32/advapi32/eventlog.h"

namespace evtkit::sources {
namespace {

namespace fs = std::filesystem;
using evtkit::win32::EqualsNoCase;
using evtkit::win32::FoldCase;
using evtkit::win32::Machine;

constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr const char* kChannelsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels";

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A host path in a form that compares equal for the same file however it was reached.
fs::path Comparable(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// A host path made absolute by its names alone: a link in the machine folder stays where it lies.
fs::path Lexical(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::string Backslashed(const fs::path& relative) {
  std::string text = relative.generic_string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The Windows path of a file found in the machine folder, through the system root when it
// lies below it (the system root's folder may be named otherwise than SystemRoot says).
std::string WindowsPathOf(const Machine& machine, const fs::path& file) {
  const fs::path found = Lexical(file);
  if (!machine.SystemRootFolder().empty()) {
    const fs::path root = Lexical(machine.SystemRootFolder());
    if (IsBelow(found, root)) return machine.SystemRootPath() + "\\" + Backslashed(found.lexically_relative(root));
  }
  return std::string(1, machine.SystemDriveLetter()) + ":\\" +
         Backslashed(found.lexically_relative(Lexical(machine.Folder())));
}

std::optional<fs::path> ResolveExisting(const Machine& machine, const std::string& windowsPath) {
  auto resolved = machine.ResolveArtefactPath(machine.ExpandEnvironment(windowsPath));
  if (resolved && IsRegularFile(*resolved)) return resolved;
  return std::nullopt;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && EqualsNoCase(std::string_view(text).substr(text.size() - end.size()), end);
}

}  // namespace

std::string ChannelFileName(const std::string& channel) {
  std::string name;
  for (char ch : channel) {
    if (ch == '/')
      name += "%4";
    else
      name += ch;
  }
  return name + ".evtx";
}

std::vector<MachineLog> FindMachineLogs(const Machine& machine) {
  std::vector<MachineLog> logs;
  std::unordered_map<std::string, std::size_t> classicByName;  // folded name -> index in logs

  // The event-log service finds a classic log's file; the listing shows the file it reads.
  for (const auto& name : machine.SubkeyNames(kEventLogKey)) {
    MachineLog log;
    log.name = name;
    log.windowsFile = machine.QueryText(std::string(kEventLogKey) + "\\" + name, "File").value_or("");
    log.file = evtkit::win32::EventLogFileOf(machine, name);
    if (log.windowsFile.empty() && log.file) log.windowsFile = WindowsPathOf(machine, *log.file);
    classicByName.emplace(FoldCase(name), logs.size());
    logs.push_back(std::move(log));
  }

  const std::string logsFolder = machine.SystemRootPath() + "\\System32\\winevt\\Logs";
  for (const auto& channel : machine.SubkeyNames(kChannelsKey)) {
    if (auto classic = classicByName.find(FoldCase(channel)); classic != classicByName.end()) {
      logs[classic->second].channel = channel;
      continue;
    }
    MachineLog log;
    log.name = channel;
    log.channel = channel;
    log.windowsFile = machine.QueryText(std::string(kChannelsKey) + "\\" + channel, "File").value_or("");
    if (log.windowsFile.empty()) log.windowsFile = "%SystemRoot%\\System32\\winevt\\Logs\\" + ChannelFileName(channel);
    // A channel's name may hold "\" only as a fault of the hive; such a path leads nowhere.
    if (channel.find('\\') == std::string::npos) log.file = ResolveExisting(machine, log.windowsFile);
    logs.push_back(std::move(log));
  }

  std::set<fs::path> listed;
  for (const auto& log : logs)
    if (log.file) listed.insert(Comparable(*log.file));
  std::vector<MachineLog> unnamed;
  // Listed through the machine's files: a link that leads out of the machine is no file of it.
  if (auto folder = machine.ResolveArtefact(logsFolder)) {
    for (const auto& entry : machine.Files().List(*folder)) {
      const std::string& fileName = entry.name;
      if (entry.kind != evtkit::win32::FileKind::File || !EndsWithNoCase(fileName, ".evtx") || fileName.size() == 5)
        continue;
      const auto inFiles = machine.ResolveArtefact(logsFolder + "\\" + fileName);
      const auto file = inFiles ? machine.HostPathOf(*inFiles) : std::nullopt;
      if (!file || listed.count(Comparable(*file))) continue;
      MachineLog log;
      log.name = fileName.substr(0, fileName.size() - 5);
      log.windowsFile = logsFolder + "\\" + fileName;
      log.file = *file;
      unnamed.push_back(std::move(log));
    }
  }
  std::sort(unnamed.begin(), unnamed.end(), [](const MachineLog& a, const MachineLog& b) { return a.name < b.name; });
  logs.insert(logs.end(), std::make_move_iterator(unnamed.begin()), std::make_move_iterator(unnamed.end()));
  return logs;
}

}  // namespace evtkit::sources
