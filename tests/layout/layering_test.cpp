// The library's layers include downwards only: a format reader knows nothing of the machine or
// the Windows services, the machine nothing of the services, the services nothing of the
// domain classes, and nothing shipped reaches the writers. The folders of src/ say which layer
// a file belongs to; this test reads every project include and keeps the layers from drifting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of a file below src/ (its first folder); the types and codes of the Windows layer
// are a layer of their own, which every layer may use.
std::string LayerOf(const std::string& path) {
  if (path == "win32/win32_types.h" || path == "win32/file_time.h") return "win32 types";
  const auto slash = path.find('/');
  return slash == std::string::npos ? "api" : path.substr(0, slash);
}

const std::map<std::string, std::set<std::string>>& AllowedIncludes() {
  static const std::set<std::string> domain = {"api", "records", "sources", "messages", "results", "rules",
                                               "resources", "classlib", "win32", "win32 types", "machine",
                                               "formats", "support"};
  static const std::map<std::string, std::set<std::string>> allowed = {
      {"support", {"support", "win32 types"}},
      {"win32 types", {"support", "win32 types"}},
      {"formats", {"formats", "support", "win32 types"}},
      {"machine", {"machine", "formats", "support", "win32 types"}},
      {"win32", {"win32", "machine", "formats", "support", "win32 types"}},
      {"classlib", {"classlib", "win32", "support", "win32 types"}},
      {"writers", {"writers", "formats", "support", "win32 types"}},
      {"api", domain},
      {"records", domain},
      {"sources", domain},
      {"messages", domain},
      {"results", domain},
      {"rules", domain},
      {"resources", domain},
  };
  return allowed;
}

struct Include {
  std::string file;  // below src/
  int line;
  std::string target;
};

std::vector<Include> ProjectIncludes(const fs::path& src) {
  static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    std::ifstream in(entry.path());
    std::string text;
    std::smatch match;
    for (int line = 1; std::getline(in, text); ++line)
      if (std::regex_search(text, match, include))
        found.push_back({fs::relative(entry.path(), src).generic_string(), line, match[1]});
  }
  return found;
}

TEST(Layering, EveryLayerIncludesOnlyTheLayersBelowIt) {
  const fs::path src = fs::path(EVTKIT_SOURCE_DIR) / "src";
  const auto includes = ProjectIncludes(src);
  ASSERT_GT(includes.size(), 100u) << "no includes found below " << src;
  for (const Include& include : includes) {
    const std::string from = LayerOf(include.file);
    const auto allowed = AllowedIncludes().find(from);
    ASSERT_NE(allowed, AllowedIncludes().end()) << "src/" << include.file << " lies in no known layer";
    EXPECT_TRUE(fs::exists(src / include.target))
        << "src/" << include.file << ":" << include.line << " includes \"" << include.target
        << "\", which is not below src/";
    EXPECT_TRUE(allowed->second.count(LayerOf(include.target)))
        << "src/" << include.file << ":" << include.line << " (" << from << ") includes \"" << include.target
        << "\" (" << LayerOf(include.target) << ")";
  }
}

}  // namespace
