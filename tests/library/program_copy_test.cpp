// A program that holds the library's code itself (the tests, the evtkit command) serves the rule
// modules it loads from that copy: a module needs libevtkit.so.0, and the program, which bears
// that name, stands in for it. Another copy of the library beside it would hold a second class
// registry, string table and allocator of its own.
#include <gtest/gtest.h>
#include <link.h>

#include <string>
#include <vector>

#include "rules/trans.h"
#include "support/program_path.h"

namespace {

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

bool Loaded(const std::vector<std::string>& objects, const std::string& fileName) {
  for (const std::string& object : objects)
    if (object.find(fileName) != std::string::npos) return true;
  return false;
}

TEST(ProgramWithTheLibrarysCode, ServesTheRuleModulesItLoads) {
  evtkit::win32::SetProgramPathOverride(std::filesystem::path(EVTKIT_PROGRAM_DIR) / "evtkit");
  {
    CTrans translator;
    EXPECT_NE(translator.GetDefaultFunction(), nullptr) << "RULGENERIC.DLL loaded and its default function found";
    const std::vector<std::string> objects = LoadedObjects();
    EXPECT_TRUE(Loaded(objects, "/RULGENERIC.DLL"));
    EXPECT_FALSE(Loaded(objects, "libevtkit.so")) << "a second copy of the library was loaded for the rule modules";
  }
  evtkit::win32::SetProgramPathOverride({});
}

}  // namespace
