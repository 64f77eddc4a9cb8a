#include <algorithm>
#include <string>
#include <vector>

#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/recovered_record.h"
#include "readers/readers.h"

namespace evtkit::fuzz {
namespace {

std::string Latin(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

void ReadEvtFile(Input bytes) {
  DWORD error = 0;
  std::string message;
  auto file = win32::EvtLogFile::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "fuzz.evt", &error,
                                           &message);
  if (!file) {
    if (error == 0 || message.empty()) Broken("a refused .evt file without an error");
    return;
  }
  for (std::size_t i = 0; i < file->RecordCount(); ++i) {
    const win32::DecodedLogRecord record = file->Record(i);
    if (file->RecordNumberAt(i) != record.recordNumber) Broken("record number at an index");
    if (std::uint64_t(file->RecordOffsetAt(i)) >= bytes.size()) Broken("record offset");
    if (file->RecordLengthAt(i) > bytes.size()) Broken("record length");
    const std::vector<std::uint8_t> copy = win32::AnsiEventLogRecord(record, Latin);
    CheckEventLogRecord(copy.data(), copy.size());
    // The service converts from the record's bytes directly: the same form as the decoded one.
    win32::AnsiRecordBuffer direct;
    win32::AppendAnsiRecord(*file, i, 1252, direct);
    const std::vector<std::uint8_t> decoded = win32::AnsiEventLogRecord(
        record, [](std::u16string_view text) { return win32::AnsiFromUtf16(text, 1252); });
    if (direct.Size() != decoded.size() || !std::equal(decoded.begin(), decoded.end(), direct.Data()))
      Broken("the single-byte form converted from the record's bytes differs from the decoded record's");
  }
  (void)file->Skipped();
  (void)file->Warnings();
  // What the free space holds is checked as the live records are.
  const win32::RecoveryReport recovered = file->Recovered();
  for (const auto& found : recovered.records) {
    if (found.offset >= bytes.size() || found.provenance != win32::Provenance::kSlack) Broken("recovered record place");
    for (std::size_t i = 0; i < file->RecordCount(); ++i)
      if (file->RecordOffsetAt(i) == found.offset) Broken("a live record recovered");
    const std::vector<std::uint8_t> copy = win32::AnsiEventLogRecord(found.record, Latin);
    CheckEventLogRecord(copy.data(), copy.size());
  }
  for (const auto& fragment : recovered.fragments)
    if (fragment.offset >= bytes.size() || fragment.reason.empty()) Broken("fragment place");
}

}  // namespace evtkit::fuzz
