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

// The Windows path of a file found in the machine's files, through the system root when it
// lies below it (the system root's folder may be named otherwise than SystemRoot says).
std::string WindowsPathOf(const Machine& machine, const std::string& inFiles) {
  auto backslashed = [](std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  const std::string& root = machine.SystemRootInFiles();
  if (!root.empty() && inFiles.size() > root.size() && inFiles.compare(0, root.size(), root) == 0 &&
      inFiles[root.size()] == '/')
    return machine.SystemRootPath() + "\\" + backslashed(inFiles.substr(root.size() + 1));
  return std::string(1, machine.SystemDriveLetter()) + ":\\" + backslashed(inFiles);
}

std::optional<std::string> ResolveExisting(const Machine& machine, const std::string& windowsPath) {
  auto resolved = machine.ResolveArtefact(machine.ExpandEnvironment(windowsPath));
  if (resolved && machine.Files().Status(*resolved).kind == evtkit::win32::FileKind::File) return resolved;
  return std::nullopt;
}

// Where a found file lies: its host path when the machine's files have host paths, and how a
// person knows it.
void Place(const Machine& machine, MachineLog& log, std::optional<std::string> inFiles) {
  log.inFiles = std::move(inFiles);
  if (!log.inFiles) return;
  log.file = machine.HostPathOf(*log.inFiles);
  log.displayName = machine.Files().DisplayName(*log.inFiles);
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
    Place(machine, log, evtkit::win32::EventLogFileInFiles(machine, name, nullptr));
    if (log.windowsFile.empty() && log.inFiles) log.windowsFile = WindowsPathOf(machine, *log.inFiles);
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
    if (channel.find('\\') == std::string::npos) Place(machine, log, ResolveExisting(machine, log.windowsFile));
    logs.push_back(std::move(log));
  }

  std::set<std::string> listed;  // resolved paths of the machine's files: one file, one path
  for (const auto& log : logs)
    if (log.inFiles) listed.insert(*log.inFiles);
  std::vector<MachineLog> unnamed;
  // Listed through the machine's files: a link that leads out of the machine is no file of it.
  if (auto folder = machine.ResolveArtefact(logsFolder)) {
    for (const auto& entry : machine.Files().List(*folder)) {
      const std::string& fileName = entry.name;
      if (entry.kind != evtkit::win32::FileKind::File || !EndsWithNoCase(fileName, ".evtx") || fileName.size() == 5)
        continue;
      const auto inFiles = machine.ResolveArtefact(logsFolder + "\\" + fileName);
      if (!inFiles || listed.count(*inFiles)) continue;
      MachineLog log;
      log.name = fileName.substr(0, fileName.size() - 5);
      log.windowsFile = logsFolder + "\\" + fileName;
      Place(machine, log, inFiles);
      unnamed.push_back(std::move(log));
    }
  }
  std::sort(unnamed.begin(), unnamed.end(), [](const MachineLog& a, const MachineLog& b) { return a.name < b.name; });
  logs.insert(logs.end(), std::make_move_iterator(unnamed.begin()), std::make_move_iterator(unnamed.end()));
  return logs;
}

}  // namespace evtkit::sources
