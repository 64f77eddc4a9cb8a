#pragma once
// The message of a record read from an open log, by the road that Windows' own viewer takes.
// For a record of an .evtx log whose source a publisher of the local machine bears
// (IsPublisherName) and whose event names that publisher's GUID (WINEVT\Publishers\{GUID}):
//   1. the manifest road (manifest_message.h);
//   2. when it gives nothing, the EventLog key's EventMessageFile of the record's source as
//      GetTranslation tries it, without the system message table at any step (such an event's
//      identifier is no number of that table);
//   3. the fallback text.
// Every other record (classic providers, .evt logs, a record whose event cannot be read) is
// rendered exactly as GetTranslation renders it; for a record of an .evt log the system table
// is asked as for any classic record, whatever its source's name. The text becomes the
// record's translation text; the result says where it came from. A record without a record
// copy, or one that holds its text already (set, rendered or loaded), is left as it is, and
// its text's source is not known.
#include <cstdint>
#include <optional>
#include <string>

#include "formats/log_file.h"
#include "records/evt_struct.h"
#include "win32/win32_types.h"

namespace evtkit::messages {

enum class MessageRoad { kManifest, kLegacy, kSystem, kFallback };

// "manifest", "legacy", "system", "fallback".
EVTKIT_INTERNAL const char* MessageRoadName(MessageRoad road);

struct RecordMessageSource {
  MessageRoad road = MessageRoad::kFallback;
  std::string moduleFile;  // the module's Windows path, environment references put in; empty for the fallback
  std::string language;    // "en-US", "neutral"; empty for the fallback
  std::optional<std::uint32_t> messageNumber;  // none for the fallback
};

// `log`: the open log the record was read from (null: rendered as GetTranslation renders it).
// False when the record was left as it is. `source`, when given, receives where the text came
// from (finding the language and module of a legacy text costs lookups a caller that does not
// show them is spared).
EVTKIT_INTERNAL bool RenderRecordMessage(HANDLE log, CEvtStruct& record, RecordMessageSource* source = nullptr);
// The same with the record's event known already (decoded on the calling thread; a null
// document: it could not be read again), so the log's own copy is not asked for.
EVTKIT_INTERNAL bool RenderRecordMessage(HANDLE log, CEvtStruct& record, RecordMessageSource* source,
                                         const win32::LogRecordEvent& knownEvent);

}  // namespace evtkit::messages
