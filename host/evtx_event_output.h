#pragma once
// The whole event of a record of an .evtx log, fetched from the event-log service beside the
// legacy record, for the JSON and XML printers.
#include <optional>
#include <string>

#include "formats/log_file.h"
#include "host/record_fields.h"
#include "host/record_printer.h"

namespace evtkit::host {

// The record's event, or nullopt for a record that has none: one of an .evt log, of an
// archive (no open log), or one the service could not read again.
std::optional<win32::LogRecordEvent> FetchRecordEvent(const CEvtStruct& record, const RecordContext& context);

// Writes the fields of the record's .evtx event into the record's JSON object; nothing for a
// record without an event.
void WriteEvtxEventJsonFields(JsonWriter& json, const CEvtStruct& record, const RecordContext& context);

}  // namespace evtkit::host
