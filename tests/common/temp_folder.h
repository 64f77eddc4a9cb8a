#pragma once
// Folders for the files that tests write. Each is new and empty, below the system's temporary
// folder ($TMPDIR, else /tmp), named after the test that made it and made unique by mkdtemp,
// so that the processes of `ctest -j`, and whole test binaries run side by side, never share
// one; it is removed when its test is done. EVTKIT_KEEP_TEST_FOLDERS=1 in the environment keeps
// every folder and names it on stderr, to look at what a test wrote.
//   TempFolder folder;                 a folder held by the test (or by its suite)
//   CurrentTestFolder() / "file"       the folder of the running test, for helpers that write
//                                      files without a folder in hand
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace evtkit::test {

inline bool KeepTestFolders() {
  const char* keep = std::getenv("EVTKIT_KEEP_TEST_FOLDERS");
  return keep && *keep && std::strcmp(keep, "0") != 0;
}

// "evtkit-<suite>.<test>-<purpose>-": the running test's name (in SetUpTestSuite, its suite's)
// in characters that any file system takes, cut short so that the paths below it stay far from
// the 260 characters of a Windows path.
inline std::string TempFolderPrefix(std::string_view purpose) {
  std::string name;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (const ::testing::TestInfo* test = unit.current_test_info()) {
    name = std::string(test->test_suite_name()) + "." + test->name();
  } else if (const ::testing::TestSuite* suite = unit.current_test_suite()) {
    name = suite->name();
  }
  if (!purpose.empty()) name += (name.empty() ? "" : "-") + std::string(purpose);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  if (name.size() > 60) name.resize(60);
  return "evtkit-" + name + "-";
}

class TempFolder {
 public:
  // `purpose` joins the test's name in the folder's name ("machines", "program").
  explicit TempFolder(std::string_view purpose = {}) : keep_(KeepTestFolders()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (TempFolderPrefix(purpose) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
    path_ = pattern;
    if (keep_) std::cerr << "test files kept in " << path_.string() << "\n";
  }
  ~TempFolder() {
    if (keep_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Leaves the folder in place when the object goes.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_;
};

namespace detail {

// Holds the folders of CurrentTestFolder and drops each when its test or suite has ended (after
// the fixture's destructor and TearDownTestSuite, which may still close files in it).
class TestFolderListener : public ::testing::EmptyTestEventListener {
 public:
  std::unique_ptr<TempFolder> test;
  std::unique_ptr<TempFolder> suite;

  void OnTestEnd(const ::testing::TestInfo&) override { test.reset(); }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override { suite.reset(); }
};

inline TestFolderListener& Listener() {
  // Owned by googletest's list of listeners from here on.
  static TestFolderListener* const listener = [] {
    auto* made = new TestFolderListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *listener;
}

}  // namespace detail

// The folder of the running test (in SetUpTestSuite: of its suite), made at the first call and
// removed when that test (suite) has ended.
inline const std::filesystem::path& CurrentTestFolder() {
  detail::TestFolderListener& listener = detail::Listener();
  std::unique_ptr<TempFolder>& folder =
      ::testing::UnitTest::GetInstance()->current_test_info() ? listener.test : listener.suite;
  if (!folder) folder = std::make_unique<TempFolder>();
  return folder->Path();
}

}  // namespace evtkit::test
