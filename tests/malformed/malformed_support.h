/*
 * Patches, reads and cuts byte vectors that hold sound artefacts, and moves such vectors to and
 * from disk. The patch and read helpers go through at(), so an offset outside the sample throws
 * std::out_of_range and the case fails instead of touching other memory. Values are little-endian
 * whatever the host's byte order.
 */
#pragma once
// Helpers for the malformed-input tables: little-endian patches and truncations of sound
// artefacts, and files for readers that take a path.
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_folder.h"

namespace malformed {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = std::uint8_t(value);
  bytes.at(at + 1) = std::uint8_t(value >> 8);
}
inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = std::uint8_t(value >> (8 * i));
}
inline std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 | std::uint32_t(bytes.at(at + 2)) << 16 |
         std::uint32_t(bytes.at(at + 3)) << 24;
}
inline std::uint16_t Get16(const Bytes& bytes, std::size_t at) {
  return std::uint16_t(bytes.at(at) | bytes.at(at + 1) << 8);
}
inline Bytes Truncated(const Bytes& bytes, std::size_t size) {
  // The size is limited to what there is, so a cut past the end returns the whole input.
  return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(size, bytes.size())));
}

inline Bytes ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A file in this test's own folder.
inline std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
  const auto file = evtkit::test::CurrentTestFolder() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream is closed as the function returns, so the caller can open the path at once.
  return file;
}

}  // namespace malformed
