// The library's shared tables read by several threads at once (run under ThreadSanitizer by
// `make tsan`): sources of one machine read and rendered on many threads give what one thread
// gives, whether the tables start cold (the log key table filled, modules loaded, plans made,
// accounts looked up while the others read) or warm, and threads on different machines keep
// each machine's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "classlib/cprogressctrl.h"
#include "machine/machine.h"
#include "sources/evt_src.h"

namespace {

using evtkit::win32::MachineOfFolder;
using evtkit::win32::ThreadLocalMachine;

struct ReadRecord {
  DWORD number = 0;
  std::string user;
  std::string message;
  bool operator==(const ReadRecord&) const = default;
};

void IgnoreNotify(CObject*) {}

// Reads a log of the calling thread's local machine through the library's source, as one
// host thread does.
std::vector<ReadRecord> ReadWithSource(const char* log) {
  CEvtSrc source("", log);
  std::vector<ReadRecord> records;
  if (source.OpenLog() != 0) return records;
  CProgressCtrl progress;
  if (!source.ReadLog(IgnoreNotify, progress)) return records;
  POSITION position;
  source.GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, position))
    records.push_back({record->GetRecordNumber(), record->GetUserString(), record->GetTranslation()});
  return records;
}

struct MachineLogs {
  std::filesystem::path folder;
  std::vector<const char*> logs;
};

std::vector<MachineLogs> Machines() {
  const std::filesystem::path servers(EVTKIT_SAMPLE_SERVERS_DIR);
  return {{EVTKIT_SAMPLE_MACHINE_DIR, {"System", "Application", "Security"}},
          {servers / "WIN10SRV", {"System", "Application", "Security"}},
          {servers / "HISTSRV01", {"System", "Application"}}};
}

// Every thread reads every log of its machine `rounds` times, starting at a log of its own;
// what each read gives is kept by thread, machine and log.
using Results = std::vector<std::vector<std::vector<std::vector<ReadRecord>>>>;  // [thread][machine][log]
Results ReadOnThreads(const std::vector<MachineLogs>& machines, std::size_t threads, int rounds) {
  Results results(threads, Results::value_type(machines.size()));
  std::vector<std::thread> running;
  for (std::size_t t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      const std::size_t m = t % machines.size();
      ThreadLocalMachine local(MachineOfFolder(machines[m].folder));
      const auto& logs = machines[m].logs;
      results[t][m].resize(logs.size());
      for (int round = 0; round < rounds; ++round)
        for (std::size_t n = 0; n < logs.size(); ++n) {
          const std::size_t l = (n + t) % logs.size();
          results[t][m][l] = ReadWithSource(logs[l]);
        }
    });
  }
  for (auto& thread : running) thread.join();
  return results;
}

TEST(SharedTables, ManyThreadsOnColdAndWarmTablesRenderAsOneThread) {
  const auto machines = Machines();
  // Cold: the first reads of every machine's tables are these.
  const Results cold = ReadOnThreads(machines, 9, 1);
  const Results warm = ReadOnThreads(machines, 9, 2);
  for (std::size_t m = 0; m < machines.size(); ++m) {
    ThreadLocalMachine local(MachineOfFolder(machines[m].folder));
    for (std::size_t l = 0; l < machines[m].logs.size(); ++l) {
      SCOPED_TRACE(machines[m].folder.string() + " " + machines[m].logs[l]);
      const std::vector<ReadRecord> one = ReadWithSource(machines[m].logs[l]);
      ASSERT_FALSE(one.empty());
      for (std::size_t t = 0; t < cold.size(); ++t) {
        if (t % machines.size() != m) continue;
        EXPECT_TRUE(cold[t][m][l] == one) << "thread " << t << ", cold tables";
        EXPECT_TRUE(warm[t][m][l] == one) << "thread " << t << ", warm tables";
      }
    }
  }
}

}  // namespace
