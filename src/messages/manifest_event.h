#pragma once
// What the manifest road needs of an .evtx event, taken from the event's document (its XML
// with the template filled in): System\Provider's Guid and Name, EventID, Version, Level, Task,
// Opcode, Keywords and the Channel's name; the values are those of EventData's Data elements
// in order (a Data element without a typed value gives its text, an empty array a null value,
// so that positions stay those of the template), or of UserData every typed value in document
// order (attributes before content), which is the template's substitution order.
#include <optional>

#include "formats/evtx/evtx_xml.h"
#include "messages/manifest_message.h"

namespace evtkit::messages {

// Nullopt when the document has no System element or its provider no Guid.
EVTKIT_INTERNAL std::optional<ManifestEvent> ManifestEventOfDocument(const win32::evtx::Element& event);

}  // namespace evtkit::messages
