#include "formats/evtx/evtx_checksum.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "formats/evtx/evtx_format.h"

namespace evtkit::win32::evtx {

// zlib's CRC-32 is the same checksum (polynomial 0xEDB88320, inverted before and after) and
// computes it several bytes at a time: every chunk's records are checksummed when a log opens.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  uLong value = crc;
  while (size > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    value = crc32(value, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t ChunkHeaderChecksum(const std::uint8_t* chunk) {
  std::uint32_t crc = Crc32(chunk, kChunkFlags);
  return Crc32(chunk + kChunkStringTable, kChunkHeaderSize - kChunkStringTable, crc);
}

}  // namespace evtkit::win32::evtx
