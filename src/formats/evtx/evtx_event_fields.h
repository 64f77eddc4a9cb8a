#pragma once
// The fields of an EVTX event that the legacy record form loses: the System element's fields as
// they are, the EventData values by name, and the event's XML as Windows renders it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/evtx/evtx_xml.h"

namespace evtkit::win32::evtx {

// The System element's fields. A field that the event lacks is nullopt (numbers) or empty
// (texts); GUIDs are written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the event holds them.
struct EventSystemFields {
  std::uint64_t eventRecordId = 0;  // EventRecordID, else the record header's identifier
  std::u16string provider;          // Provider Name
  std::u16string providerGuid;      // Provider Guid
  std::u16string eventSourceName;   // Provider EventSourceName (classic events)
  std::optional<std::uint64_t> eventId;
  std::optional<std::uint64_t> qualifiers;
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> level;
  std::optional<std::uint64_t> task;
  std::optional<std::uint64_t> opcode;
  std::optional<std::uint64_t> keywords;
  std::uint64_t timeCreated = 0;  // FILETIME: TimeCreated SystemTime, else the time written
  std::u16string activityId;         // Correlation ActivityID
  std::u16string relatedActivityId;  // Correlation RelatedActivityID
  std::optional<std::uint64_t> processId;  // Execution ProcessID
  std::optional<std::uint64_t> threadId;   // Execution ThreadID
  std::u16string channel;
  std::u16string computer;
  std::u16string userId;  // Security UserID as "S-1-..."
};

// Throws FormatError when the document is not an event (no System element).
EVTKIT_INTERNAL EventSystemFields SystemFieldsOf(const Element& event, std::uint64_t headerRecordId,
                                                 std::uint64_t writtenTime);

// One value of EventData, keyed by its Name attribute, else by its position among the values
// ("0", "1", ...); a name that an earlier value already took also gives way to the position, so
// that keys are unique. A Binary element is keyed "Binary", its value the hex digits.
struct EventDataValue {
  std::u16string key;
  std::u16string value;
};

// EventData's values in the record's order; empty when the event has no EventData. An element
// made for an array substitution without items holds no value and is left out, as the legacy
// record's insertion strings leave it out.
EVTKIT_INTERNAL std::vector<EventDataValue> EventDataOf(const Element& event);

// A UserData element as a tree of names and texts: an element without attributes (namespace
// declarations aside) and without child elements is its text; any other holds its attributes
// and then its children by name, the text beside them under "#text". A name that comes again
// holds its values in document order. Names and texts in UTF-8.
struct UserDataNode {
  bool isText = false;
  std::string text;
  std::vector<std::pair<std::string, std::vector<UserDataNode>>> fields;
};
EVTKIT_INTERNAL UserDataNode UserDataOf(const Element& userData);

// The event's XML on one line as Windows renders an event: attribute values in single quotes,
// an element without content closed at once ("<Correlation/>"). Markup characters are written
// as entities and control characters (line breaks too, so that an event stays one line) as
// character references ("&#xA;"). UTF-8.
EVTKIT_INTERNAL std::string EventXmlText(const Element& event);

// Appends text escaped for XML content (or, with `attribute`, for a value in single quotes).
EVTKIT_INTERNAL void AppendXmlEscaped(std::string& out, std::u16string_view text, bool attribute);

// Namespace declarations (xmlns, xmlns:x) are attributes that carry no value of the event.
EVTKIT_INTERNAL bool IsNamespaceDeclaration(std::u16string_view name);

}  // namespace evtkit::win32::evtx
