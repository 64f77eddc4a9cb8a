#include "host/log_gaps.h"

#include <algorithm>
#include <optional>

#include "support/text_case.h"

namespace evtkit::host {

bool IsLogClearedEvent(DWORD eventId, const std::string& source) {
  const DWORD code = eventId & 0xFFFF;
  if (code == 517) return evtkit::win32::EqualsNoCase(source, "Security");
  if (code == 1102 || code == 104) return evtkit::win32::EqualsNoCase(source, "Microsoft-Windows-Eventlog");
  return false;
}

void AppendToRuns(std::vector<NumberRun>& runs, DWORD number) {
  if (!runs.empty() && number >= runs.back().first && number <= runs.back().last) return;
  if (!runs.empty() && runs.back().last != 0xFFFFFFFFu && number == runs.back().last + 1) {
    runs.back().last = number;
    return;
  }
  runs.push_back(NumberRun{number, number});
}

void LogGapFinder::AddLive(DWORD number, DWORD timeWritten, DWORD timeGenerated, DWORD eventId,
                           const std::string& source) {
  if (haveLive_) {
    if (lastNumber_ == 0xFFFFFFFFu || number != lastNumber_ + 1) gaps_.breaks.push_back(NumberBreak{lastNumber_, number, {}, 0});
    if (timeWritten < lastTimeWritten_)
      gaps_.timeReversals.push_back(TimeReversal{lastNumber_, lastTimeWritten_, number, timeWritten});
  } else {
    gaps_.oldestNumber = number;
  }
  if (IsLogClearedEvent(eventId, source))
    gaps_.cleared.push_back(ClearedEvent{number, timeGenerated, eventId & 0xFFFF, source,
                                         evtkit::win32::Provenance::kLive, 0});
  haveLive_ = true;
  lastNumber_ = number;
  lastTimeWritten_ = timeWritten;
  gaps_.newestNumber = number;
  ++gaps_.liveRecords;
}

void LogGapFinder::AddRecovered(DWORD number, DWORD timeGenerated, DWORD eventId, const std::string& source,
                                const evtkit::win32::RecoveredRecord& found) {
  gaps_.recoveredAsked = true;
  ++gaps_.recoveredRecords;
  recoveredNumbers_.push_back(number);
  if (IsLogClearedEvent(eventId, source))
    gaps_.cleared.push_back(ClearedEvent{number, timeGenerated, eventId & 0xFFFF, source, found.provenance, found.offset});
}

const LogGaps& LogGapFinder::Gaps() {
  if (finished_) return gaps_;
  finished_ = true;
  std::sort(recoveredNumbers_.begin(), recoveredNumbers_.end());
  // The breaks that miss numbers, by the number before them: a log whose numbers ascend has
  // them in this order already.
  std::vector<NumberBreak*> open;
  for (auto& gap : gaps_.breaks)
    if (gap.Missing() > 0) open.push_back(&gap);
  std::stable_sort(open.begin(), open.end(),
                   [](const NumberBreak* a, const NumberBreak* b) { return a->previous < b->previous; });
  std::optional<DWORD> last;
  for (DWORD number : recoveredNumbers_) {
    const bool repeated = last && *last == number;
    last = number;
    if (haveLive_ && number < gaps_.oldestNumber) {
      AppendToRuns(gaps_.recoveredBeforeOldest, number);
      continue;
    }
    if (haveLive_ && number > gaps_.newestNumber && gaps_.newestNumber >= gaps_.oldestNumber) {
      AppendToRuns(gaps_.recoveredAfterNewest, number);
      continue;
    }
    // The last break that starts below the number holds it when it ends above it.
    auto after = std::upper_bound(open.begin(), open.end(), number,
                                  [](DWORD value, const NumberBreak* gap) { return value <= gap->previous; });
    if (after != open.begin() && number < (*(after - 1))->next) {
      NumberBreak& gap = **(after - 1);
      ++gaps_.recoveredInBreaks;
      if (!repeated) ++gap.recoveredCount;
      AppendToRuns(gap.recovered, number);
      continue;
    }
    AppendToRuns(gaps_.recoveredElsewhere, number);
  }
  return gaps_;
}

}  // namespace evtkit::host
