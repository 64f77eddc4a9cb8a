#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "machine/environment_expansion.h"
#include "readers/readers.h"
#include "support/text_case.h"

namespace evtkit::fuzz {

void ReadEnvironment(Input bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Lines "name=value" (plain) or "name%value" (expandable), as the Environment key holds them.
  std::vector<win32::SessionEnvironmentValue> values;
  std::size_t start = 0;
  while (start < text.size() && values.size() < 256) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t split = line.find_first_of("=%");
    if (split == std::string_view::npos || split == 0) continue;
    values.push_back({std::string(line.substr(0, split)), std::string(line.substr(split + 1)), line[split] == '%'});
  }
  std::map<std::string, std::string> variables = {{"systemroot", "C:\\WINDOWS"}};
  win32::EnvironmentLookup lookup = [&](std::string_view name) -> const std::string* {
    auto found = variables.find(win32::FoldCase(name));
    return found == variables.end() ? nullptr : &found->second;
  };
  std::vector<std::string> warnings;
  win32::SetSessionEnvironment(
      values, lookup, [&](const std::string& name, const std::string& value) { variables[win32::FoldCase(name)] = value; },
      "fuzz", warnings);
  for (const auto& [name, value] : variables)
    if (win32::Utf16Length(value) > win32::kEnvironmentValueLimit) Broken("an environment value beyond the bound");
  // The whole input as one text to expand, as a module path is.
  if (auto expanded = win32::ExpandEnvironmentReferences(text, lookup))
    if (win32::Utf16Length(*expanded) > win32::kEnvironmentValueLimit) Broken("an expansion beyond the bound");
}

}  // namespace evtkit::fuzz
