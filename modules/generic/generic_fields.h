#pragma once
// The fields that the generic rule module writes: their identifiers and names, the vocabulary
// it shares with hosts.
#include <cstdint>

namespace evtkit::generic {

enum FieldId : std::uint32_t {
  kRecordNumber = 1,
  kTimeGenerated = 2,
  kTimeWritten = 3,
  kEventType = 4,
  kEventId = 5,
  kEventCode = 6,
  kSeverity = 7,
  kFacility = 8,
  kCategory = 9,
  kSource = 10,
  kComputer = 11,
  kUser = 12,
  kUserSid = 13,
  kStringCount = 14,
  kDataLength = 15,
  kMessage = 16,
  kFirstString = 100,      // String1 (%1) is 100, String2 is 101, ...
  kFirstDataLine = 10000,  // hex-dump lines: 10000 + the line's offset / 16
};

// The decor class of an event type ("ERROR", "AUDIT_FAILURE", ...); "UNKNOWN" for others.
const char* DecorClassOfEventType(std::uint16_t eventType);
// The event type in words ("Error", "Audit Failure", ...); empty for others.
const char* NameOfEventType(std::uint16_t eventType);

}  // namespace evtkit::generic
