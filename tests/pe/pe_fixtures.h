#pragma once
// Paths of the message modules that the build makes from the .mc texts of this folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pe_test {

inline std::filesystem::path Fixture(const std::string& name) { return std::filesystem::path(EVTKIT_PE_FIXTURE_DIR) / name; }

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace pe_test
