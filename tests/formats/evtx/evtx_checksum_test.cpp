// The CRC-32 of EVTX headers and record data: the standard check values, and a checksum
// continued over pieces equal to the one over the whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/evtx/evtx_checksum.h"

namespace {

using evtkit::win32::evtx::Crc32;

std::uint32_t CrcOf(const std::string& text) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(EvtxChecksum, GivesTheStandardCheckValues) {
  const struct {
    std::string input;
    std::uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(CrcOf(c.input), c.crc) << '"' << c.input << '"';
}

TEST(EvtxChecksum, ContinuesOverPieces) {
  std::vector<std::uint8_t> bytes(65536 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  const std::uint32_t whole = Crc32(bytes.data(), bytes.size());
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{512}, bytes.size() - 1, bytes.size()}) {
    const std::uint32_t first = Crc32(bytes.data(), split);
    EXPECT_EQ(Crc32(bytes.data() + split, bytes.size() - split, first), whole) << "split at " << split;
  }
}

}  // namespace
