#pragma once
// A temporary program directory for translator tests: the test copies rule modules into it
// under the names it chooses, and the process's program path points into it while it lives.
#include <filesystem>
#include <string>

#include "common/temp_folder.h"

class TemporaryProgramDirectory {
 public:
  TemporaryProgramDirectory();
  ~TemporaryProgramDirectory();
  TemporaryProgramDirectory(const TemporaryProgramDirectory&) = delete;
  TemporaryProgramDirectory& operator=(const TemporaryProgramDirectory&) = delete;

  const std::filesystem::path& Path() const { return folder_.Path(); }
  // Copies a test rule module (built as <module>.so) into the directory as `fileName`.
  void AddTestModule(const std::string& module, const std::string& fileName) const;
  // Copies a file (a module we ship, for instance) into the directory as `fileName`.
  void AddFile(const std::filesystem::path& source, const std::string& fileName) const;
  // A file that is not a library, named like one.
  void AddNonLibrary(const std::string& fileName) const;

 private:
  evtkit::test::TempFolder folder_{"program"};
};
