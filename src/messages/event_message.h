#pragma once
// Formatting one message of a record: from the module that a path names, or from the system
// message table when the path is empty, with the record's insertion strings.
#include <string>

#include "classlib/cstring.h"
#include "win32/win32_types.h"

EVTKIT_INTERNAL int FormatEventMessage(const EVENTLOGRECORD* record, std::uint32_t messageId, CString& text,
                                       CString modulePath);

// Puts parameter messages in for the "%%<number>" references of a rendered text.
EVTKIT_INTERNAL CString SubstituteParameters(const EVENTLOGRECORD* record, const CString& rendered,
                                             const CString& parameterModule);

class CEvtStruct;

// Whether the legacy road asks the system message table (for a source with no EventMessageFile,
// and for an empty piece of one).
enum class SystemTableUse {
  kUnlessPublisher,  // as for any record, except one whose source a publisher of the machine bears
  kAlways,           // a record that is no manifest provider's event (an .evt log's)
  kNever,            // a manifest provider's event: its identifier is no number of that table
};

// Which step of the legacy road gave a record's text.
struct LegacyMessageOrigin {
  enum class Step { kModule, kSystemTable, kFallback };
  Step step = Step::kFallback;
  std::string modulePath;  // the EventMessageFile piece as written (kModule)
  HMODULE module = nullptr;  // kModule
};

// The record's text by the legacy road, as GetTranslation renders it, with the system message
// table asked as `use` says; `origin` (when given) receives the step that gave it. The record
// must hold a record copy.
EVTKIT_INTERNAL CString RenderLegacyMessage(const CEvtStruct& record, SystemTableUse use, LegacyMessageOrigin* origin);
