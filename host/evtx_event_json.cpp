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
#include "messages/manifest_event.h"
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

// A name of the manifest: null where it names none, so that every .evtx record has the key.
void NameOrNull(JsonWriter& json, const char* key, const std::optional<std::string>& name) {
  json.Key(key);
  if (name)
    json.Text(ValidUtf8(*name));
  else
    json.Null();
}

}  // namespace

std::optional<messages::ManifestEventNames> EventNamesOf(const win32::LogRecordEvent& event) {
  if (!event.document) return std::nullopt;
  const auto manifestEvent = messages::ManifestEventOfDocument(*event.document);
  if (!manifestEvent) return std::nullopt;
  return messages::ManifestEventNamesOf(*manifestEvent);
}

std::optional<win32::LogRecordEvent> FetchRecordEvent(const CEvtStruct& record, const RecordContext& context) {
  if (!context.log || context.logKeepsNoEvents) return std::nullopt;
  // A recovered record is no record of the log's own: the number it carries may be a live
  // record's, whose event is not its own.
  if (context.provenance && context.provenance->provenance != win32::Provenance::kLive) return std::nullopt;
  if (context.knownEvent) {
    if (!context.knownEvent->document) return std::nullopt;
    return *context.knownEvent;
  }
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
  const auto names = EventNamesOf(*event);
  const messages::ManifestEventNames noNames;
  const messages::ManifestEventNames& named = names ? *names : noNames;
  TextOrNull(json, "provider_guid", fields.providerGuid);
  NameOrNull(json, "provider_display_name", named.provider);
  TextOrNull(json, "channel", fields.channel);
  NameOrNull(json, "channel_display_name", named.channel);
  NumberOrNull(json, "level", fields.level);
  NameOrNull(json, "level_name", named.level);
  NumberOrNull(json, "task", fields.task);
  NameOrNull(json, "task_name", named.task);
  NumberOrNull(json, "opcode", fields.opcode);
  NameOrNull(json, "opcode_name", named.opcode);
  json.Key("keywords");
  if (fields.keywords) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%" PRIx64, *fields.keywords);
    json.Text(hex);
  } else {
    json.Null();
  }
  // Null where the machine has no manifest of the publisher; an empty array where it names
  // none of the event's keywords.
  json.Key("keyword_names");
  if (names) {
    json.BeginArray();
    for (const std::string& name : names->keywords) json.Text(ValidUtf8(name));
    json.EndArray();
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
  WriteEvtxEventData(json, *event, "event_data", "user_data");
}

void WriteEvtxEventData(JsonWriter& json, const win32::LogRecordEvent& event, const char* eventDataKey,
                        const char* userDataKey) {
  if (!event.document) return;
  if (event.document->Child(u"EventData")) {
    json.BeginObject(eventDataKey);
    for (const auto& value : evtx::EventDataOf(*event.document)) {
      json.TextKey(Utf8(value.key));
      json.Text(Utf8(value.value));
    }
    json.EndObject();
  } else if (const evtx::Element* userData = event.document->Child(u"UserData")) {
    // Written as an object even when it is a text.
    const evtx::UserDataNode node = evtx::UserDataOf(*userData);
    json.BeginObject(userDataKey);
    if (!node.isText) WriteUserDataFields(json, node);
    json.EndObject();
  }
}

}  // namespace evtkit::host
