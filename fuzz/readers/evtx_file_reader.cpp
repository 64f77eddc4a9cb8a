#include <string>
#include <vector>

#include "win32/advapi32/ansi_event_record.h"
#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/evtx/evtx_xml.h"
#include "formats/recovered_record.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {

void ReadEvtxFile(Input bytes) {
  const auto file = WriteScratchFile("log.evtx", bytes);
  DWORD error = 0;
  std::string message;
  const auto log = win32::OpenEvtxLogFile(file, &error, &message);
  if (!log) {
    if (error == 0 || message.empty()) Broken("a refused .evtx file without an error");
    return;
  }
  auto latin = [](std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
  };
  for (std::size_t i = 0; i < log->RecordCount(); ++i) {
    const win32::DecodedLogRecord record = log->Record(i);
    if (log->RecordNumberAt(i) != record.recordNumber) Broken("record number at an index");
    const std::vector<std::uint8_t> copy = win32::AnsiEventLogRecord(record, latin);
    CheckEventLogRecord(copy.data(), copy.size());
    // The whole event, as `read --format json` and `--format xml` show it.
    const win32::LogRecordEvent event = log->RecordEvent(i);
    if (!event.document) continue;  // the record changed: a warning, as for Record
    try {
      const auto fields = win32::evtx::SystemFieldsOf(*event.document, event.headerRecordId, event.writtenTime);
      if (static_cast<DWORD>(fields.eventRecordId) != record.recordNumber) Broken("event record id of a record");
    } catch (const win32::evtx::FormatError&) {
      Broken("a served record whose event has no System element");
    }
    (void)win32::evtx::EventDataOf(*event.document);
    (void)win32::evtx::EventXmlText(*event.document);
  }
  (void)log->Skipped();
  (void)log->Warnings();
  // The records outside the live ones: inside the file, in the order of their offsets.
  const win32::RecoveryReport recovered = log->Recovered();
  std::uint64_t previous = 0;
  for (const auto& item : recovered.records) {
    if (item.offset < previous || item.offset >= bytes.size()) Broken("a recovered record's offset");
    previous = item.offset;
    const std::vector<std::uint8_t> copy = win32::AnsiEventLogRecord(item.record, latin);
    CheckEventLogRecord(copy.data(), copy.size());
  }
}

}  // namespace evtkit::fuzz
