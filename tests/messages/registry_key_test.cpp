#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "messages/registry_key.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/registry.h"
#include "fixtures/registry/registry_fixtures.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::ElementsAre;

namespace {

const char* const kEventLog = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog";

std::vector<std::string> Functions(const std::vector<RegistryCall>& calls) {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.function);
  return names;
}

}  // namespace

class RegistryKey : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    SetLocalMachineFolder(MachineDir(GetParam()));
    baseline = OpenRegistryKeyCount();
  }
  void TearDown() override {
    SetRegistryCallRecorder(nullptr);
    EXPECT_EQ(OpenRegistryKeyCount(), baseline);
    SetLocalMachineFolder({});
  }
  std::vector<RegistryCall> calls;
  std::size_t baseline = 0;
};

TEST_P(RegistryKey, OpensAPathFromItsRootWithOneCreateCall) {
  CRegistryKey key;
  SetRegistryCallRecorder(&calls);
  EXPECT_EQ(key.Open(kEventLog), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "RegCreateKeyA");
  EXPECT_EQ(calls[0].key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(calls[0].name, "SYSTEM\\CurrentControlSet\\Services\\EventLog");
  EXPECT_EQ(key.GetPath(), kEventLog);
  EXPECT_NE(key.GetKey(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(key.Close(), 1);
}

TEST_P(RegistryKey, ARootNameAloneTakesThePredefinedHandleWithoutAPlatformCall) {
  for (const char* path : {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\"}) {
    CRegistryKey key;
    SetRegistryCallRecorder(&calls);
    calls.clear();  // the destructor of the previous round closed its key
    EXPECT_EQ(key.Open(path), 1);
    EXPECT_THAT(calls, ElementsAre());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(key.GetKey()), 0x80000002u);
    EXPECT_EQ(key.GetPath(), path);
    // Its path is not empty, so Close hands the root to RegCloseKey, which succeeds.
    EXPECT_EQ(key.Close(), 1);
    EXPECT_THAT(Functions(calls), ElementsAre("RegCloseKey"));
  }
  CRegistryKey users;
  EXPECT_EQ(users.Open("HKEY_USERS"), 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(users.GetKey()), 0x80000003u);
}

TEST_P(RegistryKey, APathNotBeginningWithHkeyIsASubkeyOfTheKeyHeld) {
  // The key that this test makes would stay in the machine for the rest of the process, where
  // the tests that enumerate HKEY_LOCAL_MACHINE would find it beside the hives: it goes when
  // the test ends, after the key objects below have closed their handles.
  struct RemoveTheKeyMade {
    ~RemoveTheKeyMade() {
      RegistryTree& tree = LocalMachine().Registry();
      tree.RemoveSubkey(tree.Root(), "hkey_local_machine");
    }
  } removeTheKeyMade;
  CRegistryKey key;
  ASSERT_EQ(key.Open("HKEY_LOCAL_MACHINE"), 1);
  // A root name in lower case is no root name: the whole text is a subkey of the key held,
  // which RegCreateKeyA makes (in memory) below HKEY_LOCAL_MACHINE.
  SetRegistryCallRecorder(&calls);
  EXPECT_EQ(key.Open("hkey_local_machine\\SYSTEM"), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "RegCreateKeyA");
  EXPECT_EQ(calls[0].key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(calls[0].name, "hkey_local_machine\\SYSTEM");
  SetRegistryCallRecorder(nullptr);
  EXPECT_EQ(key.GetPath(), "HKEY_LOCAL_MACHINEhkey_local_machine\\SYSTEM");  // appended, no separator
  CString name;
  DWORD index = 0;
  EXPECT_EQ(key.EnumSubkey(name, index), 0);  // a new, empty key: not the SYSTEM hive
  EXPECT_TRUE(LocalMachine().KeyExists("HKEY_LOCAL_MACHINE\\hkey_local_machine\\SYSTEM"));
  // A subkey that exists.
  CRegistryKey system;
  ASSERT_EQ(system.Open("HKEY_LOCAL_MACHINE\\SYSTEM"), 1);
  EXPECT_EQ(system.Open("Select"), 1);
  EXPECT_EQ(system.GetPath(), "HKEY_LOCAL_MACHINE\\SYSTEMSelect");
  CString current;
  EXPECT_EQ(system.QueryValue("Current", current, ""), 1);
  EXPECT_EQ(current, "\x02");
}

TEST_P(RegistryKey, EnumeratesThreeSubkeysThenFailsThenStartsAgain) {
  CRegistryKey key;
  ASSERT_EQ(key.Open("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\evtkit-test\\three"), 1);
  CString name;
  DWORD index = 0;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(key.EnumSubkey(name, index), 1);
    names.push_back(name.str());
  }
  EXPECT_THAT(names, ElementsAre("A", "b", "c"));
  EXPECT_EQ(index, 3u);
  name = "unchanged";
  EXPECT_EQ(key.EnumSubkey(name, index), 0);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(key.EnumSubkey(name, index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(name, "");
  EXPECT_EQ(key.EnumSubkey(name, index), 1);
  EXPECT_EQ(name, "A");
}

TEST_P(RegistryKey, EnumeratesTheEventLogsInWindowsOrder) {
  CRegistryKey eventLog;
  ASSERT_EQ(eventLog.Open(kEventLog), 1);
  std::vector<std::string> logs;
  CString name;
  for (DWORD index = 0; eventLog.EnumSubkey(name, index);) logs.push_back(name.str());
  EXPECT_THAT(logs, ElementsAre("Application", "Security", "System"));
  CRegistryKey application;
  ASSERT_EQ(application.Open(CString(kEventLog) + "\\" + "Application"), 1);
  std::vector<std::string> sources;
  for (DWORD index = 0; application.EnumSubkey(name, index);) sources.push_back(name.str());
  EXPECT_THAT(sources, ElementsAre("Alpha", "beta", "Gamma", "zeta"));
}

TEST_P(RegistryKey, QueriesValuesOfTheKeyOrOfASubkeyAsText) {
  CRegistryKey application;
  ASSERT_EQ(application.Open(CString(kEventLog) + "\\Application"), 1);
  CString value = "unchanged";
  SetRegistryCallRecorder(&calls);
  EXPECT_EQ(application.QueryValue("EventMessageFile", value, "GAMMA"), 1);
  EXPECT_EQ(value, "%SystemRoot%\\System32\\gamma.dll");  // references stay unexpanded
  EXPECT_THAT(Functions(calls), ElementsAre("RegOpenKeyExA", "RegQueryValueExA", "RegQueryValueExA", "RegCloseKey"));
  SetRegistryCallRecorder(nullptr);
  // The key's own value (empty subkey).
  EXPECT_EQ(application.QueryValue("File", value, ""), 1);
  EXPECT_EQ(value, "%SystemRoot%\\system32\\config\\AppEvent.Evt");
  // Absent value, absent subkey: 0, the text unchanged; the subkey is closed again either way.
  value = "unchanged";
  EXPECT_EQ(application.QueryValue("ParameterMessageFile", value, "Alpha"), 0);
  EXPECT_EQ(application.QueryValue("EventMessageFile", value, "NoSuchSource"), 0);
  EXPECT_EQ(value, "unchanged");
  // Other types come back as their bytes up to the first NUL.
  CRegistryKey test;
  ASSERT_EQ(test.Open("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\evtkit-test"), 1);
  EXPECT_EQ(test.QueryValue("Number", value, ""), 1);
  EXPECT_EQ(value, "\xEF\xBE\xAD\xDE");
  EXPECT_EQ(test.QueryValue("Multi", value, ""), 1);
  EXPECT_EQ(value, "one");
  EXPECT_EQ(test.QueryValue("Umlaut", value, ""), 1);
  EXPECT_EQ(value, "\xC4pfel");
  EXPECT_EQ(test.QueryValue("Outside", value, ""), 1);
  EXPECT_EQ(value, "?mega ??");
  EXPECT_EQ(test.QueryValue("Empty", value, ""), 1);
  EXPECT_EQ(value, "");
}

TEST_P(RegistryKey, CloseOnANeverOpenedObjectMakesNoPlatformCall) {
  SetRegistryCallRecorder(&calls);
  {
    CRegistryKey key;
    EXPECT_EQ(key.GetKey(), nullptr);
    EXPECT_EQ(key.GetPath(), "");
    EXPECT_EQ(key.Close(), 1);
  }
  EXPECT_THAT(calls, ElementsAre());
}

TEST_P(RegistryKey, AFailedOpenLeavesTheObjectUsableForClose) {
  CRegistryKey key;
  EXPECT_EQ(key.Open("HKEY_LOCAL_MACHINE\\SYSTEM\\\\Broken"), 0);
  EXPECT_EQ(key.GetKey(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(key.GetPath(), "HKEY_LOCAL_MACHINE\\SYSTEM\\\\Broken");
  EXPECT_EQ(key.Close(), 1);
  CRegistryKey never;
  EXPECT_EQ(never.Open("Software"), 0);  // no key held: the platform refuses the null handle
  EXPECT_EQ(never.Close(), 0);
}

TEST_P(RegistryKey, OpeningAgainReleasesTheKeyHeldBefore) {
  CRegistryKey key;
  ASSERT_EQ(key.Open(kEventLog), 1);
  std::size_t held = OpenRegistryKeyCount();
  ASSERT_EQ(key.Open("\\Application"), 0);  // "EventLog\Application" needs no separator: bad path
  ASSERT_EQ(key.Open("HKEY_LOCAL_MACHINE\\SYSTEM\\Select"), 1);
  EXPECT_EQ(OpenRegistryKeyCount(), held);
}

TEST_P(RegistryKey, TheDestructorClosesTheKey) {
  std::size_t before = OpenRegistryKeyCount();
  {
    CRegistryKey key;
    ASSERT_EQ(key.Open(kEventLog), 1);
    EXPECT_EQ(OpenRegistryKeyCount(), before + 1);
  }
  EXPECT_EQ(OpenRegistryKeyCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Machines, RegistryKey, ::testing::Values("hive", "reg4"));
