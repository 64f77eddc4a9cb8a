#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/bytes_file.h"
#include "win32/kernel32/ansi_text.h"
#include "machine/registry_artefacts.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "support/text_case.h"
#include "fixtures/registry/registry_fixtures.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const char* const kTestKey = "SYSTEM\\CurrentControlSet\\Services\\evtkit-test";

std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Every key and value of a registry, in enumeration order; names and text data in the ANSI
// form (what the "A" functions hand out) when ansi is set, else as stored.
void Dump(const RegistryTree& tree, const RegistryKeyNode& key, const std::string& path, bool ansi, std::string& out) {
  out += "[" + (ansi ? AnsiFromUtf8(path, 1252) : path) + "]\n";
  for (const auto& value : RegistryTree::Resolve(&key)->Values()) {
    std::string data(value.value.data.begin(), value.value.data.end());
    DWORD type = value.value.type;
    if (ansi && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
      data = AnsiFromUtf16Bytes(value.value.data.data(), value.value.data.size(), 1252);
    out += (ansi ? AnsiFromUtf8(value.name, 1252) : value.name) + " type " + std::to_string(type) + " = ";
    for (unsigned char c : data) out += std::to_string(c) + ",";
    out += "\n";
  }
  for (std::size_t i = 0; i < tree.SubkeyCount(key); ++i) {
    const RegistryKeyNode* child = tree.SubkeyAt(key, i);
    Dump(tree, *child, path + "\\" + child->Name(), ansi, out);
  }
}

std::string Dump(const Machine& machine, bool ansi) {
  std::string out;
  Dump(machine.Registry(), machine.Registry().Root(), "HKLM", ansi, out);
  return out;
}

}  // namespace

class FixtureMachine : public ::testing::TestWithParam<std::string> {
 protected:
  Machine machine{MachineDir(GetParam())};
};

TEST_P(FixtureMachine, FindsItsSystemRootAndSettings) {
  EXPECT_THAT(machine.Warnings(), ElementsAre());
  EXPECT_TRUE(EqualsNoCase(machine.SystemRootFolder().filename().string(), "Windows"));
  EXPECT_EQ(machine.SystemRootPath(), "C:\\WINDOWS");
  EXPECT_EQ(machine.SystemDriveLetter(), 'C');
  // From ControlSet002, which SYSTEM\Select\Current names, not from ControlSet001.
  EXPECT_EQ(machine.ComputerName(), "WORKSTATION7");
  EXPECT_EQ(machine.AnsiCodePage(), 1252u);
  EXPECT_EQ(machine.DefaultLanguage(), 0x0407);
}

TEST_P(FixtureMachine, CurrentControlSetIsTheSelectedSetInOpeningAndEnumeration) {
  EXPECT_THAT(machine.SubkeyNames("SYSTEM"), ElementsAre("ControlSet001", "ControlSet002", "Select", "CurrentControlSet"));
  EXPECT_THAT(machine.SubkeyNames("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"),
              ElementsAre("Alpha", "beta", "Gamma", "zeta"));
  EXPECT_THAT(machine.SubkeyNames("SYSTEM\\ControlSet001\\Services\\EventLog\\Application"), ElementsAre("Stale Source"));
  EXPECT_EQ(machine.QueryText("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                              "ComputerName"),
            "WORKSTATION7");
}

TEST_P(FixtureMachine, NamesCompareWithoutRegardToCase) {
  EXPECT_EQ(machine.QueryText("system\\CURRENTCONTROLSET\\services\\EVTKIT-TEST", "umlaut"), "\xC3\x84pfel");
  EXPECT_TRUE(machine.KeyExists("SYSTEM\\CurrentControlSet\\Services\\evtkit-test\\GR\xC3\x96\xC3\x9F" "E"));
  EXPECT_EQ(machine.QueryText(kTestKey, "\xC3\xBCMLAUT-NAME"), "named");
  EXPECT_EQ(machine.QueryText(kTestKey, ""), "default text");
}

TEST_P(FixtureMachine, MissingKeysAndValuesAreAbsent) {
  EXPECT_FALSE(machine.QueryValue(kTestKey, "NoSuchValue"));
  EXPECT_FALSE(machine.QueryValue("SYSTEM\\NoSuchKey", "ComputerName"));
  EXPECT_FALSE(machine.KeyExists("SYSTEM\\CurrentControlSet\\\\Services"));
  EXPECT_THAT(machine.SubkeyNames("SYSTEM\\NoSuchKey"), ElementsAre());
  // A number is no text.
  EXPECT_FALSE(machine.QueryText(kTestKey, "Number"));
}

TEST_P(FixtureMachine, KeepsEveryValueTypeAsTheRegistryStoresIt) {
  auto number = machine.QueryValue(kTestKey, "Number");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->type, REG_DWORD);
  EXPECT_EQ(std::string(number->data.begin(), number->data.end()), "\xEF\xBE\xAD\xDE");
  auto multi = machine.QueryValue(kTestKey, "Multi");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->type, REG_MULTI_SZ);
  EXPECT_EQ(std::string(multi->data.begin(), multi->data.end()), Utf16Bytes(std::u16string(u"one\0zwei \u00C4\0\0", 12)));
  auto expand = machine.QueryValue(kTestKey, "Expand");
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->type, REG_EXPAND_SZ);
  EXPECT_EQ(machine.QueryText(kTestKey, "Expand"), "%SystemRoot%\\x;%NOSUCH%");
  EXPECT_EQ(machine.QueryValue(kTestKey, "LongBinary")->data.size(), 200u);
  EXPECT_EQ(machine.QueryValue(kTestKey, "None")->type, REG_NONE);
  EXPECT_EQ(machine.QueryValue(kTestKey, "Big")->type, REG_QWORD);
  EXPECT_EQ(machine.QueryValue(kTestKey, "Requirements")->type, REG_RESOURCE_REQUIREMENTS_LIST);
  EXPECT_EQ(machine.QueryText(kTestKey, "Quote\"d"), "say \"hi\" C:\\dir\\");
}

TEST_P(FixtureMachine, ExpandsWithTheMachinesEnvironment) {
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"%SystemRoot%\\System32\\x.dll", "C:\\WINDOWS\\System32\\x.dll"},
      {"%systemroot%;%WINDIR%;%SystemDrive%", "C:\\WINDOWS;C:\\WINDOWS;C:"},
      {"%ProgramFiles%\\App", "C:\\Program Files\\App"},
      {"%CommonProgramFiles%", "C:\\Program Files\\Common Files"},
      {"%Path%", "C:\\WINDOWS\\system32;C:\\WINDOWS;C:\\WINDOWS\\System32\\Wbem"},
      {"%os%", "Windows_NT"},
      {"%NOSUCH%\\a", "%NOSUCH%\\a"},
      {"%NOSUCH%SystemRoot%", "%NOSUCH%SystemRoot%"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"%SystemRoot", "%SystemRoot"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine.ExpandEnvironment(c.text), c.expanded) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Machines, FixtureMachine, ::testing::ValuesIn(FixtureMachines()));

TEST(MachineForms, TheHiveAndEveryExportFormGiveTheSameRegistry) {
  Machine hive(MachineDir("hive"));
  std::string exact = Dump(hive, false);
  std::string ansi = Dump(hive, true);
  EXPECT_THAT(exact, HasSubstr("[HKLM\\SYSTEM\\ControlSet002\\Services\\EventLog\\System\\\xC3\x9Cmlaut-Quelle]"));
  for (const char* name : {"reg5", "utf8"}) {
    Machine other(MachineDir(name));
    EXPECT_EQ(Dump(other, false), exact) << name;
  }
  // The REGEDIT4 form holds texts in the code page: what the "A" functions see is the same.
  for (const char* name : {"reg5", "reg4", "utf8"}) {
    Machine other(MachineDir(name));
    EXPECT_EQ(Dump(other, true), ansi) << name;
  }
}

TEST(MachineFolder, AMissingFolderIsAnEmptyMachineWithDefaults) {
  Machine machine("/nonexistent/evtkit/machine");
  EXPECT_TRUE(machine.SystemRootFolder().empty());
  EXPECT_EQ(machine.SystemRootPath(), "C:\\WINDOWS");
  EXPECT_EQ(machine.AnsiCodePage(), 1252u);
  EXPECT_EQ(machine.DefaultLanguage(), 0x0409);
  EXPECT_EQ(machine.ComputerName(), "");
  EXPECT_THAT(machine.SubkeyNames(""), ElementsAre());
  EXPECT_EQ(machine.ExpandEnvironment("%SystemRoot%"), "C:\\WINDOWS");
  EXPECT_FALSE(machine.ResolveArtefactPath("C:\\WINDOWS\\System32\\x.dll"));
}

// ---- Damaged hives -------------------------------------------------------------------------

namespace {

std::string GoodHive() { return ReadFile(MachineDir("hive") / "Windows" / "System32" / "config" / "SYSTEM"); }

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void FixChecksum(std::string& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 0x1FC; i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    sum ^= v;
  }
  Put32(bytes, 0x1FC, sum);
}

}  // namespace

TEST(DamagedHive, GivesAClearErrorAndAnEmptyRegistry) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string good = GoodHive();
  ASSERT_GT(good.size(), 8192u);
  std::vector<Case> cases;
  cases.push_back({"truncated", good.substr(0, 5000), "too short"});
  std::string signature = good;
  signature[0] = 'x';
  cases.push_back({"signature", signature, "regf"});
  std::string checksum = good;
  checksum[0x30] ^= 0x55;
  cases.push_back({"checksum", checksum, "checksum"});
  std::string dataSize = good;
  Put32(dataSize, 0x28, 0x7FFFF000);
  FixChecksum(dataSize);
  cases.push_back({"data size", dataSize, "hive bins data size"});
  std::string root = good;
  Put32(root, 0x24, 0x28);
  FixChecksum(root);
  cases.push_back({"root offset", root, "root key"});
  std::string bin = good;
  bin[4096] = 'X';
  cases.push_back({"bin signature", bin, "hbin"});
  std::string binSize = good;
  Put32(binSize, 4096 + 8, 0x10000000);
  cases.push_back({"bin size", binSize, "bin size"});
  std::string cell = good;
  Put32(cell, 4096 + 0x20, 0xFFFFFFFD);  // -3: no multiple of 8
  cases.push_back({"cell size", cell, "cell size"});
  cases.push_back({"garbage", std::string(9000, '\x5A'), "regf"});

  for (const auto& c : cases) {
    ScratchDir scratch;
    WriteFile(scratch.Path() / "WINDOWS" / "system32" / "config" / "system", c.bytes);
    Machine machine(scratch.Path());
    ASSERT_EQ(machine.Warnings().size(), 1u) << c.what;
    EXPECT_THAT(machine.Warnings()[0], HasSubstr((scratch.Path() / "WINDOWS" / "system32" / "config" / "system").string()))
        << c.what;
    EXPECT_THAT(machine.Warnings()[0], HasSubstr(c.message)) << c.what;
    EXPECT_FALSE(machine.KeyExists("SYSTEM")) << c.what;
    EXPECT_EQ(machine.ComputerName(), "") << c.what;
    EXPECT_EQ(machine.AnsiCodePage(), 1252u) << c.what;
  }
}

TEST(DamagedHive, AnExportBesideItTakesItsPlace) {
  ScratchDir scratch;
  auto config = scratch.Path() / "Windows" / "System32" / "config";
  WriteFile(config / "SYSTEM", "regf but nothing more");
  WriteFile(config / "SYSTEM.reg", ReadFile(MachineDir("utf8") / "Windows" / "System32" / "Config" / "SYSTEM.REG"));
  Machine machine(scratch.Path());
  EXPECT_EQ(machine.Warnings().size(), 1u);
  EXPECT_EQ(machine.ComputerName(), "WORKSTATION7");
}

TEST(HiveFile, TheEmptyHiveOfOurOwnPassesTheChecksAndHoldsNothing) {
  HiveCheck check = CheckHiveFile(FixturesDir() / "empty.hive");
  EXPECT_TRUE(check.ok) << check.error;
  RegistryTree tree;
  HiveLoad load = LoadHiveFile(FixturesDir() / "empty.hive", tree, tree.Root());
  EXPECT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.keyCount, 1u);
  EXPECT_EQ(tree.SubkeyCount(tree.Root()), 0u);
}

// ---- Paths ---------------------------------------------------------------------------------

class MachinePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = scratch.Path() / "WINNT" / "system32" / "CONFIG";
    std::filesystem::create_directories(config);
    std::filesystem::copy_file(MachineDir("hive") / "Windows" / "System32" / "config" / "SOFTWARE", config / "software");
    WriteFile(scratch.Path() / "WINNT" / "system32" / "NetMsg.dll", "dll");
    WriteFile(scratch.Path() / "Program Files" / "App" / "app.exe", "exe");
  }
  ScratchDir scratch;
};

TEST_F(MachinePaths, ResolveInsideTheMachineWithoutRegardToCase) {
  Machine machine(scratch.Path());
  // SystemRoot says C:\WINDOWS; the copy's folder is WINNT: the system root is the folder found.
  EXPECT_EQ(machine.SystemRootPath(), "C:\\WINDOWS");
  auto dll = scratch.Path() / "WINNT" / "system32" / "NetMsg.dll";
  struct Case {
    const char* path;
    bool found;
  } cases[] = {
      {"C:\\WINDOWS\\System32\\netmsg.dll", true},
      {"c:/windows/SYSTEM32/NETMSG.DLL", true},
      {"C:\\Windows\\.\\System32\\..\\System32\\netmsg.dll", true},
      {"\\SystemRoot\\System32\\netmsg.dll", true},
      {"\\??\\C:\\WINDOWS\\system32\\netmsg.dll", true},
      {"C:\\..\\..\\WINDOWS\\System32\\netmsg.dll", true},  // ".." never climbs above C:\ .
      {"C:\\WINNT\\system32\\NetMsg.dll", true},
      {"C:\\WINDOWS\\System32\\missing.dll", false},
      {"D:\\WINDOWS\\System32\\netmsg.dll", false},
      {"Z:\\etc\\passwd", false},
      {"\\\\server\\share\\netmsg.dll", false},
      {"System32\\netmsg.dll", false},
  };
  for (const auto& c : cases) {
    auto resolved = machine.ResolveArtefactPath(c.path);
    EXPECT_EQ(resolved.has_value(), c.found) << c.path;
    if (c.found && resolved) {
      EXPECT_EQ(*resolved, dll) << c.path;
    }
  }
  EXPECT_EQ(machine.ResolveArtefactPath("C:\\PROGRAM FILES\\app\\APP.EXE"),
            scratch.Path() / "Program Files" / "App" / "app.exe");
  // ".." at the root stays at the root: it cannot reach the folder that holds the machine.
  EXPECT_FALSE(machine.ResolveArtefactPath("C:\\..\\" + scratch.Path().filename().string() + "\\WINNT"));
}

TEST(HostPaths, ZIsTheHostRootAndPathsRoundTrip) {
  ScratchDir scratch;
  WriteFile(scratch.Path() / "Bin" / "RulGeneric.DLL", "x");
  std::string windows = WindowsPathOfHostPath(scratch.Path() / "Bin" / "RulGeneric.DLL");
  EXPECT_EQ(windows.substr(0, 3), "Z:\\");
  EXPECT_EQ(windows.find('/'), std::string::npos);
  EXPECT_EQ(ResolveHostPath(windows), scratch.Path() / "Bin" / "RulGeneric.DLL");
  std::string upper = WindowsPathOfHostPath(scratch.Path()) + "\\BIN\\rulgeneric.dll";
  EXPECT_EQ(ResolveHostPath(upper), scratch.Path() / "Bin" / "RulGeneric.DLL");
  EXPECT_EQ(ResolveHostPath("Z:\\..\\..\\"), std::filesystem::path("/"));
  EXPECT_EQ(WindowsPathOfHostPath("/"), "Z:\\");
  EXPECT_FALSE(ResolveHostPath("\\\\server\\share\\x"));
  EXPECT_FALSE(ResolveHostPath("Q:\\x"));
}

TEST(DamagedHive, AHiveNotCleanlyWrittenIsReadWithAWarning) {
  std::string dirty = GoodHive();
  Put32(dirty, 0x08, 7);  // secondary sequence number behind the primary one
  FixChecksum(dirty);
  ScratchDir scratch;
  WriteFile(scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM", dirty);
  Machine machine(scratch.Path());
  ASSERT_EQ(machine.Warnings().size(), 1u);
  EXPECT_THAT(machine.Warnings()[0], HasSubstr("not cleanly written"));
  EXPECT_EQ(machine.ComputerName(), "WORKSTATION7");
}

TEST(MachineForms, AnExportWithItsOwnCurrentControlSetKeepsIt) {
  // regedit exports of a running system hold CurrentControlSet as keys of its own.
  ScratchDir scratch;
  WriteFile(scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\ComputerName\\ComputerName]\r\n"
            "\"ComputerName\"=\"FROMSET\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"
            "\"ComputerName\"=\"FROMCOPY\"\r\n");
  Machine machine(scratch.Path());
  EXPECT_EQ(machine.ComputerName(), "FROMCOPY");
  EXPECT_THAT(machine.SubkeyNames("SYSTEM"), ElementsAre("ControlSet001", "CurrentControlSet", "Select"));
}

TEST(MachineForms, ASelectThatNamesNoSetLeavesCurrentControlSetAbsent) {
  ScratchDir scratch;
  WriteFile(scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000003\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001]\r\n");
  Machine machine(scratch.Path());
  EXPECT_FALSE(machine.KeyExists("SYSTEM\\CurrentControlSet"));
  ASSERT_EQ(machine.Warnings().size(), 1u);
  EXPECT_THAT(machine.Warnings()[0], HasSubstr("ControlSet003"));
}

TEST_F(MachinePaths, HostPathsOnTheSystemDriveLieInTheLocalMachine) {
  SetLocalMachineFolder(scratch.Path());
  EXPECT_EQ(ResolveHostPath("c:\\windows\\system32\\NETMSG.DLL"), scratch.Path() / "WINNT" / "system32" / "NetMsg.dll");
  EXPECT_FALSE(ResolveHostPath("D:\\WINDOWS\\system32\\netmsg.dll"));
  // Relative to the current directory, a host folder.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path() / "WINNT");
  EXPECT_EQ(ResolveHostPath("SYSTEM32\\netmsg.dll"), scratch.Path() / "WINNT" / "system32" / "NetMsg.dll");
  EXPECT_EQ(ResolveHostPath("..\\program files\\APP\\app.exe"), scratch.Path() / "Program Files" / "App" / "app.exe");
  std::filesystem::current_path(before);
  SetLocalMachineFolder({});
}

TEST_F(MachinePaths, NoLocalMachineHoldsNothingNotEvenTheCurrentDirectory) {
  // The current directory looks like a machine; a machine without files must not read it.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());
  UseNoLocalMachine();
  const Machine& none = LocalMachine();
  EXPECT_TRUE(none.Folder().empty());
  EXPECT_FALSE(none.ResolveArtefactPath("C:\\WINNT\\system32\\NetMsg.dll"));
  EXPECT_FALSE(ResolveHostPath("C:\\WINNT\\system32\\NetMsg.dll"));
  EXPECT_FALSE(none.KeyExists("SOFTWARE\\Microsoft"));
  EXPECT_TRUE(none.Warnings().empty());
  EXPECT_EQ(none.AnsiCodePage(), 1252u);
  // Host paths (Z:) still lead to the host's files.
  EXPECT_EQ(ResolveHostPath("Z:" + (scratch.Path() / "WINNT" / "system32" / "NetMsg.dll").string()),
            scratch.Path() / "WINNT" / "system32" / "NetMsg.dll");
  // A folder named afterwards is the local machine again.
  SetLocalMachineFolder(scratch.Path());
  EXPECT_TRUE(LocalMachine().KeyExists("SOFTWARE\\Microsoft"));
  std::filesystem::current_path(before);
  SetLocalMachineFolder({});
}

TEST(LocalMachineSwitch, CodePageAndLanguageFollowEverySwitch) {
  // Machines that differ in code page and default language, visited back and forth: what the
  // local machine answers is never the one before the switch.
  struct Case {
    const char* name;
    const char* codePage;
    const char* language;
    UINT expectedCodePage;
    LANGID expectedLanguage;
  };
  const Case cases[] = {
      {"cyrillic", "1251", "0419", 1251u, 0x0419},
      {"german", "1252", "0407", 1252u, 0x0407},
      {"greek", "1253", "0408", 1253u, 0x0408},
  };
  ScratchDir scratch;
  for (const Case& c : cases)
    WriteFile(scratch.Path() / c.name / "Windows" / "System32" / "config" / "SYSTEM.reg",
              std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\"") +
                  c.codePage + "\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\Language]\r\n\"Default\"=\"" +
                  c.language + "\"\r\n");
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SetLocalMachineFolder(scratch.Path() / c.name);
      EXPECT_EQ(GetACP(), c.expectedCodePage) << c.name;
      EXPECT_EQ(LocalMachine().DefaultLanguage(), c.expectedLanguage) << c.name;
      EXPECT_EQ(LocalMachine().Folder().filename(), c.name);
    }
  }
  SetLocalMachineFolder({});
  EXPECT_NE(LocalMachine().Folder().filename(), "greek") << "back to the default machine";
}

namespace {

// A file system held in memory, copied from a host folder: files with no host descriptor and no
// host path, as a disk image's are.
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(const std::filesystem::path& folder) {
    folders_.insert("");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string path = entry.path().lexically_relative(folder).generic_string();
      if (entry.is_directory()) {
        folders_.insert(path);
      } else if (entry.is_regular_file()) {
        std::ifstream in(entry.path(), std::ios::binary);
        files_[path] = std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
      }
    }
  }
  std::optional<std::string> Resolve(const std::vector<std::string>& components) const override {
    std::string current;
    for (const auto& component : components) {
      std::optional<std::string> found;
      for (const auto& entry : List(current)) {
        if (entry.name == component) {
          found = entry.name;
          break;
        }
        if (!found && EqualsNoCase(entry.name, component)) found = entry.name;
      }
      if (!found) return std::nullopt;
      current = current.empty() ? *found : current + "/" + *found;
    }
    return current;
  }
  FileStatus Status(std::string_view path) const override {
    FileStatus status;
    if (auto file = files_.find(std::string(path)); file != files_.end()) {
      status.kind = FileKind::File;
      status.size = file->second.size();
    } else if (folders_.count(std::string(path))) {
      status.kind = FileKind::Folder;
    }
    return status;
  }
  std::vector<FolderEntry> List(std::string_view folder) const override {
    std::vector<FolderEntry> entries;
    const std::string prefix = folder.empty() ? "" : std::string(folder) + "/";
    auto add = [&](const std::string& path, FileKind kind) {
      if (path.size() > prefix.size() && path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
        entries.push_back(FolderEntry{path.substr(prefix.size()), kind});
    };
    for (const auto& path : folders_) add(path, FileKind::Folder);
    for (const auto& [path, bytes] : files_) add(path, FileKind::File);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  }
  std::unique_ptr<RandomAccessFile> Open(std::string_view path, std::string* problem) const override {
    auto file = files_.find(std::string(path));
    if (file == files_.end()) {
      if (problem) *problem = "no such file";
      return nullptr;
    }
    return std::make_unique<evtkit::test::BytesFile>(file->second, DisplayName(path));
  }
  std::string DisplayName(std::string_view path) const override { return "memory: \\" + std::string(path); }
  std::string Description() const override { return "memory"; }

 private:
  std::set<std::string> folders_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

}  // namespace

// A machine read through a file system that is no host folder (an image's) loads the same
// registry from the same hives and exports, and resolves the same paths, though none of its
// files has a host path or a host descriptor.
TEST(MachineOfAFileSystem, ReadsWhatTheSameFilesInAFolderHold) {
  for (const char* name : {"hive", "reg5", "reg4"}) {
    SCOPED_TRACE(name);
    Machine fromFolder(MachineDir(name));
    Machine fromMemory(std::make_unique<MemoryFileSystem>(MachineDir(name)));
    EXPECT_EQ(Dump(fromMemory, false), Dump(fromFolder, false));
    EXPECT_TRUE(fromMemory.KeyExists("SYSTEM\\CurrentControlSet\\Control")) << "the hives were read";
    EXPECT_EQ(fromMemory.ComputerName(), fromFolder.ComputerName());
    EXPECT_EQ(fromMemory.AnsiCodePage(), fromFolder.AnsiCodePage());
    EXPECT_EQ(fromMemory.SystemRootInFiles(), fromFolder.SystemRootInFiles());
    EXPECT_EQ(fromMemory.Warnings(), fromFolder.Warnings());
    EXPECT_TRUE(fromMemory.Folder().empty());
    EXPECT_TRUE(fromMemory.SystemRootFolder().empty());
    EXPECT_EQ(fromMemory.Files().Description(), "memory");
    const std::string config = fromFolder.SystemRootPath() + "\\SYSTEM32\\CONFIG";
    ASSERT_TRUE(fromFolder.ResolveArtefact(config));
    EXPECT_EQ(fromMemory.ResolveArtefact(config), fromFolder.ResolveArtefact(config));
    EXPECT_FALSE(fromMemory.ResolveArtefactPath(config)) << "no host path";
    EXPECT_FALSE(fromMemory.RefreshFiles());
  }
}
