// The first record made on a machine fills the machine's log key table: a memory failure there
// leaves nothing behind (the record's copy included; the sanitizer build finds what leaks), and
// the table is filled whole by the next record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "classlib/cexception.h"
#include "classlib/memory/allocation_failure.h"
#include "common/record_builder.h"
#include "common/temp_folder.h"
#include "machine/machine.h"
#include "messages/log_key_table.h"
#include "records/evt_struct.h"

namespace fs = std::filesystem;

namespace {
// Builds the same record again and again with one allocation after another made to fail, until a
// build gets through, then checks that the table was filled correctly once. The hook counts its
// calls in g_allocations and returns true only when the count reaches g_failAt, so each round
// resets both before installing it. A failed build arrives as a CMemoryException pointer, which
// the test must release with Delete.
int g_failAt = 0;
int g_allocations = 0;
bool FailTheChosenAllocation(std::size_t) { return ++g_allocations == g_failAt; }
}  // namespace

TEST(RecordConstruction, AFailureInTheFirstFillOfTheLogKeyTableLeaksNothing) {
  const fs::path machine = evtkit::test::CurrentTestFolder() / "machine";
  fs::create_directories(machine / "WINDOWS" / "system32" / "config");
  std::ofstream(machine / "WINDOWS" / "system32" / "config" / "SYSTEM.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n"
         "\"Current\"=dword:00000001\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application]\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Security]\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\System]\r\n";
  const fs::path before = evtkit::win32::LocalMachine().Folder();
  evtkit::win32::SetLocalMachineFolder(machine);
  evtkit::testing::RecordSpec spec;
  spec.recordNumber = 5;
  const auto bytes = evtkit::testing::BuildRecord(spec);
  int failures = 0;
  bool made = false;
  // If a build made 7 allocations, rounds 1 to 7 would throw and round 8 would succeed with 7
  // failures counted. The limit of 1000 keeps the loop finite if no build succeeds.
  for (int failAt = 1; failAt < 1000 && !made; ++failAt) {
    g_allocations = 0;
    g_failAt = failAt;
    evtkit::classlib::SetAllocationFailureHook(FailTheChosenAllocation);
    try {
      CEvtStruct record(evtkit::testing::AsRecord(bytes));
      evtkit::classlib::SetAllocationFailureHook(nullptr);
      EXPECT_EQ(record.GetRecordNumber(), 5u);
      made = true;
    } catch (CMemoryException* e) {
      e->Delete();
      ++failures;
    }
    evtkit::classlib::SetAllocationFailureHook(nullptr);
  }
  EXPECT_TRUE(made);
  EXPECT_GT(failures, 1) << "the hook reached the table's fill";
  // Three is the number of keys under EventLog in SYSTEM.reg: Application, Security and System.
  // Entries kept from a failed round would raise the count.
  EXPECT_EQ(LogKeys().GetSize(), 3) << "the table, filled whole once";
  evtkit::win32::SetLocalMachineFolder(before);
}
