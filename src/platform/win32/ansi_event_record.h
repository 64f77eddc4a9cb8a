#pragma once
// The single-byte form of an event-log record, as ReadEventLogA delivers it: the fixed part of
// EVENTLOGRECORD, the source name and the computer name in the ANSI code page, the SID
// aligned to 4 bytes, the insertion strings in the ANSI code page, the data, padding to 4
// bytes and the closing copy of Length, every offset computed for this layout.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/log_file.h"

namespace evtkit::win32 {

using AnsiConverter = std::function<std::string(std::u16string_view)>;

// Appends the record to `out` and returns its length.
EVTKIT_API std::uint32_t AppendAnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi,
                                                  std::vector<std::uint8_t>& out);
EVTKIT_API std::vector<std::uint8_t> AnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi);

}  // namespace evtkit::win32
