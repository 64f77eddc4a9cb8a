#include "program_directory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/program_path.h"

TemporaryProgramDirectory::TemporaryProgramDirectory() { evtkit::win32::SetProgramPathOverride(Path() / "evtkit"); }

// The folder goes with folder_; loaded modules stay mapped after their files are gone.
TemporaryProgramDirectory::~TemporaryProgramDirectory() { evtkit::win32::SetProgramPathOverride({}); }

void TemporaryProgramDirectory::AddTestModule(const std::string& module, const std::string& fileName) const {
  AddFile(std::filesystem::path(TEST_RULE_MODULE_DIR) / (module + ".so"), fileName);
}

void TemporaryProgramDirectory::AddFile(const std::filesystem::path& source, const std::string& fileName) const {
  // A copy, not a link: each directory's modules are loaded as libraries of their own.
  std::filesystem::copy_file(source, Path() / fileName);
}

void TemporaryProgramDirectory::AddNonLibrary(const std::string& fileName) const {
  std::ofstream(Path() / fileName) << "This is a text file, not a library.\n";
}
