#include "formats/evtx/evtx_event_fields.h"

#include <set>

#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value.h"
#include "support/code_page_text.h"

namespace evtkit::win32::evtx {
namespace {

std::u16string AttributeText(const Element* element, std::u16string_view name) {
  if (!element) return {};
  const Attribute* attribute = element->FindAttribute(name);
  return attribute ? TextOf(attribute->value) : std::u16string();
}

std::optional<std::uint64_t> AttributeNumber(const Element* element, std::u16string_view name) {
  if (!element) return std::nullopt;
  const Attribute* attribute = element->FindAttribute(name);
  return attribute ? NumberOfContent(attribute->value) : std::nullopt;
}

std::u16string PositionKey(std::size_t position) { return Widen(std::to_string(position)); }

void AppendUtf8(std::string& out, std::u16string_view text) { out += Utf8FromUtf16(text); }

void AppendContentXml(std::string& out, const std::vector<Content>& content);

// Names come from the file as its values do: escaped alike, so that no control character of a
// damaged or crafted log reaches the output raw.
void AppendName(std::string& out, const SharedText& name) { AppendXmlEscaped(out, name.str(), true); }

void AppendElementXml(std::string& out, const Element& element) {
  out += '<';
  AppendName(out, element.name);
  for (const auto& attribute : element.attributes) {
    out += ' ';
    AppendName(out, attribute.name);
    out += "='";
    AppendXmlEscaped(out, TextOf(attribute.value), true);
    out += '\'';
  }
  bool empty = true;
  for (const auto& item : element.content) {
    if (item.kind == Content::Kind::kElement ? item.element != nullptr
                                             : item.kind != Content::Kind::kSubstitution) {
      empty = false;
      break;
    }
  }
  if (empty) {
    out += "/>";
    return;
  }
  out += '>';
  AppendContentXml(out, element.content);
  out += "</";
  AppendName(out, element.name);
  out += '>';
}

void AppendContentXml(std::string& out, const std::vector<Content>& content) {
  for (const auto& item : content) {
    switch (item.kind) {
      case Content::Kind::kText: AppendXmlEscaped(out, item.text.str(), false); break;
      case Content::Kind::kValue: AppendXmlEscaped(out, RenderValue(item.value), false); break;
      case Content::Kind::kElement:
        if (item.element) AppendElementXml(out, *item.element);
        break;
      case Content::Kind::kSubstitution: break;
    }
  }
}

}  // namespace

bool IsNamespaceDeclaration(std::u16string_view name) {
  return name == u"xmlns" || name.substr(0, 6) == u"xmlns:";
}

EventSystemFields SystemFieldsOf(const Element& event, std::uint64_t headerRecordId, std::uint64_t writtenTime) {
  const Element* system = event.Child(u"System");
  if (!system) throw FormatError(0, "the record's event has no System element");
  EventSystemFields fields;
  fields.eventRecordId = NumberOfChild(*system, u"EventRecordID").value_or(headerRecordId);
  const Element* provider = system->Child(u"Provider");
  fields.provider = AttributeText(provider, u"Name");
  fields.providerGuid = AttributeText(provider, u"Guid");
  fields.eventSourceName = AttributeText(provider, u"EventSourceName");
  fields.eventId = NumberOfChild(*system, u"EventID");
  fields.qualifiers = AttributeNumber(system->Child(u"EventID"), u"Qualifiers");
  fields.version = NumberOfChild(*system, u"Version");
  fields.level = NumberOfChild(*system, u"Level");
  fields.task = NumberOfChild(*system, u"Task");
  fields.opcode = NumberOfChild(*system, u"Opcode");
  fields.keywords = NumberOfChild(*system, u"Keywords");
  fields.timeCreated = writtenTime;
  if (const Element* timeCreated = system->Child(u"TimeCreated")) {
    if (const Attribute* systemTime = timeCreated->FindAttribute(u"SystemTime")) {
      fields.timeCreated = FileTimeOfContent(systemTime->value).value_or(writtenTime);
    }
  }
  const Element* correlation = system->Child(u"Correlation");
  fields.activityId = AttributeText(correlation, u"ActivityID");
  fields.relatedActivityId = AttributeText(correlation, u"RelatedActivityID");
  const Element* execution = system->Child(u"Execution");
  fields.processId = AttributeNumber(execution, u"ProcessID");
  fields.threadId = AttributeNumber(execution, u"ThreadID");
  if (const Element* channel = system->Child(u"Channel")) fields.channel = channel->Text();
  if (const Element* computer = system->Child(u"Computer")) fields.computer = computer->Text();
  fields.userId = AttributeText(system->Child(u"Security"), u"UserID");
  return fields;
}

std::vector<EventDataValue> EventDataOf(const Element& event) {
  std::vector<EventDataValue> values;
  const Element* eventData = event.Child(u"EventData");
  if (!eventData) return values;
  std::set<std::u16string> taken;
  for (const Element* item : eventData->Children()) {
    if (item->emptyArray) continue;
    std::u16string key = item->name == u"Data" ? AttributeText(item, u"Name") : item->name.str();
    // A position key is also taken by a name, so the position of a later value may not be free:
    // the first free position from the value's own on is used.
    if (key.empty() || taken.count(key)) {
      std::size_t position = values.size();
      key = PositionKey(position);
      while (taken.count(key)) key = PositionKey(++position);
    }
    taken.insert(key);
    values.push_back({std::move(key), item->Text()});
  }
  return values;
}

std::string EventXmlText(const Element& event) {
  std::string out;
  AppendElementXml(out, event);
  return out;
}

void AppendXmlEscaped(std::string& out, std::u16string_view text, bool attribute) {
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) AppendUtf8(out, text.substr(run, end - run));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i];
    const char* entity = nullptr;
    switch (ch) {
      case u'&': entity = "&amp;"; break;
      case u'<': entity = "&lt;"; break;
      case u'>': entity = "&gt;"; break;
      case u'\'': entity = attribute ? "&apos;" : nullptr; break;
      case u'"': entity = attribute ? "&quot;" : nullptr; break;
      default: break;
    }
    const bool control = (ch < 0x20 && ch != u'\t') || (ch >= 0x7F && ch <= 0x9F);
    if (!entity && !control) continue;
    flush(i);
    run = i + 1;
    if (entity) {
      out += entity;
    } else {
      out += "&#x";
      if (ch >= 0x10) out += kHex[(ch >> 4) & 0xF];
      out += kHex[ch & 0xF];
      out += ';';
    }
  }
  flush(text.size());
}

namespace {

void AddUserData(UserDataNode& node, std::string name, UserDataNode value) {
  for (auto& [existing, values] : node.fields) {
    if (existing == name) {
      values.push_back(std::move(value));
      return;
    }
  }
  node.fields.emplace_back(std::move(name), std::vector<UserDataNode>{});
  node.fields.back().second.push_back(std::move(value));
}

UserDataNode TextNode(std::string text) {
  UserDataNode node;
  node.isText = true;
  node.text = std::move(text);
  return node;
}

}  // namespace

UserDataNode UserDataOf(const Element& element) {
  UserDataNode node;
  for (const auto& attribute : element.attributes) {
    if (IsNamespaceDeclaration(attribute.name.str())) continue;
    AddUserData(node, Utf8FromUtf16(attribute.name.str()), TextNode(Utf8FromUtf16(TextOf(attribute.value))));
  }
  std::u16string text;
  for (const auto& item : element.content) {
    if (item.kind == Content::Kind::kElement) {
      if (item.element) AddUserData(node, Utf8FromUtf16(item.element->name.str()), UserDataOf(*item.element));
    } else {
      text += TextOf({item});
    }
  }
  if (node.fields.empty()) return TextNode(Utf8FromUtf16(text));
  if (text.find_first_not_of(u" \t\r\n") != std::u16string::npos)
    AddUserData(node, "#text", TextNode(Utf8FromUtf16(text)));
  return node;
}

}  // namespace evtkit::win32::evtx
