#include "win32/kernel32/modules.h"

#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "fixtures/modules/pe_fixtures.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "support/program_path.h"

using evtkit::win32::LoadDataModuleFile;
using evtkit::win32::ModuleKind;
using pe_test::Fixture;

namespace {

TEST(DataModules, LoadingAgainSharesTheInstance) {
  // A copy that no other test holds, so that the references counted are this test's alone.
  const evtkit::test::TempFolder temp;
  const auto& folder = temp.Path();
  std::filesystem::copy_file(Fixture("first_module.dll"), folder / "first_module.dll",
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE first = LoadDataModuleFile(folder / "first_module.dll");
  ASSERT_NE(first, nullptr) << evtkit::win32::LastModuleLoadError();
  HMODULE again = LoadDataModuleFile(folder / "." / "first_module.dll");
  EXPECT_EQ(again, first);
  EXPECT_EQ(evtkit::win32::KindOfModule(first), ModuleKind::kData);
  EXPECT_TRUE(reinterpret_cast<std::uintptr_t>(first) & 1) << "data module handles have their low bit set";
  HMODULE other = LoadDataModuleFile(Fixture("second_module.dll"));
  EXPECT_NE(other, first);

  // Two references: the first release keeps the module, the second unloads it.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(evtkit::win32::KindOfModule(first).has_value());
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_FALSE(evtkit::win32::KindOfModule(first).has_value());
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FreeLibrary(other);
}

TEST(DataModules, ExportNothing) {
  HMODULE module = LoadDataModuleFile(Fixture("sample_messages.dll"));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
}

TEST(DataModules, RefuseWhatIsNotAPeFile) {
  SetLastError(0);
  EXPECT_EQ(LoadDataModuleFile(Fixture("program/RULTEST.DLL")), nullptr);  // an ELF file
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(LoadDataModuleFile(Fixture("absent.dll")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryExA("", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int file = 0;
  EXPECT_EQ(LoadLibraryExA("x.dll", &file, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Native code comes only from the program's directory.
class CodeModules : public ::testing::Test {
 protected:
  void SetUp() override { evtkit::win32::SetProgramPathOverride(Fixture("program/evtkit")); }
  void TearDown() override { evtkit::win32::SetProgramPathOverride({}); }
};

TEST_F(CodeModules, BareNameIsFoundInTheProgramDirectoryIgnoringCase) {
  HMODULE module = LoadLibraryA("rultest.dll");
  ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
  EXPECT_EQ(evtkit::win32::KindOfModule(module), ModuleKind::kCode);
  EXPECT_EQ(LoadLibraryA("RULTEST.DLL"), module);
  EXPECT_EQ(LoadLibraryExA("RULTEST.DLL", nullptr, 0), module);

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "EvtkitTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(module, "evtkittestanswer"), nullptr) << "export names are case-sensitive";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(evtkit::win32::KindOfModule(module).has_value());
}

TEST_F(CodeModules, FullPathInsideTheProgramDirectoryLoads) {
  HMODULE module = LoadLibraryA(Fixture("program/RULTEST.DLL").c_str());
  ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
  const std::string windowsForm = evtkit::win32::WindowsPathOfHostPath(Fixture("program/rultest.dll"));
  EXPECT_EQ(LoadLibraryA(windowsForm.c_str()), module) << windowsForm;
  std::string text;
  EXPECT_EQ(evtkit::win32::FindModuleMessage(module, 1, 0, {}, text), ERROR_RESOURCE_TYPE_NOT_FOUND);
  FreeLibrary(module);
  FreeLibrary(module);
}

TEST_F(CodeModules, AnythingElseIsRefused) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(Fixture("sample_messages.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_NE(evtkit::win32::LastModuleLoadError().find("program's directory"), std::string::npos);
  EXPECT_EQ(LoadLibraryA(Fixture("program/../program/../sample_messages.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\system32\\netmsg.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(LoadLibraryA("NOSUCH.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Modules, UnknownHandles) {
  const auto bogus = reinterpret_cast<HMODULE>(0x1234);
  EXPECT_EQ(GetProcAddress(bogus, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(bogus));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
