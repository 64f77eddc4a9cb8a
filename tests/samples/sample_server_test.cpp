// The bundled sample server HISTSRV01 (Windows Server 2008 R2): read by its server name from
// the sample workstation, and as a local machine of its own; its .evtx log as evtxexport reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/command_runner.h"

namespace {

using evtkit::testing::RunEvtkit;

const std::string kServers = EVTKIT_SAMPLE_SERVERS_DIR;
const std::string kServer = kServers + "/HISTSRV01";
const char* const kFallback = "Sorry - cannot translate this";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

// Messages render from the local machine's registry and modules, whatever server the log
// came from: the workstation knows the classic texts, not the service-installed event (7045)
// that its Windows generation never writes.
TEST(SampleServer, IsReadByItsServerNameWithTheLocalMachinesTexts) {
  auto run = RunEvtkit("--machine '" EVTKIT_SAMPLE_MACHINE_DIR "' --servers '" + kServers + "' read --server HISTSRV01 System");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Count(run.out, "computer HISTSRV01.lindenau.local"), 8u) << run.out;
  EXPECT_EQ(run.out.find("#18220 "), 0u) << run.out;
  EXPECT_NE(run.out.find("#18227 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The system has now been running for 62 seconds."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("The OPC Enum Bridge service now starts by demand start instead of auto start."),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Count(run.out, kFallback), 1u) << run.out;
}

TEST(SampleServer, AsTheLocalMachineRendersFromItsLanguageFiles) {
  for (const char* log : {"System", "Application"}) {
    auto run = RunEvtkit("--machine '" + kServer + "' read " + log);
    ASSERT_EQ(run.exitCode, 0) << log << ": " << run.err;
    EXPECT_EQ(run.out.find(kFallback), std::string::npos) << run.out;
  }
  auto run = RunEvtkit("--machine '" + kServer + "' read System");
  EXPECT_NE(run.out.find("The Event log service was started."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Service Name:  Lindenau Historian Replication"), std::string::npos) << run.out;
  // The parameter text of %%1053 comes from en-US\kernel32.dll.mui.
  EXPECT_NE(run.out.find("The service did not answer the start or control request in time."), std::string::npos)
      << run.out;
}

TEST(SampleServer, EvtxexportReadsTheSameRecords) {
  const std::string file = kServer + "/Windows/System32/winevt/Logs/System.evtx";
  FILE* pipe = popen(("evtxexport '" + file + "' 2>/dev/null").c_str(), "r");
  if (!pipe) GTEST_SKIP() << "evtxexport is missing";
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  if (pclose(pipe) != 0) GTEST_SKIP() << "evtxexport is missing";
  EXPECT_EQ(Count(out, "Event number"), 8u);
  for (int number = 18220; number <= 18227; ++number)
    EXPECT_NE(out.find("Event number\t\t\t: " + std::to_string(number)), std::string::npos) << number;
  EXPECT_NE(out.find("Lindenau Historian Replication"), std::string::npos);
}
