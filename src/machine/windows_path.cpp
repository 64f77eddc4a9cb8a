#include "machine/windows_path.h"

#include <algorithm>
#include <system_error>

#include "support/ascii.h"
#include "support/text_case.h"

namespace evtkit::win32 {

WindowsPath ParseWindowsPath(std::string_view text) {
  WindowsPath path;
  std::string normal(text);
  std::replace(normal.begin(), normal.end(), '/', '\\');
  std::string_view rest = normal;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\??\\")) {
    rest.remove_prefix(4);
    if (rest.size() >= 4 && EqualsNoCase(rest.substr(0, 4), "UNC\\")) {
      path.unc = true;
      path.rooted = true;
      rest.remove_prefix(4);
    }
  } else if (rest.starts_with("\\\\")) {
    path.unc = true;
    path.rooted = true;
    rest.remove_prefix(2);
  }
  if (!path.unc && rest.size() >= 2 && rest[1] == ':' && support::IsAsciiLetter(rest[0])) {
    path.drive = support::AsciiUpper(rest[0]);
    rest.remove_prefix(2);
  }
  if (!path.unc && rest.starts_with("\\")) path.rooted = true;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Never above the root; for a UNC path never above the share.
      if (path.components.size() > (path.unc ? 2u : 0u)) path.components.pop_back();
      continue;
    }
    path.components.emplace_back(part);
  }
  return path;
}

std::optional<std::filesystem::path> FindChildNoCase(const std::filesystem::path& folder, std::string_view name) {
  std::error_code error;
  std::filesystem::path exact = folder / std::string(name);
  if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) return exact;
  std::optional<std::filesystem::path> best;
  std::string bestName;
  std::filesystem::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (!EqualsNoCase(entry, name)) continue;
    // Several spellings of one name (possible on a case-sensitive copy): take the first in order.
    if (!best || entry < bestName) {
      best = it->path();
      bestName = entry;
    }
  }
  return best;
}

std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& base,
                                                  const std::vector<std::string>& components, std::size_t first) {
  std::filesystem::path current = base;
  for (std::size_t i = first; i < components.size(); ++i) {
    auto child = FindChildNoCase(current, components[i]);
    if (!child) return std::nullopt;
    current = *child;
  }
  std::error_code error;
  if (!std::filesystem::exists(current, error)) return std::nullopt;
  return current;
}

}  // namespace evtkit::win32
