// evtkit read on several threads prints byte for byte what it prints on one: every format, the
// orders, seeks and filters, several machines and servers, and the real logs of the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace {

using evtkit::testing::RunEvtkit;

// Keeps a path with spaces together as one argument; the text must not contain a single quote
// itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }
// The trailing space lets these option strings be joined to each other and to the word "read"
// without a separator.
std::string Machine() { return "--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " "; }
std::string Servers() { return "--servers " + Quoted(EVTKIT_SAMPLE_SERVERS_DIR) + " "; }

// Runs `global` read `arguments` with one thread and with several, and expects the same output,
// the same warnings and the same exit code.
void ExpectSameOnThreads(const std::string& global, const std::string& arguments) {
  // Names the command line in each failure below, since many cases run through this one helper.
  SCOPED_TRACE(global + "read " + arguments);
  const auto one = RunEvtkit(global + "read --threads 1 " + arguments);
  // Two empty outputs would compare equal and prove nothing, so a successful run must print
  // something. A run that fails with no output is still compared. The assertion leaves only this
  // helper, so a caller's loop goes on with its next case.
  ASSERT_FALSE(one.out.empty() && one.exitCode == 0) << "nothing read: " << one.err;
  for (const char* threads : {"3", "8"}) {
    const auto several = RunEvtkit(global + "read --threads " + threads + " " + arguments);
    EXPECT_EQ(several.exitCode, one.exitCode) << threads << " threads: " << several.err;
    EXPECT_EQ(several.err, one.err) << threads << " threads";
    // Compared inside EXPECT_TRUE so that a mismatch reports the two sizes instead of dumping both
    // outputs, which can be whole logs.
    EXPECT_TRUE(several.out == one.out) << threads << " threads: output differs (" << several.out.size()
                                        << " bytes against " << one.out.size() << ")";
  }
}

TEST(ReadThreads, SampleMachineEveryFormat) {
  for (const char* format : {"text", "json", "csv", "xml", "ecs", "timesketch"})
    ExpectSameOnThreads(Machine(), std::string("--format ") + format + " System Application Security");
}

TEST(ReadThreads, SampleMachineOrdersSeeksAndFilters) {
  // Each case goes after "read --threads N". The ones with --record, --event-id, --contains,
  // --level or --since select part of the records, and the last puts NoSuchLog between two other
  // names, so whatever is reported about it must also match.
  const std::vector<std::string> cases = {
      "--newest-first --format json System Security",
      "--sort time --format json System Application Security",
      "--sort time --newest-first System Application Security",
      "--record 5-40 --format json System",
      "--record 5-40 --newest-first System",
      "--event-id 7035,7036 --format json System",
      "--contains service --format json System Application",
      "--level error,warning Application System",
      "--since 30d --format json System Application Security",
      "--recovered --format json System Security",
      "System NoSuchLog Application",
  };
  for (const auto& arguments : cases) ExpectSameOnThreads(Machine(), arguments);
}

TEST(ReadThreads, TimeZonesAndLanguages) {
  // The --tz option belongs to the global part, before "read", so it is joined to the machine
  // option and not to the arguments.
  ExpectSameOnThreads(Machine() + "--tz America/New_York ", "--format json System Application");
  ExpectSameOnThreads(Machine() + "--tz machine ", "System Security");
}

TEST(ReadThreads, ServersAndSeveralMachines) {
  const std::string servers = Servers();
  // The global part names the folder of servers, and --server after "read" picks from it; given
  // twice, it reads from two servers in one run.
  ExpectSameOnThreads(servers, "--server WIN10SRV --format json System Application Security");
  ExpectSameOnThreads(servers, "--server WIN10SRV --format xml System Microsoft-Windows-KestrelMon/Operational");
  ExpectSameOnThreads(servers, "--server HISTSRV01 --server WIN10SRV --sort time --format json System Application");
  // An .evtx log's records decoded by the workers, the filters applied there.
  ExpectSameOnThreads(servers, "--server WIN10SRV --event-id 7036 --format json System Security");
  ExpectSameOnThreads(servers, "--server WIN10SRV --contains service --format timesketch System Application");
  const std::string win10 = std::string(EVTKIT_SAMPLE_SERVERS_DIR) + "/WIN10SRV";
  // Two --machine options in one command: the sample machine and the WIN10SRV folder, which is
  // named directly here instead of through --servers.
  ExpectSameOnThreads(Machine() + "--machine " + Quoted(win10) + " ", "--format json System Application");
  ExpectSameOnThreads(Machine() + "--machine " + Quoted(win10) + " ", "--sort time --format ecs System");
}

// The real logs of the samples folder, each as a lone file and on the sample server's machine.
TEST(ReadThreads, RealSampleLogs) {
  const std::filesystem::path folder = std::filesystem::path(EVTKIT_SHARED_SAMPLES_DIR) / "evtx";
  std::error_code error;
  // With the error_code overload an absent folder gives false instead of an exception, so the test
  // is skipped and not failed.
  if (!std::filesystem::is_directory(folder, error)) GTEST_SKIP() << folder << " is absent";
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".evtx") logs.push_back(entry.path().string());
  // Directory iteration has no specified order; sorting makes the cases run in the same order
  // everywhere.
  std::sort(logs.begin(), logs.end());
  // A folder that exists but holds no .evtx file fails here, as the loop below would otherwise
  // pass without comparing anything.
  ASSERT_FALSE(logs.empty());
  const std::string win10 = "--machine " + Quoted(std::string(EVTKIT_SAMPLE_SERVERS_DIR) + "/WIN10SRV") + " ";
  // Four comparisons of three runs each, so every log costs twelve runs of the command.
  for (const auto& log : logs) {
    ExpectSameOnThreads("", "--format json " + Quoted(log));
    ExpectSameOnThreads(win10, "--file --format xml " + Quoted(log));
    ExpectSameOnThreads("", "--recovered --format json " + Quoted(log));
    ExpectSameOnThreads("", "--recovered --newest-first --format json " + Quoted(log));
  }
}

// Leaves --threads out and expects the output of the one-thread run, then expects an explicit
// count of 0 to be refused with exit code 2.
TEST(ReadThreads, DefaultIsEveryCpuWithTheSameOutput) {
  const auto one = RunEvtkit(Machine() + "read --threads 1 --format json System Application");
  const auto every = RunEvtkit(Machine() + "read --format json System Application");
  EXPECT_EQ(every.exitCode, 0) << every.err;
  EXPECT_TRUE(every.out == one.out);
  const auto none = RunEvtkit(Machine() + "read --threads 0 System");
  EXPECT_EQ(none.exitCode, 2) << none.err;
}

}  // namespace
