/*
 * Checks environment expansion, server lookup, file search and module paths against folders on the
 * host that stand in for Windows machines. The tests steer the code through process-wide settings:
 * the local machine folder, the servers folder and the program path. Each is set before the calls
 * that depend on it and cleared with an empty value afterwards, so a later test starts from the
 * defaults. Failures are checked in two parts, the return value and then the last error or the
 * error output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/kernel32/environment.h"
#include "win32/kernel32/file_search.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/module_file_name.h"
#include "win32/kernel32/modules.h"
#include "support/program_path.h"
#include "fixtures/registry/registry_fixtures.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::ElementsAre;

// ---- ExpandEnvironmentStringsA ----------------------------------------------------------------

TEST(ExpandEnvironmentStrings, ExpandsWithTheLocalMachineAndReportsSizes) {
  // The expected values belong to this machine folder, so it has to be in place before the first
  // expansion.
  SetLocalMachineFolder(MachineDir("hive"));
  char buffer[64];
  std::memset(buffer, 'x', sizeof buffer);
  const char* source = "%SystemRoot%\\System32\\%NoSuch%.dll";
  // An unknown variable keeps its percent signs. The text is 32 characters long, so the calls
  // report 33, which includes the terminator.
  const std::string expected = "C:\\WINDOWS\\System32\\%NoSuch%.dll";
  EXPECT_EQ(ExpandEnvironmentStringsA(source, buffer, sizeof buffer), expected.size() + 1);
  EXPECT_EQ(std::string(buffer), expected);
  // Too small: the size needed, and nothing written.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(ExpandEnvironmentStringsA(source, buffer, 10), expected.size() + 1);
  EXPECT_EQ(buffer[0], 'x');
  // A null buffer of size 0 is a plain size query.
  EXPECT_EQ(ExpandEnvironmentStringsA(source, nullptr, 0), expected.size() + 1);
  // Exactly the size needed.
  std::vector<char> exact(expected.size() + 1);
  EXPECT_EQ(ExpandEnvironmentStringsA(source, exact.data(), static_cast<DWORD>(exact.size())), exact.size());
  EXPECT_EQ(std::string(exact.data()), expected);
  // Variable names are found in any case. The result has 10 + 1 + 16 = 27 characters, and the
  // terminator makes 28.
  EXPECT_EQ(ExpandEnvironmentStringsA("%WINDIR%;%programfiles%", buffer, sizeof buffer), 28u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS;C:\\Program Files");
  EXPECT_EQ(ExpandEnvironmentStringsA(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLocalMachineFolder({});
}

// ---- Servers ------------------------------------------------------------------------------------

class Servers : public ::testing::Test {
 protected:
  // Alpha is a full copy of a sample machine and Beta an empty folder, which gives one server with
  // contents and one without.
  void SetUp() override {
    SetLocalMachineFolder(MachineDir("hive"));
    std::filesystem::copy(MachineDir("reg5"), scratch.Path() / "Alpha", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(scratch.Path() / "Beta");
    SetServersFolder(scratch.Path());
  }
  // Runs even after a failed ASSERT and before scratch is destroyed, so neither setting outlives
  // the folders it names.
  void TearDown() override {
    SetServersFolder({});
    SetLocalMachineFolder({});
  }
  ScratchDir scratch;
};

TEST_F(Servers, NamesTheLocalMachineOrAServerWithoutRegardToCase) {
  // Kept as a reference because the loop compares addresses: each accepted name must give this
  // very object, not an equal copy.
  Machine& local = LocalMachine();
  // The cast is needed because a bare nullptr has a type of its own, and the list could then not
  // be deduced as const char*.
  for (const char* name : {static_cast<const char*>(nullptr), "", ".", "\\\\.", "WORKSTATION7", "workstation7",
                           "\\\\WorkStation7"}) {
    // Starts at a value that is not ERROR_SUCCESS, so the check proves that success is written
    // too.
    DWORD error = 99;
    EXPECT_EQ(FindServerMachine(name, &error), &local) << (name ? name : "null");
    EXPECT_EQ(error, ERROR_SUCCESS);
  }
  DWORD error = 99;
  Machine* alpha = FindServerMachine("ALPHA", &error);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(error, ERROR_SUCCESS);
  // The folder keeps its spelling on disk although the name was given in capitals.
  EXPECT_EQ(alpha->Folder(), scratch.Path() / "Alpha");
  EXPECT_EQ(FindServerMachine("\\\\alpha", &error), alpha);  // one machine per server
  // A server folder without a system drive in it is an empty machine.
  Machine* beta = FindServerMachine("beta", &error);
  ASSERT_NE(beta, nullptr);
  EXPECT_THAT(beta->SubkeyNames(""), ElementsAre());
}

TEST_F(Servers, AServerThatIsNotThereIsUnavailable) {
  // Gamma simply has no folder. The others hold separators or dots and are refused even where the
  // path would lead to an existing folder, as "Alpha\..\Alpha" would.
  for (const char* name : {"Gamma", "..", "Alpha\\..\\Alpha", "../Alpha", "Alpha/"}) {
    DWORD error = 0;
    EXPECT_EQ(FindServerMachine(name, &error), nullptr) << name;
    EXPECT_EQ(error, RPC_S_SERVER_UNAVAILABLE) << name;
  }
  // Without a servers folder even Alpha, which was just set up, cannot be found.
  SetServersFolder({});
  DWORD error = 0;
  EXPECT_EQ(FindServerMachine("Alpha", &error), nullptr);
  EXPECT_EQ(error, RPC_S_SERVER_UNAVAILABLE);
}

TEST(LocalMachineSetting, TheEnvironmentNamesTheDefaultLocalMachine) {
  setenv("EVTKIT_MACHINE", MachineDir("reg4").c_str(), 1);
  // An empty folder hands the choice to the environment variable. A folder set explicitly wins
  // over it, as the next check shows while the variable is still there.
  SetLocalMachineFolder({});
  EXPECT_EQ(LocalMachine().Folder(), MachineDir("reg4"));
  SetLocalMachineFolder(MachineDir("hive"));
  EXPECT_EQ(LocalMachine().Folder(), MachineDir("hive"));
  // Removed before the reset, so the last check sees neither the variable nor an explicit folder.
  unsetenv("EVTKIT_MACHINE");
  SetLocalMachineFolder({});
  // Without the setting: the bundled sample machine, a folder that may not exist yet.
  EXPECT_FALSE(LocalMachine().Folder().empty());
}

// ---- File search -------------------------------------------------------------------------------

TEST(FileSearch, PatternsMatchWithoutRegardToCase) {
  // "?" needs exactly one character, so "a.dl?" refuses "a.dl". A final ".*" also accepts a name
  // without a dot, which is why "readme.*" takes "README". The whole name must be used up:
  // "*a*b*c" refuses "xaybzcd" because the "d" is left over.
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"RUL*.DLL", "RULGENERIC.DLL", true}, {"RUL*.DLL", "rulDemo.dll", true}, {"RUL*.DLL", "RUL.DLL", true},
      {"RUL*.DLL", "Rule.txt", false},      {"RUL*.DLL", "xRUL.DLL", false},   {"RUL*.DLL", "RULX.DLLX", false},
      {"a.dl?", "A.DLL", true},             {"a.dl?", "a.dl", false},          {"*", "anything", true},
      {"*.*", "noextension", true},         {"readme.*", "README", true},      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcd", false},         {"??", "ab", true},                {"??", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesFilePattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(FileSearch, ListsBareNamesInCaseInsensitiveOrder) {
  ScratchDir scratch;
  for (const char* name : {"rulDemo.dll", "RULGENERIC.DLL", "RUL.DLL", "Rule.txt", "other.dll"})
    WriteFile(scratch.Path() / "Bin" / name, "x");
  std::string folder = WindowsPathOfHostPath(scratch.Path() / "Bin");
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\rul*.dll").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The first call already delivers a match, so the list starts with it before FindNextFileA is
  // asked for more.
  std::vector<std::string> names{data.cFileName};
  // Each file was written with the single byte "x".
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  while (FindNextFileA(search, &data)) names.emplace_back(data.cFileName);
  // Tells the normal end of the list from a real failure; it must be read before another call can
  // change the last error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  // Compared without case, "." sorts before "d" and "d" before "g". Plain byte order would put
  // RULGENERIC.DLL ahead of rulDemo.dll. Rule.txt fits "rul*" but not the extension.
  EXPECT_THAT(names, ElementsAre("RUL.DLL", "rulDemo.dll", "RULGENERIC.DLL"));
  EXPECT_TRUE(FindClose(search));
  // The first close ended the handle, so a second one must fail.
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The folder named in another case, "/" as separator, and "*" listing "." and "..".
  search = FindFirstFileA((WindowsPathOfHostPath(scratch.Path()) + "/BIN/*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  names = {data.cFileName};
  while (FindNextFileA(search, &data)) names.emplace_back(data.cFileName);
  FindClose(search);
  EXPECT_THAT(names, ElementsAre(".", "..", "other.dll", "RUL.DLL", "rulDemo.dll", "Rule.txt", "RULGENERIC.DLL"));

  // An existing folder without a match and a missing folder give different errors.
  EXPECT_EQ(FindFirstFileA((folder + "\\NONE*.DLL").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA((folder + "\\missing\\*.DLL").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// ---- GetModuleFileNameA -----------------------------------------------------------------------

TEST(ModuleFileName, TheProgramHasItsZDrivePath) {
  SetProgramPathOverride("/opt/evtkit/bin/evtkit");
  char buffer[MAX_PATH];
  // The host path has 22 characters and "Z:" adds two. Unlike ExpandEnvironmentStringsA, the
  // result leaves out the terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 24u);
  EXPECT_STREQ(buffer, "Z:\\opt\\evtkit\\bin\\evtkit");
  // Clears the override so that ProgramPath() below names the running test.
  SetProgramPathOverride({});
  // The real program: this test, by its Z: path, which fits MAX_PATH in any checkout whose
  // path does; a longer one comes back cut, as any path that does not fit (below).
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  const std::string program = WindowsPathOfHostPath(ProgramPath());
  // Strictly less, because the terminator takes one byte of the buffer.
  if (program.size() < MAX_PATH) {
    ASSERT_EQ(length, program.size());
    // Mapping the Windows path back must lead to the same host file.
    EXPECT_EQ(ResolveHostPath(buffer), ProgramPath());
  } else {
    EXPECT_EQ(length, DWORD{MAX_PATH});
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(buffer), program.substr(0, MAX_PATH - 1));
  }
  // A handle that no load returned yields 0 and its own error, not the program's path.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A buffer too small for the path takes as much as fits with the terminator: the result is
// the buffer's size and the last error ERROR_INSUFFICIENT_BUFFER; a path that fits exactly is
// no failure. Paths longer than MAX_PATH are cut the same way.
TEST(ModuleFileName, APathThatDoesNotFitIsCutToTheBufferAndTerminated) {
  // The Windows form has 3 + 150 + 1 + 150 + 7 = 311 characters, more than MAX_PATH but well
  // within 1024.
  const std::string deep = "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/evtkit";
  const std::string windows = "Z:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\evtkit";
  struct Case {
    std::string program;
    std::string windowsPath;
    DWORD size;
  };
  // Size 5 leaves "Z:\o" and a terminator, with 5 as the result. Size 1 has room for the
  // terminator alone, so the text is empty and the result 1.
  const Case cases[] = {
      {"/opt/evtkit/bin/evtkit", "Z:\\opt\\evtkit\\bin\\evtkit", 5},
      {"/opt/evtkit/bin/evtkit", "Z:\\opt\\evtkit\\bin\\evtkit", 24},  // no room for the terminator
      {"/opt/evtkit/bin/evtkit", "Z:\\opt\\evtkit\\bin\\evtkit", 25},  // exactly room
      {"/opt/evtkit/bin/evtkit", "Z:\\opt\\evtkit\\bin\\evtkit", 1},
      {deep, windows, MAX_PATH},
      {deep, windows, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowsPath.substr(0, 24) + " into " + std::to_string(c.size));
    SetProgramPathOverride(c.program);
    std::vector<char> buffer(c.size + 1, '#');  // one byte beyond the size given must stay
    // Cleared in each round, since a cut path in the round before leaves ERROR_INSUFFICIENT_BUFFER
    // behind and the fitting cases expect no error.
    SetLastError(ERROR_SUCCESS);
    const DWORD result = GetModuleFileNameA(nullptr, buffer.data(), c.size);
    // With 24 characters, size 24 takes the cut branch and size 25 the fitting one.
    if (c.windowsPath.size() < c.size) {
      EXPECT_EQ(result, c.windowsPath.size());
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      EXPECT_EQ(std::string(buffer.data()), c.windowsPath);
    } else {
      EXPECT_EQ(result, c.size);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(std::string(buffer.data()), c.windowsPath.substr(0, c.size - 1));
    }
    EXPECT_EQ(buffer[c.size], '#');
  }
  SetProgramPathOverride({});
}

TEST(ModuleFileName, ALoadedMessageModuleHasItsPathOnTheSystemDrive) {
  const std::filesystem::path sample = std::filesystem::path(EVTKIT_BINARY_DIR) / "samples" / "machine";
  // The skip returns before any setting is changed, so nothing needs to be undone.
  if (!std::filesystem::exists(sample / "WINDOWS" / "system32" / "netevent.dll")) GTEST_SKIP() << "no sample machine built";
  SetLocalMachineFolder(sample);
  // Spelled in a different case from the file on disk, so the check below can tell the file's own
  // name from an echo of this argument.
  HMODULE module = LoadLibraryExA("c:\\windows\\SYSTEM32\\NETEVENT.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  char buffer[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(module, buffer, sizeof buffer), 0u);
  // The file's own spelling, on the machine's system drive.
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\system32\\netevent.dll");
  FreeLibrary(module);
  SetLocalMachineFolder({});
}
