#include "formats/evt/evt_format.h"
#include "readers/readers.h"

namespace evtkit::fuzz {

std::uint32_t CheckEventLogRecord(const std::uint8_t* r, std::size_t available) {
  using win32::evt::ReadU16;
  using win32::evt::ReadU32;
  if (available < win32::evt::kRecordFixedSize + 4) Broken("a record shorter than its fixed part");
  const std::uint32_t length = ReadU32(r);
  if (length > available || length < win32::evt::kRecordFixedSize + 4 || length % 4 != 0) Broken("record Length");
  if (ReadU32(r + 4) != win32::evt::kSignature) Broken("record signature");
  if (ReadU32(r + length - 4) != length) Broken("record closing length");
  const std::uint64_t body = length - 4;
  if (ReadU32(r + 36) > body) Broken("record StringOffset");
  if (std::uint64_t(ReadU32(r + 44)) + ReadU32(r + 40) > body) Broken("record SID");
  if (std::uint64_t(ReadU32(r + 52)) + ReadU32(r + 48) > body) Broken("record data");
  // Source and computer names after the fixed part, then NumStrings NUL-terminated strings
  // from StringOffset, all inside the record.
  std::uint64_t at = win32::evt::kRecordFixedSize;
  for (int name = 0; name < 2; ++name) {
    while (at < body && r[at] != 0) ++at;
    if (at >= body) Broken("record names");
    ++at;
  }
  at = ReadU32(r + 36);
  for (unsigned i = 0; i < ReadU16(r + 26); ++i) {
    while (at < body && r[at] != 0) ++at;
    if (at >= body) Broken("record strings");
    ++at;
  }
  return length;
}

}  // namespace evtkit::fuzz
