// Message modules and the system message table of a machine: its default language, its paths,
// its own kernelbase.dll with a language file.
#include <gtest/gtest.h>

#include "fixtures/modules/pe_fixtures.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"

using pe_test::Fixture;

namespace {

class GermanMachine : public ::testing::Test {
 protected:
  void SetUp() override { evtkit::win32::SetLocalMachineFolder(Fixture("machines/german")); }

  static std::string Format(DWORD flags, HMODULE module, DWORD id, DWORD language, DWORD* error = nullptr) {
    char buffer[256];
    const char* arguments[] = {"A", "B", "C"};
    SetLastError(0);
    const DWORD length = FormatMessageA(flags | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, language, buffer, sizeof buffer,
                                        evtkit::win32::AsArgumentArray(arguments));
    if (error) *error = GetLastError();
    return length ? std::string(buffer, length) : "<failed>";
  }
};

TEST_F(GermanMachine, UserDefaultLanguageIsTheMachines) {
  ASSERT_EQ(evtkit::win32::LocalMachine().DefaultLanguage(), 0x0407);
  HMODULE sample = LoadLibraryExA("C:\\WINDOWS\\system32\\SAMPLE_MESSAGES.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(sample, nullptr) << evtkit::win32::LastModuleLoadError();
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_HMODULE, sample, 1, LANG_USER_DEFAULT), "Der Beispieldienst A wurde auf B gestartet.\r\n");
  DWORD error = 0;
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_HMODULE, sample, 3, LANG_USER_DEFAULT, &error), "<failed>")
      << "a message that the module lacks in the user's language fails";
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_HMODULE, sample, 3, 0), "Only written in English.\r\n");
  FreeLibrary(sample);
}

TEST_F(GermanMachine, DataModulePathsStayInsideTheMachine) {
  struct Case {
    const char* path;
    bool loads;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\system32\\SAMPLE_MESSAGES.DLL", true},
      {"c:/windows/System32/sample_messages.dll", true},
      {"\\SystemRoot\\System32\\sample_messages.dll", true},
      {"sample_messages.dll", true},  // a bare name: the system directory
      {"\\\\?\\C:\\Windows\\System32\\sample_messages.dll", true},
      {"C:\\WINDOWS\\..\\..\\..\\WINDOWS\\System32\\sample_messages.dll", true},  // ".." stops at the root
      {"D:\\WINDOWS\\System32\\sample_messages.dll", false},
      {"\\\\server\\share\\sample_messages.dll", false},
      {"System32\\sample_messages.dll", false},  // relative with a folder
      {"C:\\WINDOWS\\System32\\absent.dll", false},
      {"C:\\WINDOWS\\System32", false},  // a folder
  };
  for (const Case& c : cases) {
    HMODULE module = LoadLibraryExA(c.path, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    EXPECT_EQ(module != nullptr, c.loads) << c.path;
    if (module) {
      FreeLibrary(module);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.path;
    }
  }
  // A host path is no way out of the machine either.
  const std::string hostPath = "Z:" + Fixture("sample_messages.dll").string();
  EXPECT_EQ(LoadLibraryExA(hostPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(LoadLibraryExA(Fixture("sample_messages.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
}

TEST_F(GermanMachine, SystemTableIsTheMachinesOwn) {
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, LANG_USER_DEFAULT),
            "Die Testmaschine findet keine solche Datei.\r\n");
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0x0409), "The test machine finds no such file.\r\n");
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0409), "The test machine refuses access.\r\n");
  // The German language file takes the language's place, as on Windows.
  DWORD error = 0;
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, LANG_USER_DEFAULT, &error), "<failed>");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  // The built-in table does not stand in for a machine that has its own.
  EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_PARAMETER, 0x0409, &error), "<failed>");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
}

}  // namespace
