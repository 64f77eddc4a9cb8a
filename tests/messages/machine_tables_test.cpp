// Each machine renders with its own log key table and message modules: a host that switches
// the local machine, or reads several machines in turn, gets each machine's text, and finds a
// machine's tables as it left them when it comes back to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/record_builder.h"
#include "common/temp_folder.h"
#include "machine/machine.h"
#include "messages/log_key_table.h"
#include "messages/message_module_cache.h"
#include "records/evt_struct.h"
#include "win32/advapi32/registry.h"

using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::RecordSpec;
using evtkit::win32::LocalMachine;
using evtkit::win32::MachineGeneration;
using evtkit::win32::SetLocalMachineFolder;

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallback = "Sorry - cannot translate this";
const std::string kFirstText = "First module text about x.\r\n";
const std::string kSecondText = "Second module text about x.\r\n";
const char* const kSecondPath = "%SystemRoot%\\system32\\second.dll";

// A record of a source and event id 100 with the insertion string "x", made now and rendered
// when asked.
class Record {
 public:
  explicit Record(const std::string& source) {
    RecordSpec spec;
    spec.source = source;
    spec.eventId = 100;
    spec.strings = {"x"};
    bytes_ = BuildRecord(spec);
    record_ = std::make_unique<CEvtStruct>(AsRecord(bytes_));
  }
  std::string Text() { return record_->GetTranslation(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<CEvtStruct> record_;
};

std::string Render(const std::string& source) { return Record(source).Text(); }

// Two copies of the messages machine: A as it is; B with the modules first.dll and second.dll
// swapped (the same path text names the other module there) and a log of its own, OnlyOnB.
// The fixture machine goes back to being the local machine at the end.
class MachineTables : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = folder_.Path() / "A";
    b_ = folder_.Path() / "B";
    fs::copy(MESSAGES_MACHINE_DIR, a_, fs::copy_options::recursive);
    fs::copy(MESSAGES_MACHINE_DIR, b_, fs::copy_options::recursive);
    const fs::path system32 = b_ / "WINDOWS" / "system32";
    fs::rename(system32 / "first.dll", system32 / "swap.dll");
    fs::rename(system32 / "second.dll", system32 / "first.dll");
    fs::rename(system32 / "swap.dll", system32 / "second.dll");
    std::ofstream out(system32 / "config" / "SYSTEM.reg", std::ios::binary | std::ios::app);
    out << "\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\OnlyOnB\\OnlyOnB]\r\n"
           "\"EventMessageFile\"=\"%SystemRoot%\\\\system32\\\\first.dll\"\r\n";
  }
  void TearDown() override { SetLocalMachineFolder(MESSAGES_MACHINE_DIR); }

  evtkit::test::TempFolder folder_;
  fs::path a_, b_;
};

// The registry calls that filling a log key table makes, among those recorded.
std::size_t TableFillingCalls(const std::vector<evtkit::win32::RegistryCall>& calls) {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.function == "RegEnumKeyA" || call.function == "RegCreateKeyA";
  }));
}

}  // namespace

TEST_F(MachineTables, EachMachineRendersWithItsOwnAndKeepsThemAcrossSwitches) {
  SetLocalMachineFolder(a_);
  ASSERT_EQ(Render("NoParameters"), kSecondText);
  ASSERT_EQ(Render("Two"), kFirstText);
  LogKeyTable* tableOfA = &LogKeys();
  EXPECT_EQ(tableOfA->GetSize(), 2);
  HMODULE secondOfA = nullptr;
  ASSERT_TRUE(MessageModules().Lookup(kSecondPath, secondOfA));
  // Made while A is the local machine, rendered once B is: a record renders on the machine
  // that is local when it is rendered, whose table is filled then.
  Record madeOnA("NoParameters");

  SetLocalMachineFolder(b_);
  EXPECT_EQ(madeOnA.Text(), kFirstText) << "B's second.dll is the first module";
  const struct {
    const char* what;
    const char* source;
    std::string onA, onB;
  } cases[] = {
      {"the same path text, another module", "NoParameters", kSecondText, kFirstText},
      {"the first of two modules", "Two", kFirstText, kSecondText},
      {"a source of B's own log", "OnlyOnB", kFallback, kSecondText},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.source), c.onB) << "on B: " << c.what;
  EXPECT_NE(&LogKeys(), tableOfA);
  EXPECT_EQ(LogKeys().GetSize(), 3);
  HMODULE secondOfB = nullptr;
  ASSERT_TRUE(MessageModules().Lookup(kSecondPath, secondOfB));
  EXPECT_NE(secondOfB, secondOfA);

  // A's modules cannot load any more: A renders with the modules it loaded before.
  fs::remove(a_ / "WINDOWS" / "system32" / "first.dll");
  fs::remove(a_ / "WINDOWS" / "system32" / "second.dll");
  std::vector<evtkit::win32::RegistryCall> calls;
  SetLocalMachineFolder(a_);
  evtkit::win32::SetRegistryCallRecorder(&calls);
  for (const auto& c : cases) EXPECT_EQ(Render(c.source), c.onA) << "on A again: " << c.what;
  evtkit::win32::SetRegistryCallRecorder(nullptr);
  EXPECT_EQ(TableFillingCalls(calls), 0u) << "A's log key table is not filled again";
  EXPECT_EQ(&LogKeys(), tableOfA);
  EXPECT_EQ(LogKeys().GetSize(), 2);
  HMODULE second = nullptr;
  EXPECT_TRUE(MessageModules().Lookup(kSecondPath, second));
  EXPECT_EQ(second, secondOfA);

  SetLocalMachineFolder(b_);
  for (const auto& c : cases) EXPECT_EQ(Render(c.source), c.onB) << "on B again: " << c.what;
}

TEST_F(MachineTables, ARegistryWriteOnOneMachineRemakesThatMachinesPlansAlone) {
  SetLocalMachineFolder(b_);
  ASSERT_EQ(Render("NoParameters"), kFirstText);
  const evtkit::win32::Machine& machineB = LocalMachine();
  SetLocalMachineFolder(a_);
  ASSERT_EQ(Render("NoParameters"), kSecondText);
  const evtkit::win32::Machine& machineA = LocalMachine();

  const std::uint64_t generationOfB = MachineGeneration(machineB);
  HKEY source = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\LogB\\NoParameters", 0,
                          KEY_ALL_ACCESS, &source),
            ERROR_SUCCESS);
  const std::uint64_t generationOfA = MachineGeneration(machineA);
  const std::string first = "%SystemRoot%\\system32\\first.dll";
  ASSERT_EQ(RegSetValueExA(source, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(first.c_str()),
                           static_cast<DWORD>(first.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(source);
  EXPECT_NE(MachineGeneration(machineA), generationOfA);
  EXPECT_EQ(MachineGeneration(machineB), generationOfB);
  for (int record = 0; record < 2; ++record) EXPECT_EQ(Render("NoParameters"), kFirstText) << "A, as written";

  SetLocalMachineFolder(b_);
  for (int record = 0; record < 2; ++record) EXPECT_EQ(Render("NoParameters"), kFirstText) << "B, as registered";
  SetLocalMachineFolder(a_);
  EXPECT_EQ(Render("NoParameters"), kFirstText) << "A, as written";
}
