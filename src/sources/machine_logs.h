#pragma once
// The logs that a machine holds, as its registry and its folder name them: the logs of the
// EventLog key, the channels of WINEVT\Channels (Vista and later), and the .evtx files in
// System32\winevt\Logs that neither names.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace evtkit::sources {

struct MachineLog {
  // The EventLog key's name of the log, else its channel, else its file's name without ".evtx".
  std::string name;
  // The channel of that name in WINEVT\Channels; empty when the machine names none.
  std::string channel;
  // The file as the machine names it: the File value of the log's key or channel, else where
  // a channel's file lies by default, else the Windows path of the file found; empty when the
  // machine names none and none was found.
  std::string windowsFile;
  // Where the file lies on the host; nullopt when it is missing from the machine folder, and
  // for a machine whose files have no host paths (a disk image's).
  std::optional<std::filesystem::path> file;
  // The file as a path of the machine's files (Machine::Files); nullopt when it is missing.
  std::optional<std::string> inFiles;
  // How a person knows the file (FileSystem::DisplayName: the host path, or the image and the
  // path in it); empty when it is missing.
  std::string displayName;
};

// The classic logs first (in the EventLog key's order), then the channels that are no classic
// log (in their key's order), then the files that neither names (by name).
std::vector<MachineLog> FindMachineLogs(const evtkit::win32::Machine& machine);

// The name of a channel's file below winevt\Logs: "/" written as "%4", ".evtx" appended.
std::string ChannelFileName(const std::string& channel);

}  // namespace evtkit::sources
