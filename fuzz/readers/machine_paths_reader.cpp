// Path resolution in a machine folder: the input builds a small folder (folders, files and
// symbolic links with any targets), then asks for Windows paths in it. Whatever is resolved must
// lie inside the folder, and what opens must be the file resolved.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "machine/host_folder_file_system.h"
#include "machine/windows_path.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 48;
constexpr std::size_t kMaxQueries = 32;

// A relative path of plain components ("a/b/c"): no "", "." or "..", so nothing is made outside.
bool IsPlainPath(std::string_view path) {
  if (path.empty() || path.size() > 200) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Lines: "d PATH" a folder, "f PATH" a file, "l PATH TARGET" a symbolic link (TARGET is
// anything, also absolute or with ".."), "q WINDOWS-PATH" a lookup, "r" Refresh.
void ReadMachinePaths(Input bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const fs::path root = ScratchFolder() / "machine";
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root, error);
  std::size_t entries = 0;
  std::vector<std::string> queries;
  for (std::string_view line : Lines(text)) {
    if (line.size() < 2 || line[1] != ' ') {
      if (line == "r") queries.emplace_back("\x01refresh");
      continue;
    }
    const char kind = line[0];
    std::string_view rest = line.substr(2);
    if (kind == 'q') {
      if (queries.size() < kMaxQueries && rest.find('\0') == std::string_view::npos) queries.emplace_back(rest);
      continue;
    }
    if (++entries > kMaxEntries) continue;
    std::string_view path = rest, target;
    if (kind == 'l') {
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) continue;
      path = rest.substr(0, space);
      target = rest.substr(space + 1);
      if (target.empty() || target.find('\0') != std::string_view::npos) continue;
    }
    if (!IsPlainPath(path)) continue;
    const fs::path at = root / std::string(path);
    fs::create_directories(at.parent_path(), error);
    if (kind == 'd') fs::create_directory(at, error);
    if (kind == 'f') std::ofstream(at, std::ios::binary) << path;
    if (kind == 'l') (void)::symlink(std::string(target).c_str(), at.c_str());
  }
  const fs::path realRoot = fs::weakly_canonical(root, error);
  win32::HostFolderFileSystem files(root, false);
  for (const std::string& query : queries) {
    if (query == "\x01refresh") {
      files.Refresh();
      continue;
    }
    const win32::WindowsPath parsed = win32::ParseWindowsPath(query);
    const auto resolved = files.Resolve(parsed.components);
    if (!resolved) continue;
    // What was resolved lies inside the folder, and holds no link.
    char* real = ::realpath((root / *resolved).c_str(), nullptr);
    if (real) {
      const std::string realPath(real);
      std::free(real);
      if (realPath != realRoot.string() && !realPath.starts_with(realRoot.string() + "/"))
        Broken("a path resolved in a machine folder leads out of it");
    }
    if (!resolved->empty()) {
      struct stat status {};
      if (::lstat((root / *resolved).c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        Broken("a resolved path ends in a symbolic link");
    }
    std::string problem;
    if (auto file = files.Open(*resolved, &problem)) {
      char byte = 0;
      if (file->ReadAt(0, &byte, 1) < 0) Broken("a file opened in a machine folder cannot be read");
    }
    (void)files.List(*resolved);
    (void)files.Status(*resolved);
  }
  (void)files.Warnings();
}

}  // namespace evtkit::fuzz
