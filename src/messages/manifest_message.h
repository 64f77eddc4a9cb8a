#pragma once
// The message of a manifest provider's event, rendered from the local machine's registry and
// files as Windows' own viewer renders it, wherever the event came from:
// 1. the publisher of the provider's GUID (publisher_metadata.h);
// 2. the event's definition in the manifest of the publisher's resource files, found by the
//    event's identifier and version, and where two definitions share them by channel, level,
//    opcode, task and keywords (a definition that matches all of them wins, else the first one
//    of that identifier and version);
// 3. the definition's message number looked up in the publisher's message files, in the
//    languages of message_languages.h and then each module's neutral table and, for a module
//    whose own tables are of one language only, that language: the first language whose table
//    holds the message serves it; per language the module's language file
//    <folder>\<language>\<name>.mui comes first, the module itself next, its
//    %SystemRoot%\SystemResources\<name>.mun last;
// 4. inserts %1...%n are the event's values in template order (event_value_text.h); a value
//    whose template item names a value map is the text of the map's entry for it, one with a
//    bit map the texts of the entries whose bits it holds, joined by ", " (a value no entry
//    matches is written as a number); the text's trailing line break is dropped, and its
//    "%%N" references are replaced by message N of the publisher's parameter files (where it
//    names none, those of the EventLog key of the event's channel, see LogParameterFiles).
// Texts are UTF-8. Nothing found (no publisher, module, definition, message number or text,
// or a damaged piece) gives nullopt: the caller takes its next road.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/evtx/evtx_xml.h"
#include "win32/win32_types.h"

namespace evtkit::messages {

// What rendering needs of an event.
struct ManifestEvent {
  std::string providerGuid;  // "{XXXXXXXX-...}", any case
  std::string providerName;  // informational: the publisher is found by its GUID
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  std::uint8_t channel = 0;
  // The channel's name as an .evtx record gives it (System\Channel); when given, a definition's
  // channel is matched by its name in the manifest instead of by `channel`.
  std::string channelName;
  std::uint8_t level = 0;
  std::uint8_t opcode = 0;
  std::uint16_t task = 0;
  std::uint64_t keywords = 0;
  std::vector<win32::evtx::Value> values;  // the EventData or UserData values, in template order
};

// Where a text came from.
struct MessageSource {
  std::string road = "manifest";
  std::string moduleFile;  // the module's Windows path, environment references put in
  LANGID language = 0;
  std::string languageName;  // "en-US"; "neutral" for a neutral table
  std::uint32_t messageId = 0;
};

struct ManifestMessage {
  std::string text;
  MessageSource source;
};

EVTKIT_INTERNAL std::optional<ManifestMessage> RenderManifestMessage(const ManifestEvent& event);

// The names of an event's level, task, opcode, keywords and channel and its provider's, as the
// manifest's definitions give their message numbers and the message files their texts (in the
// languages of step 3). A definition without a message number, or whose text is not found,
// gives no name. Nullopt when the publisher or its manifest is not found.
struct ManifestEventNames {
  std::optional<std::string> provider;
  std::optional<std::string> level;
  std::optional<std::string> task;
  std::optional<std::string> opcode;
  std::optional<std::string> channel;
  std::vector<std::string> keywords;  // in the manifest's keyword order
};

EVTKIT_INTERNAL std::optional<ManifestEventNames> ManifestEventNamesOf(const ManifestEvent& event);

}  // namespace evtkit::messages
