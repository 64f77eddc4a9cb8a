#pragma once
// The objects of a command's JSON-lines output, one a line.
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace evtkit::testing {

inline std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream stream(out);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace evtkit::testing
