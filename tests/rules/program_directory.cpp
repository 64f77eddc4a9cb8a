#include "program_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "win32/kernel32/program_path.h"

TemporaryProgramDirectory::TemporaryProgramDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-rules-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary program directory");
  path_ = pattern;
  evtkit::win32::SetProgramPathOverride(path_ / "evtkit");
}

TemporaryProgramDirectory::~TemporaryProgramDirectory() {
  evtkit::win32::SetProgramPathOverride({});
  std::error_code ignored;
  // Loaded modules stay mapped after their files are gone.
  std::filesystem::remove_all(path_, ignored);
}

void TemporaryProgramDirectory::AddTestModule(const std::string& module, const std::string& fileName) const {
  AddFile(std::filesystem::path(TEST_RULE_MODULE_DIR) / (module + ".so"), fileName);
}

void TemporaryProgramDirectory::AddFile(const std::filesystem::path& source, const std::string& fileName) const {
  // A copy, not a link: each directory's modules are loaded as libraries of their own.
  std::filesystem::copy_file(source, path_ / fileName);
}

void TemporaryProgramDirectory::AddNonLibrary(const std::string& fileName) const {
  std::ofstream(path_ / fileName) << "This is a text file, not a library.\n";
}
