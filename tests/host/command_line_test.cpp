// The evtkit command line follows the usual conventions: --help and COMMAND --help print a
// usage line, the options and the exit codes; --version prints the version; wrong usage (no
// command included) exits with 2 and says why on standard error; a failure exits with 1 and says
// what failed, on lines that start with "evtkit: ".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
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
                        Case{"read System --format yaml", "yaml"}, Case{"--no-such-option", "--no-such-option"}}) {
    SCOPED_TRACE(c.arguments);
    auto run = RunEvtkit(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("evtkit: ", 0), 0u) << run.err;
  }
}

TEST(CommandLine, NoCommandPrintsTheUsageAndExitsWithTwo) {
  auto run = RunEvtkit("");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("Usage: evtkit [OPTIONS]"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Subcommands:"), std::string::npos) << run.err;
}

namespace {

std::string SampleMachine() { return std::string("--machine '") + EVTKIT_SAMPLE_MACHINE_DIR + "' "; }

// Every line of an error output starts with the command's name.
void ExpectEveryLineIsEvtkits(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("evtkit: ", 0), 0u) << line;
}

}  // namespace

// Failures say what went wrong in evtkit's own words (never the text of the machine being read:
// the sample machine's system message table says "The system cannot find the file."), and the
// Windows code where one is at hand.
TEST(CommandLine, FailuresSayWhatInEvtkitsWordsAndExitWithOne) {
  const evtkit::test::TempFolder folder("failures");
  const std::string file = (folder / "plain.txt").string();
  std::fclose(std::fopen(file.c_str(), "w"));
  struct Case {
    std::string arguments;
    std::string says;
    std::string machineText;  // what the machine's own table would have said
  };
  for (const auto& c : {
           Case{SampleMachine() + "translate System --function NoSuchFunction",
                "evtkit: translate: no rule module supplies the function \"NoSuchFunction\"", ""},
           Case{SampleMachine() + "read NoSuchLog", "cannot open log \"NoSuchLog\": error 2: not found",
                "The system cannot find the file."},
           Case{SampleMachine() + "read --server ELSEWHERE System", "error 1722: the server is not available",
                "The RPC server is not available."},
           // A file is read as a disk image: an empty one is none.
           Case{"--machine '" + file + "' read System",
                "evtkit: --machine " + file + ": " + file + ": empty file (no disk image)", ""},
           Case{"--machine /dev/null read System", "evtkit: --machine /dev/null: is a character device, not a folder",
                ""},
           Case{"--machine /no/such/folder read System", "evtkit: --machine /no/such/folder: does not exist", ""},
           Case{"--servers '" + file + "' read --server X System", "evtkit: --servers " + file + ": is a file", ""},
           Case{SampleMachine() + "load '" + file + "'", "evtkit: load: " + file, ""},
       }) {
    SCOPED_TRACE(c.arguments);
    auto run = RunEvtkit(c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    if (!c.machineText.empty()) {
      EXPECT_EQ(run.err.find(c.machineText), std::string::npos) << run.err;
    }
    ExpectEveryLineIsEvtkits(run.err);
  }
}

// A name that only the environment gives is checked as --machine is.
TEST(CommandLine, MachineFromTheEnvironmentIsCheckedToo) {
  ASSERT_EQ(setenv("EVTKIT_MACHINE", "/no/such/machine", 1), 0);
  auto missing = RunEvtkit("read System");
  unsetenv("EVTKIT_MACHINE");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "evtkit: EVTKIT_MACHINE=/no/such/machine: does not exist\n");
}

// Output that cannot be written is a failure that is told, for every command that prints.
TEST(CommandLine, UnwritableOutputSaysSoAndExitsWithOne) {
  for (const std::string command : {"read System", "read System --format json", "translate System", "functions"}) {
    SCOPED_TRACE(command);
    auto written = RunEvtkit(SampleMachine() + command);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_FALSE(written.out.empty());
    auto full = RunEvtkit(SampleMachine() + command + " >/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("evtkit: cannot write the output: No space left on device"), std::string::npos)
        << full.err;
    ExpectEveryLineIsEvtkits(full.err);
  }
}
