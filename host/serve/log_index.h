#pragma once
// The index of a log that the page scrolls through: for each record, in the order the log
// serves them, its number and the fixed fields that the filters look at (not its text). Built
// once per log on a thread of its own, a batch of records at a time, so that the first rows
// and the progress are served while the rest is read; a million records take some 20 MB.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/log_stream.h"
#include "host/serve/served_logs.h"
#include "win32/win32_types.h"

namespace evtkit::host::serve {

struct IndexedRecord {
  DWORD number = 0;
  DWORD timeGenerated = 0;
  DWORD eventId = 0;
  WORD eventType = 0;
  std::uint16_t source = 0;  // in the index's source names (the last one stands for the rest)
};

struct IndexProgress {
  std::size_t indexed = 0;
  std::size_t total = 0;  // the records the service counts (an estimate while reading)
  bool complete = false;
  std::string error;      // why the log could not be read; the index holds what was read
};

class LogIndex {
 public:
  LogIndex(const LogCatalog& catalog, const ServedLog& log);
  ~LogIndex();
  LogIndex(const LogIndex&) = delete;
  LogIndex& operator=(const LogIndex&) = delete;

  IndexProgress Progress() const;
  // Waits until at least `records` are indexed or the index is complete.
  void WaitFor(std::size_t records) const;
  // Waits until the index is complete, at most `longest`.
  void WaitComplete(std::chrono::milliseconds longest) const;
  // A copy of the records indexed so far from `first`, at most `count` (for views and pages).
  std::vector<IndexedRecord> Records(std::size_t first = 0, std::size_t count = SIZE_MAX) const;
  // Visits every record indexed so far, with its place, holding the index's lock.
  void ForEach(const std::function<void(std::size_t place, const IndexedRecord&)>& visit) const;
  // The source names, by id.
  std::vector<std::string> SourceNames() const;
  // The source name of an indexed record, in the machine's code page.
  std::string SourceName(std::uint16_t source) const;
  // The fixed record that the command line's filter reads, rebuilt from the index: the
  // numbers, times, codes and source name (nothing else; see RecordFilter::AcceptsFixed).
  static void Rebuild(const IndexedRecord& record, const std::string& source, std::vector<unsigned char>& buffer);

 private:
  void Build();

  const LogCatalog& catalog_;
  const ServedLog& log_;
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<IndexedRecord> records_;
  std::vector<std::string> sources_;
  std::map<std::string, std::uint16_t> sourceIds_;
  IndexProgress progress_;
  // Kept open once read: the service then shares the log's file, read once, with every
  // request's reading of rows (each opens the log anew).
  std::unique_ptr<LogStream> stream_;
  std::atomic<bool> stopping_{false};
  std::thread builder_;
};

// The indexes of the logs read so far, each started on its first use.
class LogIndexes {
 public:
  explicit LogIndexes(const LogCatalog& catalog) : catalog_(catalog) {}
  ~LogIndexes();
  LogIndex& Of(const ServedLog& log);
  // Opens every log, then indexes each in turn, on a thread of its own, so that a log the page
  // opens later shows its rows at once; a log asked for meanwhile is read beside it.
  void IndexAllInTurn();

 private:
  const LogCatalog& catalog_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<LogIndex>> indexes_;
  std::atomic<bool> stopping_{false};
  std::thread inTurn_;
};

}  // namespace evtkit::host::serve
