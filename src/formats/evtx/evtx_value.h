#pragma once
// Typed EVTX values rendered to text the way Windows renders them in an event's XML, and the
// conversions that mapping a record to the legacy form needs (numbers, SIDs, times).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/evtx/evtx_xml.h"

namespace evtkit::win32::evtx {

// Text of a value: decimal integers, "0x..." for hexadecimal types, "true"/"false", GUIDs as
// {XXXXXXXX-...}, SIDs as S-1-..., times as ISO 8601 UTC, binary as upper-case hex digits.
// An array renders its items separated by ", ". A value whose bytes do not fit its type
// renders as hex digits of the bytes.
EVTKIT_INTERNAL std::u16string RenderValue(const Value& value);

// The items of an array value (type with 0x80), each with the base type; strings are split
// at their terminators. A value that is not an array yields itself alone.
EVTKIT_INTERNAL std::vector<Value> SplitArray(const Value& value);

// An integer value (any width, hexadecimal types, booleans) or text holding a decimal or
// 0x-prefixed number; nullopt for anything else.
EVTKIT_INTERNAL std::optional<std::uint64_t> UnsignedOf(const Value& value);
EVTKIT_INTERNAL std::optional<std::uint64_t> UnsignedOfText(std::u16string_view text);

// "S-1-5-18" for a binary SID; nullopt when the bytes are not a well-formed SID.
EVTKIT_INTERNAL std::optional<std::string> SidText(const std::uint8_t* bytes, std::size_t size);
// The binary SID of "S-1-5-18"; nullopt when the text is not one.
EVTKIT_INTERNAL std::optional<std::vector<std::uint8_t>> SidFromText(std::u16string_view text);
// Size of the well-formed SID at the start of bytes, 0 when there is none.
EVTKIT_INTERNAL std::size_t SidSize(const std::uint8_t* bytes, std::size_t size);

// FILETIME (100 ns ticks since 1601) as "YYYY-MM-DDTHH:MM:SS.fffffffffZ" (nanoseconds, as
// Windows writes SystemTime).
EVTKIT_INTERNAL std::string FileTimeText(std::uint64_t fileTime);
// "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" back to a FILETIME; nullopt when it is not such a time.
EVTKIT_INTERNAL std::optional<std::uint64_t> FileTimeOfText(std::u16string_view text);
// Seconds since 1970 of a FILETIME, clamped to the 32-bit range of the legacy record.
EVTKIT_INTERNAL std::uint32_t UnixSecondsOfFileTime(std::uint64_t fileTime);

// Text made of ASCII characters only, widened.
EVTKIT_INTERNAL std::u16string Widen(std::string_view ascii);

}  // namespace evtkit::win32::evtx
