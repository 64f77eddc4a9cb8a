#pragma once
// Where the registry fixtures of the build lie, and scratch folders for tests that make
// machines of their own.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace registry_test {

inline std::filesystem::path FixturesDir() { return REGISTRY_FIXTURES_DIR; }
inline std::filesystem::path MachineDir(const std::string& name) { return std::filesystem::path(REGISTRY_MACHINES_DIR) / name; }

// The machines with the same registry content: hive files, the UTF-16LE export, the REGEDIT4
// export, the UTF-8 export.
inline const std::vector<std::string>& FixtureMachines() {
  static const std::vector<std::string> names = {"hive", "reg5", "reg4", "utf8"};
  return names;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-registry-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace registry_test
