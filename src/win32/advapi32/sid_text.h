#pragma once
// Security identifiers in their binary form (revision, count, 48-bit authority, 32-bit
// sub-authorities) and their text form "S-1-5-21-...".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/binary_sid.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

// The length of a valid binary SID that starts at `sid`, reading at most `available` bytes;
// 0 when the bytes are no valid SID (BinarySidLength).
std::size_t ValidSidLength(const std::uint8_t* sid, std::size_t available);
// "S-1-5-18"; empty when the bytes are no valid SID.
std::string SidToText(const std::uint8_t* sid, std::size_t available);
// The binary form of "S-1-..." text; nullopt when the text is no SID.
std::optional<std::vector<std::uint8_t>> SidFromText(std::string_view text);

}  // namespace evtkit::win32
