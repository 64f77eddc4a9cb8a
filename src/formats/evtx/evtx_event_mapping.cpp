#include "formats/evtx/evtx_event_mapping.h"

#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"
#include "support/ascii.h"

namespace evtkit::win32::evtx {

std::optional<std::uint64_t> NumberOfContent(const std::vector<Content>& content) {
  if (const Value* value = FirstValueOf(content)) {
    if (auto number = UnsignedOf(*value)) return number;
  }
  return UnsignedOfText(TextOf(content));
}

std::optional<std::uint64_t> NumberOfChild(const Element& parent, std::u16string_view name) {
  const Element* child = parent.Child(name);
  return child ? NumberOfContent(child->content) : std::nullopt;
}

std::optional<std::uint64_t> FileTimeOfContent(const std::vector<Content>& content) {
  if (const Value* value = FirstValueOf(content)) {
    if (value->type == kFileTimeType && value->bytes.size() == 8) {
      std::uint64_t fileTime = 0;
      for (int i = 7; i >= 0; --i) fileTime = (fileTime << 8) | value->bytes[static_cast<std::size_t>(i)];
      return fileTime;
    }
  }
  return FileTimeOfText(TextOf(content));
}

namespace {

std::vector<std::uint8_t> SidOf(const std::vector<Content>& content) {
  if (const Value* value = FirstValueOf(content)) {
    if (value->type == kSidType) {
      const std::size_t size = SidSize(value->bytes.data(), value->bytes.size());
      if (size != 0) return std::vector<std::uint8_t>(value->bytes.begin(), value->bytes.begin() + size);
    }
  }
  auto sid = SidFromText(TextOf(content));
  return sid ? *sid : std::vector<std::uint8_t>{};
}

int HexDigitValue(char16_t c) { return c < 0x80 ? support::HexDigitValue(static_cast<char>(c)) : -1; }

// The Binary element: typed binary bytes, or the hex digits that a text form holds.
std::vector<std::uint8_t> BinaryOf(const Element& element) {
  std::vector<std::uint8_t> bytes;
  bool typed = false;
  for (const auto& item : element.content) {
    if (item.kind == Content::Kind::kValue && item.value.type == kBinaryType) {
      bytes.insert(bytes.end(), item.value.bytes.begin(), item.value.bytes.end());
      typed = true;
    }
  }
  if (typed) return bytes;
  const std::u16string text = element.Text();
  if (text.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]);
    const int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::u16string AttributeText(const Element* element, std::u16string_view name) {
  if (!element) return {};
  const Attribute* attribute = element->FindAttribute(name);
  return attribute ? TextOf(attribute->value) : std::u16string();
}

bool IsNamespaceDeclaration(const std::u16string& name) {
  return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0;
}

// The values of a UserData element in document order: the values of its attributes, then those
// of its children, a child without children giving its text. These are the event template's
// properties, to which the message's insertions refer.
void CollectUserDataValues(const Element& element, std::vector<std::u16string>& strings) {
  bool hasAttributeValues = false;
  for (const auto& attribute : element.attributes) {
    if (IsNamespaceDeclaration(attribute.name)) continue;
    strings.push_back(TextOf(attribute.value));
    hasAttributeValues = true;
  }
  const auto children = element.Children();
  if (!children.empty()) {
    for (const Element* child : children) CollectUserDataValues(*child, strings);
  } else if (!element.content.empty() || !hasAttributeValues) {
    strings.push_back(element.Text());
  }
}

const Element& SystemOf(const Element& event) {
  const Element* system = event.Child(u"System");
  if (!system) throw FormatError(0, "the record's event has no System element");
  return *system;
}

DWORD RecordNumberOfSystem(const Element& system, std::uint64_t headerRecordId) {
  return static_cast<DWORD>(NumberOfChild(system, u"EventRecordID").value_or(headerRecordId));
}

}  // namespace

WORD EventTypeOf(std::uint64_t level, std::uint64_t keywords) {
  if (keywords & kAuditFailureKeyword) return EVENTLOG_AUDIT_FAILURE;
  if (keywords & kAuditSuccessKeyword) return EVENTLOG_AUDIT_SUCCESS;
  switch (level) {
    case 1:
    case 2: return EVENTLOG_ERROR_TYPE;
    case 3: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;  // 0 (always logged), 4, and the verbose levels
  }
}

DWORD RecordNumberOfEvent(const Element& event, std::uint64_t headerRecordId) {
  return RecordNumberOfSystem(SystemOf(event), headerRecordId);
}

DecodedLogRecord MapEventToLogRecord(const Element& event, std::uint64_t headerRecordId, std::uint64_t writtenTime) {
  const Element* system = &SystemOf(event);
  DecodedLogRecord record;

  record.recordNumber = RecordNumberOfSystem(*system, headerRecordId);

  std::uint64_t eventId = NumberOfChild(*system, u"EventID").value_or(0);
  if (const Element* eventIdElement = system->Child(u"EventID")) {
    if (const Attribute* qualifiers = eventIdElement->FindAttribute(u"Qualifiers")) {
      if (auto value = NumberOfContent(qualifiers->value)) eventId = ((*value & 0xFFFF) << 16) | (eventId & 0xFFFF);
    }
  }
  record.eventId = static_cast<DWORD>(eventId);
  record.eventType = EventTypeOf(NumberOfChild(*system, u"Level").value_or(0), NumberOfChild(*system, u"Keywords").value_or(0));
  record.eventCategory = static_cast<WORD>(NumberOfChild(*system, u"Task").value_or(0));

  std::uint64_t created = writtenTime;
  if (const Element* timeCreated = system->Child(u"TimeCreated")) {
    if (const Attribute* systemTime = timeCreated->FindAttribute(u"SystemTime")) {
      created = FileTimeOfContent(systemTime->value).value_or(writtenTime);
    }
  }
  record.timeGenerated = UnixSecondsOfFileTime(created);
  record.timeWritten = record.timeGenerated;

  const Element* provider = system->Child(u"Provider");
  record.sourceName = AttributeText(provider, u"EventSourceName");
  if (record.sourceName.empty()) record.sourceName = AttributeText(provider, u"Name");
  if (const Element* computer = system->Child(u"Computer")) record.computerName = computer->Text();
  if (const Element* security = system->Child(u"Security")) {
    if (const Attribute* userId = security->FindAttribute(u"UserID")) record.sid = SidOf(userId->value);
  }

  if (const Element* eventData = event.Child(u"EventData")) {
    for (const Element* item : eventData->Children()) {
      if (item->name == u"Binary") {
        record.data = BinaryOf(*item);
      } else if (!item->emptyArray) {  // an event logged without insertion strings has none
        record.strings.push_back(item->Text());
      }
    }
  } else if (const Element* userData = event.Child(u"UserData")) {
    auto children = userData->Children();
    if (!children.empty()) {
      const Element& values = *children.front();
      for (const auto& attribute : values.attributes) {
        if (!IsNamespaceDeclaration(attribute.name)) record.strings.push_back(TextOf(attribute.value));
      }
      for (const Element* item : values.Children()) CollectUserDataValues(*item, record.strings);
    }
  }
  return record;
}

}  // namespace evtkit::win32::evtx
