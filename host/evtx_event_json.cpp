// The .evtx event's own fields in a record's JSON line: the System element's fields, EventData
// by name or UserData as an object.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_xml.h"
#include "host/evtx_event_output.h"
#include "host/record_output.h"
#include "records/evt_struct.h"
#include "support/code_page_text.h"
#include "win32/advapi32/eventlog.h"

namespace evtkit::host {
namespace {

namespace evtx = win32::evtx;
using Json = nlohmann::ordered_json;

// A UserData element as JSON: an element without attributes (namespace declarations aside)
// and without child elements is its text; any other is an object of its attributes and then
// its children by name, the text beside them under "#text". A name that comes again makes
// its values an array, in document order.
Json ElementJson(const evtx::Element& element) {
  std::vector<std::pair<std::string, std::vector<Json>>> fields;  // in document order
  auto add = [&](std::string key, Json value) {
    for (auto& [name, values] : fields) {
      if (name == key) {
        values.push_back(std::move(value));
        return;
      }
    }
    fields.emplace_back(std::move(key), std::vector<Json>{});
    fields.back().second.push_back(std::move(value));
  };
  for (const auto& attribute : element.attributes) {
    if (evtx::IsNamespaceDeclaration(attribute.name.str())) continue;
    add(win32::Utf8FromUtf16(attribute.name.str()), win32::Utf8FromUtf16(evtx::TextOf(attribute.value)));
  }
  std::u16string text;
  bool hasChildren = false;
  for (const auto& item : element.content) {
    if (item.kind == evtx::Content::Kind::kElement) {
      if (!item.element) continue;
      hasChildren = true;
      add(win32::Utf8FromUtf16(item.element->name.str()), ElementJson(*item.element));
    } else {
      text += evtx::TextOf({item});
    }
  }
  if (fields.empty() && !hasChildren) return win32::Utf8FromUtf16(text);
  if (text.find_first_not_of(u" \t\r\n") != std::u16string::npos) add("#text", win32::Utf8FromUtf16(text));
  Json object = Json::object();
  for (auto& [name, values] : fields) {
    object[name] = values.size() == 1 ? std::move(values.front()) : Json(std::move(values));
  }
  return object;
}

// Writes JSON with the commands' own string escaping (control characters of the log never
// reach a terminal raw).
void AppendJson(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      AppendJsonText(out, key);
      out += ':';
      AppendJson(out, item);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      AppendJson(out, item);
    }
    out += ']';
  } else if (value.is_string()) {
    AppendJsonText(out, value.get_ref<const std::string&>());
  } else {
    out += value.dump();
  }
}

void AppendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void AppendText(std::string& out, const char* key, const std::u16string& value) {
  AppendKey(out, key);
  if (value.empty())
    out += "null";
  else
    AppendJsonText(out, win32::Utf8FromUtf16(value));
}

void AppendNumber(std::string& out, const char* key, const std::optional<std::uint64_t>& value) {
  AppendKey(out, key);
  out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace

std::optional<win32::LogRecordEvent> FetchRecordEvent(const CEvtStruct& record, const RecordContext& context) {
  if (!context.log) return std::nullopt;
  win32::LogRecordEvent event;
  if (!win32::GetEventLogRecordEvent(context.log, record.GetRecordNumber(), &event) || !event.document)
    return std::nullopt;
  return event;
}

void AppendEvtxEventJson(std::string& out, const CEvtStruct& record, const RecordContext& context) {
  const auto event = FetchRecordEvent(record, context);
  if (!event) return;
  evtx::EventSystemFields fields;
  try {
    fields = evtx::SystemFieldsOf(*event->document, event->headerRecordId, event->writtenTime);
  } catch (const evtx::FormatError&) {
    return;  // the service serves no event without a System element
  }
  AppendKey(out, "event_record_id");
  out += std::to_string(fields.eventRecordId);
  AppendText(out, "provider", fields.provider);
  AppendText(out, "provider_guid", fields.providerGuid);
  AppendText(out, "channel", fields.channel);
  AppendNumber(out, "level", fields.level);
  AppendNumber(out, "task", fields.task);
  AppendNumber(out, "opcode", fields.opcode);
  AppendKey(out, "keywords");
  if (fields.keywords) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "\"0x%" PRIx64 "\"", *fields.keywords);
    out += hex;
  } else {
    out += "null";
  }
  AppendNumber(out, "version", fields.version);
  AppendNumber(out, "process_id", fields.processId);
  AppendNumber(out, "thread_id", fields.threadId);
  AppendText(out, "activity_id", fields.activityId);
  AppendText(out, "related_activity_id", fields.relatedActivityId);
  AppendKey(out, "time_created");
  AppendJsonText(out, context.times->WriteFileTime(fields.timeCreated));
  if (event->document->Child(u"EventData")) {
    AppendKey(out, "event_data");
    out += '{';
    bool first = true;
    for (const auto& value : evtx::EventDataOf(*event->document)) {
      if (!first) out += ',';
      first = false;
      AppendJsonText(out, win32::Utf8FromUtf16(value.key));
      out += ':';
      AppendJsonText(out, win32::Utf8FromUtf16(value.value));
    }
    out += '}';
  } else if (const evtx::Element* userData = event->document->Child(u"UserData")) {
    AppendKey(out, "user_data");
    Json json = ElementJson(*userData);
    if (!json.is_object()) json = Json::object();  // a UserData element without children
    AppendJson(out, json);
  }
}

}  // namespace evtkit::host
