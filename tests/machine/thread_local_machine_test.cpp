// A thread's own local machine: while its scope lasts the thread sees its machine, the other
// threads theirs, and the process's local machine stays as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "machine/machine.h"

namespace fs = std::filesystem;

TEST(ThreadLocalMachine, EachThreadSeesItsOwnAndScopesNest) {
  const evtkit::test::TempFolder folder("threads");
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  evtkit::win32::Machine& a = evtkit::win32::MachineOfFolder(folder / "a");
  evtkit::win32::Machine& b = evtkit::win32::MachineOfFolder(folder / "b");
  EXPECT_EQ(&evtkit::win32::MachineOfFolder(folder / "a"), &a) << "made once per folder";
  evtkit::win32::Machine& process = evtkit::win32::LocalMachine();

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      evtkit::win32::Machine& mine = i % 2 ? a : b;
      const evtkit::win32::ThreadLocalMachine scope(mine);
      for (int n = 0; n < 10000; ++n)
        if (&evtkit::win32::LocalMachine() != &mine) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(&evtkit::win32::LocalMachine(), &process);

  {
    const evtkit::win32::ThreadLocalMachine outer(a);
    EXPECT_EQ(&evtkit::win32::LocalMachine(), &a);
    {
      const evtkit::win32::ThreadLocalMachine inner(b);
      EXPECT_EQ(&evtkit::win32::LocalMachine(), &b);
    }
    EXPECT_EQ(&evtkit::win32::LocalMachine(), &a);
  }
  EXPECT_EQ(&evtkit::win32::LocalMachine(), &process);
  EXPECT_TRUE(evtkit::win32::MachineOfFolder({}).Folder().empty()) << "the machine without files";
}
