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

// A UserData element's JSON value: an element without attributes (namespace declarations
// aside) and without child elements is its text; any other is an object of its attributes and
// then its children by name, the text beside them under "#text". A name that comes again makes
// its values an array, in document order.
class UserDataValue {
 public:
  explicit UserDataValue(const evtx::Element& element) {
    for (const auto& attribute : element.attributes) {
      if (evtx::IsNamespaceDeclaration(attribute.name.str())) continue;
      Add(Utf8(attribute.name.str()), UserDataValue(Utf8(evtx::TextOf(attribute.value))));
    }
    std::u16string text;
    for (const auto& item : element.content) {
      if (item.kind == evtx::Content::Kind::kElement) {
        if (item.element) Add(Utf8(item.element->name.str()), UserDataValue(*item.element));
      } else {
        text += evtx::TextOf({item});
      }
    }
    if (fields_.empty()) {
      text_ = Utf8(text);
      isText_ = true;
    } else if (text.find_first_not_of(u" \t\r\n") != std::u16string::npos) {
      Add("#text", UserDataValue(Utf8(text)));
    }
  }

  // Written as an object even when it is a text: the value of user_data.
  void WriteObject(JsonWriter& json, const char* key) const {
    json.BeginObject(key);
    if (!isText_) WriteFields(json);
    json.EndObject();
  }

 private:
  explicit UserDataValue(std::string text) : text_(std::move(text)), isText_(true) {}

  void Add(std::string name, UserDataValue value) {
    for (auto& [existing, values] : fields_) {
      if (existing == name) {
        values.push_back(std::move(value));
        return;
      }
    }
    fields_.emplace_back(std::move(name), std::vector<UserDataValue>{});
    fields_.back().second.push_back(std::move(value));
  }

  // The value after its key, or as an array's item.
  void Write(JsonWriter& json) const {
    if (isText_) {
      json.Text(text_);
      return;
    }
    json.BeginObject();
    WriteFields(json);
    json.EndObject();
  }

  void WriteFields(JsonWriter& json) const {
    for (const auto& [name, values] : fields_) {
      json.TextKey(name);
      if (values.size() == 1) {
        values.front().Write(json);
        continue;
      }
      json.BeginArray();
      for (const auto& value : values) value.Write(json);
      json.EndArray();
    }
  }

  std::vector<std::pair<std::string, std::vector<UserDataValue>>> fields_;
  std::string text_;
  bool isText_ = false;
};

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
    UserDataValue(*userData).WriteObject(json, "user_data");
  }
}

}  // namespace evtkit::host
