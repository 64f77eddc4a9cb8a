// Hives and exports damaged at random places: each is read to the end or refused with a
// message, never a crash or an overrun (the suite also runs under ASan).
#include <gtest/gtest.h>

#include <random>

#include "machine/machine.h"
#include "fixtures/registry/registry_fixtures.h"
#include "machine/registry_artefacts.h"

using namespace evtkit::win32;
using namespace registry_test;

namespace {

std::string Mutate(std::string bytes, std::mt19937& random, std::size_t changes, std::size_t from) {
  std::uniform_int_distribution<std::size_t> where(from, bytes.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (std::size_t i = 0; i < changes; ++i) bytes[where(random)] = static_cast<char>(value(random));
  return bytes;
}

void FixChecksum(std::string& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 0x1FC; i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    sum ^= v;
  }
  if (sum == 0) sum = 1;
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  for (int k = 0; k < 4; ++k) bytes[0x1FC + k] = static_cast<char>(sum >> (8 * k));
}

}  // namespace

// A damaged hive is either read, with every problem met named as a warning of that hive, or
// refused as a whole: then one warning names the file and says that its key is left empty,
// and the machine serves no key of it. Both outcomes occur among the damaged copies.
TEST(DamagedArtefacts, HivesDamagedInTheirKeysAndValuesAreReadOrRefused) {
  const std::string good = ReadFile(MachineDir("hive") / "Windows" / "System32" / "config" / "SYSTEM");
  std::mt19937 random(20261222);
  ScratchDir scratch;
  auto file = scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM";
  const std::string hiveWarning = "registry hive " + file.string();
  const std::string refusal = "; HKEY_LOCAL_MACHINE\\SYSTEM is left empty";
  struct Outcomes {
    int read = 0;
    int readWithWarnings = 0;
    int refused = 0;
  };
  auto check = [&](const Machine& machine, Outcomes& outcomes, int round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto& warnings = machine.Warnings();
    const bool refused = !machine.KeyExists("SYSTEM");
    for (const std::string& warning : warnings) {
      // Each names the hive, or (for a hive read) the key of its own that is wrong.
      const bool namesTheHive = warning.rfind(hiveWarning, 0) == 0;
      const bool namesAKey = !refused && warning.rfind("registry: SYSTEM\\", 0) == 0;
      EXPECT_TRUE(namesTheHive || namesAKey) << warning;
    }
    if (refused) {
      ++outcomes.refused;
      ASSERT_FALSE(warnings.empty());
      const std::string& last = warnings.back();
      EXPECT_EQ(last.rfind(hiveWarning, 0), 0u) << last;
      EXPECT_TRUE(last.size() > refusal.size() && last.compare(last.size() - refusal.size(), refusal.size(), refusal) == 0)
          << last;
      EXPECT_TRUE(machine.SubkeyNames("SYSTEM").empty());
      EXPECT_FALSE(machine.QueryText("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"));
    } else {
      ++outcomes.read;
      if (!warnings.empty()) ++outcomes.readWithWarnings;
      for (const std::string& warning : warnings) EXPECT_EQ(warning.find(refusal), std::string::npos) << warning;
    }
  };

  Outcomes pastTheBaseBlock;
  for (int round = 0; round < 200; ++round) {
    // Damage past the base block: the header checks pass and hivex meets broken cells.
    std::string bytes = Mutate(good, random, 1 + round % 8, 4096 + 32);
    if (round % 5 == 0) FixChecksum(bytes);
    WriteFile(file, bytes);
    Machine machine(scratch.Path());
    (void)machine.SubkeyNames("SYSTEM\\CurrentControlSet\\Services\\EventLog");
    (void)machine.QueryText("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName");
    check(machine, pastTheBaseBlock, round);
  }
  EXPECT_GT(pastTheBaseBlock.read, 0);
  EXPECT_GT(pastTheBaseBlock.readWithWarnings, 0);
  EXPECT_GT(pastTheBaseBlock.refused, 0);

  Outcomes anywhere;
  for (int round = 0; round < 100; ++round) {
    std::string bytes = Mutate(good, random, 1 + round % 4, 0);
    FixChecksum(bytes);
    WriteFile(file, bytes);
    Machine machine(scratch.Path());
    (void)machine.SubkeyNames("SYSTEM");
    check(machine, anywhere, round);
  }
  EXPECT_GT(anywhere.read, 0);
  EXPECT_GT(anywhere.refused, 0);

  // The undamaged hive is read without a warning, which the damaged copies are measured by.
  WriteFile(file, good);
  Machine undamaged(scratch.Path());
  EXPECT_TRUE(undamaged.Warnings().empty());
  EXPECT_TRUE(undamaged.KeyExists("SYSTEM"));
  EXPECT_FALSE(undamaged.SubkeyNames("SYSTEM\\CurrentControlSet\\Services\\EventLog").empty());
}

TEST(DamagedArtefacts, ExportsDamagedAnywhereAreReadLineByLine) {
  std::mt19937 random(4711);
  for (const char* name : {"reg5/WINDOWS/system32/CONFIG/system.reg", "reg4/windows/SYSTEM32/config/SYSTEM.reg",
                           "utf8/Windows/System32/Config/SYSTEM.REG"}) {
    const std::string good = ReadFile(MachineDir("") / name);
    for (int round = 0; round < 100; ++round) {
      std::string bytes = Mutate(good, random, 1 + round % 16, 0);
      if (round % 7 == 0) bytes.resize(bytes.size() * round / 100);
      RegistryTree tree;
      RegFileLoad load = ApplyRegFileBytes(bytes, name, 1252, tree, tree.Root());
      if (!load.ok) {
        EXPECT_FALSE(load.error.empty());
      }
    }
  }
}
