#pragma once
// What a reviewer of a log looks for first: breaks in the record numbers, the time written
// going backwards between neighbouring records, the events that say the log was cleared, and
// which breaks the records recovered from the log's file fill. Records are taken one at a time,
// in the log's order; what is kept grows with what is found, not with the log.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/recovered_record.h"
#include "win32/win32_types.h"

namespace evtkit::host {

// Record numbers from `first` to `last`, both included.
struct NumberRun {
  DWORD first = 0;
  DWORD last = 0;
  bool operator==(const NumberRun&) const = default;
};

// Neighbouring live records whose numbers do not follow each other.
struct NumberBreak {
  DWORD previous = 0;  // the number of the record before the break
  DWORD next = 0;      // the number of the record after it
  // The numbers missing between them; 0 when the numbers went back or repeated.
  std::uint64_t Missing() const { return next > previous ? std::uint64_t{next} - previous - 1 : 0; }
  // The missing numbers that recovered records carry, as runs.
  std::vector<NumberRun> recovered;
  std::uint64_t recoveredCount = 0;
};

// A record written before its neighbour that comes before it in the log.
struct TimeReversal {
  DWORD previousNumber = 0;
  DWORD previousTimeWritten = 0;
  DWORD number = 0;
  DWORD timeWritten = 0;
};

// An event that says its log was cleared: Security 517 (Windows XP and earlier), 1102 (Vista
// and later) and System 104 of Microsoft-Windows-Eventlog.
struct ClearedEvent {
  DWORD number = 0;
  DWORD timeGenerated = 0;
  DWORD eventCode = 0;
  std::string source;  // UTF-8
  evtkit::win32::Provenance provenance = evtkit::win32::Provenance::kLive;
  std::uint64_t offset = 0;  // where a recovered one was found
};

// Whether a record is one that says its log was cleared (`source` in UTF-8).
bool IsLogClearedEvent(DWORD eventId, const std::string& source);

struct LogGaps {
  std::uint64_t liveRecords = 0;
  DWORD oldestNumber = 0;  // of the first live record read, when there is one
  DWORD newestNumber = 0;  // of the last
  std::vector<NumberBreak> breaks;
  std::vector<TimeReversal> timeReversals;
  std::vector<ClearedEvent> cleared;
  // The recovered records, when they were asked for: how many, how many fill breaks, and the
  // numbers of the others: older than the oldest live record, newer than the newest, or the
  // number of a live record or of none of the breaks (a log whose numbers do not ascend).
  bool recoveredAsked = false;
  std::uint64_t recoveredRecords = 0;
  std::uint64_t recoveredInBreaks = 0;
  std::vector<NumberRun> recoveredBeforeOldest;
  std::vector<NumberRun> recoveredAfterNewest;
  std::vector<NumberRun> recoveredElsewhere;
};

class LogGapFinder {
 public:
  // The live records, in the order the log serves them, oldest first. `source`: UTF-8.
  void AddLive(DWORD number, DWORD timeWritten, DWORD timeGenerated, DWORD eventId, const std::string& source);
  // The recovered records, after every live one.
  void AddRecovered(DWORD number, DWORD timeGenerated, DWORD eventId, const std::string& source,
                    const evtkit::win32::RecoveredRecord& found);
  void AskedForRecovered() { gaps_.recoveredAsked = true; }
  const LogGaps& Gaps();

 private:
  LogGaps gaps_;
  bool haveLive_ = false;
  DWORD lastNumber_ = 0;
  DWORD lastTimeWritten_ = 0;
  std::vector<DWORD> recoveredNumbers_;  // sorted when the gaps are asked for
  bool finished_ = false;
};

// Adds `number` to runs kept in ascending order, numbers given in ascending order.
void AppendToRuns(std::vector<NumberRun>& runs, DWORD number);

}  // namespace evtkit::host
