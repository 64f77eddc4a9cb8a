#pragma once
// Formatting one message of a record: from the module that a path names, or from the system
// message table when the path is empty, with the record's insertion strings.
#include "classlib/cstring.h"
#include "win32/win32_types.h"

EVTKIT_INTERNAL int FormatEventMessage(const EVENTLOGRECORD* record, std::uint32_t messageId, CString& text,
                                       CString modulePath);

// Puts parameter messages in for the "%%<number>" references of a rendered text.
EVTKIT_INTERNAL CString SubstituteParameters(const EVENTLOGRECORD* record, const CString& rendered,
                                             const CString& parameterModule);
