/*
 * Reads records again by number. The list is cut into runs of consecutive numbers; each run opens
 * the log anew, and the stream and the list are then walked side by side. A number that the stream
 * does not deliver is passed over without a visit, and the result is still true.
 */
#include "host/serve/record_reader.h"

#include <mutex>

#include "host/log_stream.h"
#include "host/serve/library_lock.h"

namespace evtkit::host::serve {

bool ReadRecordsByNumber(const LogCatalog& catalog, const ServedLog& log, const std::vector<DWORD>& numbers,
                         bool withSource, const std::function<void(const ReadRecord&)>& visit, std::string& problem,
                         bool render) {
  std::lock_guard library(LibraryMutex());
  std::size_t at = 0;
  while (at < numbers.size()) {
    // A run of ascending numbers, one apart: one seek reads it.
    std::size_t end = at + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1) ++end;
    // For 7, 8, 9, 4 the first run is 7 to 9 and the second is 4 alone.
    LogStream stream;
    if (!OpenServedLog(catalog, log, stream)) {
      problem = stream.ErrorMessage();
      return false;
    }
    stream.LimitToRecords(numbers[at], numbers[end - 1]);
    std::size_t next = at;
    while (next < end) {
      const EVENTLOGRECORD* fixed = stream.Next();
      if (!fixed) break;
      // A log whose numbers do not ascend may serve others on the way.
      if (fixed->RecordNumber < numbers[next] || fixed->RecordNumber > numbers[end - 1]) continue;
      while (next < end && numbers[next] < fixed->RecordNumber) ++next;  // skipped as damaged
      if (next == end || numbers[next] != fixed->RecordNumber) continue;
      CEvtStruct record(fixed, fixed->Length);
      messages::RecordMessageSource source;
      if (render) messages::RenderRecordMessage(stream.Handle(), record, withSource ? &source : nullptr);
      // The record and its source end with this turn of the loop, so `visit` must copy what it
      // keeps.
      visit({record, stream.Handle(), next, withSource ? &source : nullptr});
      ++next;
    }
    at = end;
  }
  return true;
}

}  // namespace evtkit::host::serve
