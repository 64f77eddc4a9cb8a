#pragma once
// The whole event of a record of an .evtx log, fetched from the event-log service beside the
// legacy record, for the JSON and XML printers.
#include <optional>
#include <string>

#include "formats/log_file.h"
#include "host/record_fields.h"
#include "host/record_printer.h"
#include "messages/manifest_message.h"

namespace evtkit::host {

// The record's event, or nullopt for a record that has none: one of an .evt log, of an
// archive (no open log), a recovered record, or one the service could not read again.
std::optional<win32::LogRecordEvent> FetchRecordEvent(const CEvtStruct& record, const RecordContext& context);

// The names that the publisher's manifest, registered on the local machine, gives the event's
// level, task, opcode, keywords, channel and provider; nullopt when the event has no provider
// GUID or the machine has no manifest of its publisher.
std::optional<messages::ManifestEventNames> EventNamesOf(const win32::LogRecordEvent& event);

// Writes the event's EventData as an object under `eventDataKey` (values by name, see
// EventDataOf), or its UserData as an object under `userDataKey`; nothing for an event with
// neither.
void WriteEvtxEventData(JsonWriter& json, const win32::LogRecordEvent& event, const char* eventDataKey,
                        const char* userDataKey);

// Writes the fields of the record's .evtx event into the record's JSON object; nothing for a
// record without an event.
void WriteEvtxEventJsonFields(JsonWriter& json, const CEvtStruct& record, const RecordContext& context);

}  // namespace evtkit::host
