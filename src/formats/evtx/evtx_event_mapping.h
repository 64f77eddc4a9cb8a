#pragma once
// An EVTX event presented the way Windows' legacy event-log interface presents it: the fields
// of a DecodedLogRecord taken from the event's System element, its EventData (or UserData)
// values as insertion strings and its Binary element as the data.
#include <cstdint>

#include "formats/evtx/evtx_xml.h"
#include "formats/log_file.h"

namespace evtkit::win32::evtx {

// Keywords that mark an audit event's outcome.
inline constexpr std::uint64_t kAuditFailureKeyword = 0x0010000000000000ull;
inline constexpr std::uint64_t kAuditSuccessKeyword = 0x0020000000000000ull;

// The legacy record of an event document. headerRecordId and writtenTime come from the record
// header and stand in for an EventRecordID or TimeCreated that the event lacks. Throws
// FormatError when the document is not an event (no System element).
EVTKIT_INTERNAL DecodedLogRecord MapEventToLogRecord(const Element& event, std::uint64_t headerRecordId,
                                                     std::uint64_t writtenTime);

// The record number that MapEventToLogRecord gives the event, with the same check, without
// mapping the rest: what opening a log needs to know of each record.
EVTKIT_INTERNAL DWORD RecordNumberOfEvent(const Element& event, std::uint64_t headerRecordId);

// The legacy event type of an event's Level and Keywords.
EVTKIT_INTERNAL WORD EventTypeOf(std::uint64_t level, std::uint64_t keywords);

}  // namespace evtkit::win32::evtx
