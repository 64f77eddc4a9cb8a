#pragma once
// The CRC-32 that guards the EVTX file header, the chunk headers and the chunks' record data
// (the RFC 1952 polynomial, initial value 0).
#include <cstddef>
#include <cstdint>

#include "support/export.h"

namespace evtkit::win32::evtx {

// Continues a checksum over more bytes; start with crc = 0.
EVTKIT_INTERNAL std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// The checksum of a chunk header: its first 120 bytes, then bytes 128 to 512.
EVTKIT_INTERNAL std::uint32_t ChunkHeaderChecksum(const std::uint8_t* chunk);

}  // namespace evtkit::win32::evtx
