// The .evtx event's own fields in a record's JSON line: the System element's fields, EventData
// by name or UserData as an object.
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_xml.h"
#include "host/evtx_event_output.h"
#include "records/evt_struct.h"
#include "support/code_page_text.h"
#include "win32/advapi32/eventlog.h"

namespace evtkit::host {
namespace {

namespace evtx = win32::evtx;

std::string Utf8(std::u16string_view text) { return win32::Utf8FromUtf16(text); }

// A UserData node as a JSON value: a text, or an object of its fields, a name that came
// again an array of its values.
void WriteUserData(JsonWriter& json, const evtx::UserDataNode& node);

void WriteUserDataFields(JsonWriter& json, const evtx::UserDataNode& node) {
  for (const auto& [name, values] : node.fields) {
    json.TextKey(name);
    if (values.size() == 1) {
      WriteUserData(json, values.front());
      continue;
    }
    json.BeginArray();
    for (const auto& value : values) WriteUserData(json, value);
    json.EndArray();
  }
}

void WriteUserData(JsonWriter& json, const evtx::UserDataNode& node) {
  if (node.isText) {
    json.Text(node.text);
    return;
  }
  json.BeginObject();
  WriteUserDataFields(json, node);
  json.EndObject();
}

void TextOrNull(JsonWriter& json, const char* key, const std::u16string& value) {
  json.Key(key);
  if (value.empty())
    json.Null();
  else
    json.Text(Utf8(value));
}

void NumberOrNull(JsonWriter& json, const char* key, const std::optional<std::uint64_t>& value) {
  json.Key(key);
  if (value)
    json.Number(*value);
  else
    json.Null();
}

}  // namespace

std::optional<win32::LogRecordEvent> FetchRecordEvent(const CEvtStruct& record, const RecordContext& context) {
  if (!context.log) return std::nullopt;
  win32::LogRecordEvent event;
  if (!win32::GetEventLogRecordEvent(context.log, record.GetRecordNumber(), &event) || !event.document)
    return std::nullopt;
  return event;
}

void WriteEvtxEventJsonFields(JsonWriter& json, const CEvtStruct& record, const RecordContext& context) {
  const auto event = FetchRecordEvent(record, context);
  if (!event) return;
  evtx::EventSystemFields fields;
  try {
    fields = evtx::SystemFieldsOf(*event->document, event->headerRecordId, event->writtenTime);
  } catch (const evtx::FormatError&) {
    return;  // the service serves no event without a System element
  }
  json.Key("event_record_id");
  json.Number(fields.eventRecordId);
  TextOrNull(json, "provider", fields.provider);
  TextOrNull(json, "provider_guid", fields.providerGuid);
  TextOrNull(json, "channel", fields.channel);
  NumberOrNull(json, "level", fields.level);
  NumberOrNull(json, "task", fields.task);
  NumberOrNull(json, "opcode", fields.opcode);
  json.Key("keywords");
  if (fields.keywords) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%" PRIx64, *fields.keywords);
    json.Text(hex);
  } else {
    json.Null();
  }
  NumberOrNull(json, "version", fields.version);
  NumberOrNull(json, "process_id", fields.processId);
  NumberOrNull(json, "thread_id", fields.threadId);
  TextOrNull(json, "activity_id", fields.activityId);
  TextOrNull(json, "related_activity_id", fields.relatedActivityId);
  json.Key("time_created");
  json.Text(context.times->WriteFileTime(fields.timeCreated));
  if (event->document->Child(u"EventData")) {
    json.BeginObject("event_data");
    for (const auto& value : evtx::EventDataOf(*event->document)) {
      json.TextKey(Utf8(value.key));
      json.Text(Utf8(value.value));
    }
    json.EndObject();
  } else if (const evtx::Element* userData = event->document->Child(u"UserData")) {
    // Written as an object even when it is a text.
    const evtx::UserDataNode node = evtx::UserDataOf(*userData);
    json.BeginObject("user_data");
    if (!node.isText) WriteUserDataFields(json, node);
    json.EndObject();
  }
}

}  // namespace evtkit::host
