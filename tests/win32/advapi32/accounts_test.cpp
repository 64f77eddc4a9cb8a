// Account names of security identifiers: the well-known ones, a machine's own accounts from
// its SAM hive, or from its profile list when it has no SAM hive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "eventlog_machine.h"
#include "win32/advapi32/accounts.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/sid_text.h"

using namespace evtkit::win32;
using namespace evt_test;

namespace {

const char* const kMachineDomain = "S-1-5-21-1004336348-1177238915-682003330";
const char* const kServerDomain = "S-1-5-21-111-222-333";
const char* const kCorporateDomain = "S-1-5-21-900-800-700";

std::string ProfileKey(const std::string& sid, const std::string& profilePath) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid + "]\r\n"
         "\"ProfileImagePath\"=" + ExpandSz(profilePath) + "\r\n\r\n";
}

struct Lookup {
  BOOL ok;
  DWORD error;
  std::string name;
  std::string domain;
  SID_NAME_USE use;
};

Lookup LookUp(const char* system, const std::string& sidText) {
  auto sid = SidFromText(sidText);
  EXPECT_TRUE(sid) << sidText;
  char name[64] = "", domain[64] = "";
  DWORD nameSize = sizeof name, domainSize = sizeof domain;
  SID_NAME_USE use = SidTypeInvalid;
  SetLastError(0);
  const BOOL ok = LookupAccountSidA(system, sid->data(), name, &nameSize, domain, &domainSize, &use);
  const DWORD error = GetLastError();
  if (ok) {
    EXPECT_EQ(nameSize, std::strlen(name));
    EXPECT_EQ(domainSize, std::strlen(domain));
  }
  return Lookup{ok, error, name, domain, use};
}

class AccountsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = TestFolder("accounts-machines");
    const auto& root = root_;
    const auto local = root / "local";
    WriteText(ConfigFolder(local) / "SYSTEM.reg", SystemExport("PLANT-HMI-01", ""));
    // The SAM hive, made in the build from fixtures/sam.reg.
    std::filesystem::copy_file(std::filesystem::path(EVT_FIXTURES_DIR) / "SAM", ConfigFolder(local) / "SAM");
    WriteText(ConfigFolder(local) / "SOFTWARE.reg",
              RegExport(ProfileKey(std::string(kMachineDomain) + "-1001", "C:\\Documents and Settings\\operator") +
                        ProfileKey(std::string(kCorporateDomain) + "-4242", "C:\\Documents and Settings\\jdoe.CORP")));

    // A server without a SAM hive: its profiles name its accounts.
    const auto server = root / "servers" / "SCADA-02";
    WriteText(ConfigFolder(server) / "SYSTEM.reg", SystemExport("SCADA-02", ""));
    WriteText(ConfigFolder(server) / "SOFTWARE.reg",
              RegExport(ProfileKey("S-1-5-18", "%systemroot%\\system32\\config\\systemprofile") +
                        ProfileKey(std::string(kServerDomain) + "-500", "C:\\Users\\Administrator") +
                        ProfileKey(std::string(kServerDomain) + "-1003", "C:\\Users\\historian\\") +
                        ProfileKey(std::string(kCorporateDomain) + "-4242", "C:\\Users\\jdoe")));
    SetLocalMachineFolder(local);
    SetServersFolder(root / "servers");
  }
  static inline std::filesystem::path root_;
};

}  // namespace

TEST_F(AccountsTest, NamesTheWellKnownIdentifiers) {
  struct Case {
    const char* sid;
    const char* name;
    const char* domain;
    SID_NAME_USE use;
  };
  const Case cases[] = {
      {"S-1-5-18", "SYSTEM", "NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-5-7", "ANONYMOUS LOGON", "NT AUTHORITY", SidTypeWellKnownGroup},
      {"S-1-1-0", "Everyone", "", SidTypeWellKnownGroup},
      {"S-1-3-0", "CREATOR OWNER", "", SidTypeWellKnownGroup},
      {"S-1-5-32", "BUILTIN", "BUILTIN", SidTypeDomain},
      {"S-1-5-32-545", "Users", "BUILTIN", SidTypeAlias},
      {"S-1-5-32-544", "Administratoren", "BUILTIN", SidTypeAlias},  // as this machine's SAM names it
      {"S-1-16-12288", "High Mandatory Level", "Mandatory Label", SidTypeLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    const auto result = LookUp(nullptr, c.sid);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.name, c.name);
    EXPECT_EQ(result.domain, c.domain);
    EXPECT_EQ(result.use, c.use);
  }
  // A machine without a SAM hive keeps the standard name.
  EXPECT_EQ(LookUp("SCADA-02", "S-1-5-32-544").name, "Administrators");
}

TEST_F(AccountsTest, NamesTheMachinesOwnAccountsFromItsSamHive) {
  ASSERT_TRUE(LocalMachine().Warnings().empty()) << LocalMachine().Warnings().front();
  const std::string domain = kMachineDomain;
  struct Case {
    std::string sid;
    const char* name;
    SID_NAME_USE use;
  };
  const Case cases[] = {
      {domain + "-500", "Administrator", SidTypeUser},
      {domain + "-1001", "operator", SidTypeUser},
      {domain + "-513", "None", SidTypeGroup},
      {domain + "-1005", "Plant Engineers", SidTypeAlias},
      {domain, "PLANT-HMI-01", SidTypeDomain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    const auto result = LookUp(nullptr, c.sid);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.name, c.name);
    EXPECT_EQ(result.domain, "PLANT-HMI-01");
    EXPECT_EQ(result.use, c.use);
  }
  // An account that the SAM hive does not hold is unknown, even if a profile is left.
  EXPECT_EQ(LookUp(nullptr, domain + "-1002").error, ERROR_NONE_MAPPED);
  // A domain account that logged on here is named from its profile; its domain is not known here.
  const auto roaming = LookUp(nullptr, std::string(kCorporateDomain) + "-4242");
  ASSERT_TRUE(roaming.ok);
  EXPECT_EQ(roaming.name, "jdoe.CORP");
  EXPECT_EQ(roaming.domain, "");
}

TEST_F(AccountsTest, NamesAccountsFromTheProfileListWithoutASamHive) {
  const std::string domain = kServerDomain;
  auto administrator = LookUp("\\\\SCADA-02", domain + "-500");
  ASSERT_TRUE(administrator.ok) << administrator.error;
  EXPECT_EQ(administrator.name, "Administrator");
  EXPECT_EQ(administrator.domain, "SCADA-02");  // the profiles' common domain is the machine's
  auto historian = LookUp("SCADA-02", domain + "-1003");
  ASSERT_TRUE(historian.ok);
  EXPECT_EQ(historian.name, "historian");
  EXPECT_EQ(LookUp("SCADA-02", domain + "-1004").error, ERROR_NONE_MAPPED);
  // The local machine does not know the server's accounts.
  EXPECT_EQ(LookUp(nullptr, domain + "-1003").error, ERROR_NONE_MAPPED);
}

TEST_F(AccountsTest, ReportsSizesErrorsAndUnknownIdentifiers) {
  auto sid = *SidFromText("S-1-5-19");  // LOCAL SERVICE, NT AUTHORITY
  char name[32], domain[32];
  SID_NAME_USE use;
  DWORD nameSize = 13, domainSize = 12;  // each without room for its terminator
  EXPECT_FALSE(LookupAccountSidA(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(nameSize, 14u);
  EXPECT_EQ(domainSize, 13u);
  EXPECT_TRUE(LookupAccountSidA(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use));
  EXPECT_STREQ(name, "LOCAL SERVICE");
  EXPECT_STREQ(domain, "NT AUTHORITY");

  EXPECT_EQ(LookUp(nullptr, "S-1-5-21-1-2-3-1000").error, ERROR_NONE_MAPPED);
  EXPECT_EQ(LookUp(nullptr, "S-1-22-1-0").error, ERROR_NONE_MAPPED);
  EXPECT_EQ(LookUp("NoServerDefined", "S-1-5-18").error, RPC_S_SERVER_UNAVAILABLE);
  std::uint8_t invalid[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  nameSize = domainSize = 32;
  EXPECT_FALSE(LookupAccountSidA(nullptr, invalid, name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
}

TEST(SidText, ConvertsBetweenTextAndBinary) {
  for (const char* text : {"S-1-5-18", "S-1-0-0", "S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-16-12288"}) {
    auto sid = SidFromText(text);
    ASSERT_TRUE(sid) << text;
    EXPECT_EQ(SidToText(sid->data(), sid->size()), text);
  }
  for (const char* bad : {"", "S-1", "S-2-5-18", "S-1-5-", "X-1-5-18", "S-1-5-18x", "S-1-5-4294967296",
                          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"})
    EXPECT_FALSE(SidFromText(bad)) << bad;
  const std::uint8_t truncated[] = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  EXPECT_EQ(SidToText(truncated, sizeof truncated), "");
}

// Answers are kept per machine and SID until the registry changes: an account added to the
// SAM hive or to the profile list, or a profile renamed, is seen by the next lookup, and the
// same SID on another machine gets that machine's answer.
TEST_F(AccountsTest, SeesRegistryChangesAndOtherMachinesAtTheNextLookup) {
  const std::string newcomer = std::string(kCorporateDomain) + "-5151";
  const std::string technician = std::string(kMachineDomain) + "-1010";
  const std::string profile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + newcomer;
  // The machine is kept for the life of the process: the keys made here go when the test ends,
  // so that the test finds the machine as it was when it runs again (--gtest_repeat).
  struct RemoveTheKeysMade {
    const std::string& newcomer;
    ~RemoveTheKeysMade() {
      RegistryTree& tree = LocalMachine().Registry();
      if (auto* profiles = tree.FindKey(tree.Root(), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"))
        tree.RemoveSubkey(*profiles, newcomer);
      if (auto* names = tree.FindKey(tree.Root(), "SAM\\SAM\\Domains\\Account\\Users\\Names"))
        tree.RemoveSubkey(*names, "technician");
    }
  } removeTheKeysMade{newcomer};
  auto setProfile = [&](const char* path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, profile.c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path),
                             DWORD(std::strlen(path) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  };
  auto addSamUser = [&](const char* name, DWORD rid) {
    HKEY key = nullptr;
    const std::string path = std::string("SAM\\SAM\\Domains\\Account\\Users\\Names\\") + name;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "", 0, rid, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* system;
    std::string sid;
    const char* name;  // null: not mapped
  };
  const Step steps[] = {
      {"a domain account without a profile", [] {}, nullptr, newcomer, nullptr},
      {"its profile added", [&] { setProfile("C:\\Users\\newcomer"); }, nullptr, newcomer, "newcomer"},
      {"its profile renamed", [&] { setProfile("C:\\Users\\renamed"); }, nullptr, newcomer, "renamed"},
      {"a RID the SAM hive does not hold", [] {}, nullptr, technician, nullptr},
      {"that account added to the SAM hive", [&] { addSamUser("technician", 1010); }, nullptr, technician,
       "technician"},
      {"a server's account on the local machine", [] {}, nullptr, std::string(kServerDomain) + "-500", nullptr},
      {"the same SID on the server", [] {}, "SCADA-02", std::string(kServerDomain) + "-500", "Administrator"},
      {"and again on the local machine", [] {}, nullptr, std::string(kServerDomain) + "-500", nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int again = 0; again < 2; ++again) {  // the second answer comes from what was kept
      const auto result = LookUp(step.system, step.sid);
      if (step.name) {
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.name, step.name);
      } else {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, ERROR_NONE_MAPPED);
      }
    }
  }
}
