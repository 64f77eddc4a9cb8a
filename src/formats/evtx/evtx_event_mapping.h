#pragma once
// An EVTX event presented the way Windows' legacy event-log interface presents it: the fields
// of a DecodedLogRecord taken from the event's System element, its EventData (or UserData)
// values as insertion strings and its Binary element as the data.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// The number of a content list: its first typed value when that is an integer, else its text
// read as a decimal or 0x-prefixed number.
EVTKIT_INTERNAL std::optional<std::uint64_t> NumberOfContent(const std::vector<Content>& content);
// The number of the first child of that name, nullopt when there is none or it holds no number.
EVTKIT_INTERNAL std::optional<std::uint64_t> NumberOfChild(const Element& parent, std::u16string_view name);
// The FILETIME of a content list: a typed FILETIME value, else its text read as an ISO 8601 time.
EVTKIT_INTERNAL std::optional<std::uint64_t> FileTimeOfContent(const std::vector<Content>& content);

// The legacy event type of an event's Level and Keywords.
EVTKIT_INTERNAL WORD EventTypeOf(std::uint64_t level, std::uint64_t keywords);

}  // namespace evtkit::win32::evtx
