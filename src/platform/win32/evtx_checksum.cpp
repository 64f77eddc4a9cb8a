/*
 * Computes CRC-32 with a table built at compile time, and from it the checksum of a chunk header.
 */
#include "platform/win32/evtx_checksum.h"

#include <array>

#include "platform/win32/evtx_format.h"

namespace evtkit::win32::evtx {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Hashes two ranges and skips the bytes from kChunkFlags up to kChunkStringTable. The first result
// seeds the second call, where the inversion on entry undoes the final one.
std::uint32_t ChunkHeaderChecksum(const std::uint8_t* chunk) {
  std::uint32_t crc = Crc32(chunk, kChunkFlags);
  return Crc32(chunk + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, crc);
}

}  // namespace evtkit::win32::evtx
