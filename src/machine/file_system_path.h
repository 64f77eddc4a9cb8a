#pragma once
// Paths inside a machine's file system: components joined by '/', "" the root (file_system.h).
#include <string>
#include <string_view>
#include <vector>

namespace evtkit::win32 {

inline std::string JoinFilePath(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// The components of a path; empty components (a leading, doubled or trailing '/') are none.
inline std::vector<std::string> SplitFilePath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

inline std::string JoinFilePath(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) path = JoinFilePath(path, part);
  return path;
}

}  // namespace evtkit::win32
