#pragma once
// The record's data as hex-dump lines.
#include <cstdint>
#include <span>
#include <string>

#include "results/evt_info.h"

namespace evtkit::generic {

// One line: the offset (4 hex digits, more when needed), 16 bytes in hex (a gap after the
// eighth) and their printable text ("." for the others).
std::string HexDumpLine(std::span<const std::uint8_t> data, std::size_t offset);
// A DataLength field (unless the caller wrote one), then one field per line of 16 bytes.
void AddHexDumpFields(std::span<const std::uint8_t> data, CEvtInfo& info, bool withLength = true);

}  // namespace evtkit::generic
