#pragma once
// The evtkit commands. Each command file registers itself here; main() builds the command
// line from the registered commands.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace evtkit::host {

// Options that every command shares (before the command name).
struct GlobalOptions {
  // --machine DIR: the local machine's folder; `read` takes several and reads each in turn.
  std::vector<std::string> machines;
  std::string servers;  // --servers DIR: the folder of named servers
  std::string timeZone = "UTC";  // --tz ZONE: how times are written (time_writer.h)
  std::string language;  // --language LANG (de-DE): the language of manifest providers' texts
  // --volume N: the volume of a disk image given as the machine (evtkit volumes lists them);
  // 0 when not given (the volume that holds Windows).
  int volume = 0;
};

// Exit codes.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Command {
  std::string name;
  std::string description;
  // Adds the command's options to its subcommand; returns the function that runs it.
  std::function<std::function<int()>(CLI::App& subcommand, const GlobalOptions& global)> setup;
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Commands().push_back(std::move(command)); }
};

}  // namespace evtkit::host
