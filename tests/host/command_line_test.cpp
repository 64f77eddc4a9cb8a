// The evtkit command line follows the usual conventions: --help and COMMAND --help print a
// usage line, the options and the exit codes; --version prints the version; wrong usage exits
// with 2 and says why on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_runner.h"

using evtkit::testing::RunEvtkit;

namespace {

// The command names that --help lists under "Subcommands:".
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  const std::size_t heading = help.find("Subcommands:\n");
  if (heading == std::string::npos) return names;
  std::istringstream lines(help.substr(heading + 13));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) break;
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(CommandLine, HelpShowsUsageOptionsCommandsAndExitCodes) {
  auto run = RunEvtkit("--help");
  ASSERT_EQ(run.exitCode, 0);
  for (const char* part : {"Usage: evtkit [OPTIONS]", "Options:", "--help", "--version", "--machine", "--servers",
                           "Subcommands:", "Exit codes: 0 success, 1 the operation failed, 2 wrong usage."})
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  const auto commands = ListedCommands(run.out);
  for (const char* command : {"read", "translate", "functions"})
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
}

TEST(CommandLine, EveryCommandHasItsOwnHelp) {
  const auto commands = ListedCommands(RunEvtkit("--help").out);
  ASSERT_GE(commands.size(), 3u);
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    auto run = RunEvtkit(command + " --help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: evtkit " + command), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Exit codes: 0 "), std::string::npos) << run.out;
    EXPECT_TRUE(run.err.empty()) << run.err;
  }
}

TEST(CommandLine, VersionIsTheProjectVersion) {
  auto run = RunEvtkit("--version");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "evtkit " EVTKIT_VERSION "\n");
}

TEST(CommandLine, WrongUsageExitsWithTwoAndSaysWhy) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  for (const auto& c : {Case{"frobnicate", "frobnicate"}, Case{"read", "LOG is required"},
                        Case{"read System --format xml", "xml"}, Case{"--no-such-option", "--no-such-option"}}) {
    SCOPED_TRACE(c.arguments);
    auto run = RunEvtkit(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}
