#pragma once
// A Windows path or registry key path taken apart at its backslashes. Every component is kept,
// empty ones too ("a\\b" gives "a", "", "b"; a trailing backslash gives a last empty one), so
// that a caller can tell a damaged path from a sound one; an empty path has no components.
#include <string_view>
#include <vector>

namespace evtkit::support {

inline std::vector<std::string_view> SplitAtBackslashes(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace evtkit::support
