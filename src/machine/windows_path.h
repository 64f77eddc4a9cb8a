#pragma once
// Windows paths taken apart, and resolved against a host folder without regard to case.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/export.h"

namespace evtkit::win32 {

struct WindowsPath {
  char drive = 0;       // upper-case drive letter, 0 when none
  bool unc = false;     // \\server\share\...
  bool rooted = false;  // starts at a root ("C:\", "\")
  std::vector<std::string> components;  // "." dropped, ".." applied, never above the root
};

// Splits a path at "\" and "/", with the prefixes "\\?\" and "\??\" removed. For a UNC path
// the first two components are the server and the share.
EVTKIT_INTERNAL WindowsPath ParseWindowsPath(std::string_view utf8);

// Follows the components down from base, each matched without regard to case (an exact match
// preferred); nullopt when one is missing.
EVTKIT_INTERNAL std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& base,
                                                                  const std::vector<std::string>& components,
                                                                  std::size_t first = 0);
// A child of a folder whose name matches without regard to case.
EVTKIT_INTERNAL std::optional<std::filesystem::path> FindChildNoCase(const std::filesystem::path& folder,
                                                                     std::string_view name);

}  // namespace evtkit::win32
