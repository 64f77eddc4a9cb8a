#pragma once
// The text of one event value as an insert of a manifest event's message, in UTF-8: as the
// event's XML renders it (decimal integers, "0x..." without padding for hexadecimal types,
// "true"/"false", GUIDs as {XXXXXXXX-...}, SIDs as S-1-..., FILETIME and SYSTEMTIME as ISO 8601
// UTC, binary as upper-case hexadecimal digits, array items joined by ", "), except that an
// integer whose template item names a hexadecimal output type (win:HexInt8 ... win:HexInt64)
// is written in hexadecimal.
#include <cstdint>
#include <string>

#include "formats/evtx/evtx_xml.h"

namespace evtkit::messages {

// Output types of a template item (the manifest's outType numbers).
inline constexpr std::uint8_t kOutHexInt8 = 0x10;
inline constexpr std::uint8_t kOutHexInt64 = 0x13;

EVTKIT_INTERNAL std::string InsertTextOfValue(const win32::evtx::Value& value, std::uint8_t outType);

}  // namespace evtkit::messages
