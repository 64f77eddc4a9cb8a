#include "readers/temp_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace evtkit::fuzz {
namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Broken("cannot make a scratch folder");
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& ScratchFolder() {
  static const Folder folder;
  return folder.path;
}

std::filesystem::path WriteScratchFile(const char* name, Input bytes) {
  const std::filesystem::path file = ScratchFolder() / name;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) Broken("cannot write a scratch file");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) Broken("short scratch write");
  std::fclose(out);
  return file;
}

}  // namespace evtkit::fuzz
