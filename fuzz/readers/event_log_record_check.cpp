#include "formats/evt/evt_format.h"
#include "readers/readers.h"

namespace evtkit::fuzz {

std::uint32_t CheckEventLogRecord(const std::uint8_t* r, std::size_t available) {
  using Field = win32::evt::RecordField;
  using support::LoadLe16;
  using support::LoadLe32;
  if (available < win32::evt::kRecordFixedSize + 4) Broken("a record shorter than its fixed part");
  const std::uint32_t length = LoadLe32(r);
  if (length > available || length < win32::evt::kRecordFixedSize + 4 || length % 4 != 0) Broken("record Length");
  if (LoadLe32(r + 4) != win32::evt::kSignature) Broken("record signature");
  if (LoadLe32(r + length - 4) != length) Broken("record closing length");
  const std::uint64_t body = length - 4;
  if (LoadLe32(r + Field::StringOffset) > body) Broken("record StringOffset");
  if (std::uint64_t(LoadLe32(r + Field::UserSidOffset)) + LoadLe32(r + Field::UserSidLength) > body)
    Broken("record SID");
  if (std::uint64_t(LoadLe32(r + Field::DataOffset)) + LoadLe32(r + Field::DataLength) > body) Broken("record data");
  // Source and computer names after the fixed part, then NumStrings NUL-terminated strings
  // from StringOffset, all inside the record.
  std::uint64_t at = win32::evt::kRecordFixedSize;
  for (int name = 0; name < 2; ++name) {
    while (at < body && r[at] != 0) ++at;
    if (at >= body) Broken("record names");
    ++at;
  }
  at = LoadLe32(r + Field::StringOffset);
  for (unsigned i = 0; i < LoadLe16(r + Field::NumStrings); ++i) {
    while (at < body && r[at] != 0) ++at;
    if (at >= body) Broken("record strings");
    ++at;
  }
  return length;
}

}  // namespace evtkit::fuzz
