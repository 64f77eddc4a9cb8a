#pragma once
// A view of a log: the records that the command line's filters pass, as places in the log's
// index, in the log's order. The filters come from the page's query (code, source, level,
// since, until, text, record: the options of `evtkit read` by other names), are applied on
// the server, and views of a whole index are kept for the next page of rows.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/record_filter.h"
#include "host/serve/log_index.h"

namespace evtkit::host::serve {

using QueryParams = std::multimap<std::string, std::string>;

// The filter options a query gives; false with the reason when one cannot be read.
bool FilterOptionsOf(const QueryParams& query, FilterOptions& options, std::string& problem);

struct RecordView {
  std::vector<std::uint32_t> places;  // in the index
  bool complete = false;  // of the whole log (else of what was indexed when it was made)
};

struct Histogram {
  std::int64_t start = 0;   // seconds since 1970, of the first bucket
  std::int64_t bucketSeconds = 1;
  std::vector<std::uint64_t> counts;
};

// Counts of the view's records by their time generated in at most `buckets` buckets of a whole
// number of seconds, from the oldest time to the newest.
Histogram HistogramOf(const LogIndex& index, const RecordView& view, std::size_t buckets);

class RecordViews {
 public:
  RecordViews(const LogCatalog& catalog, LogIndexes& indexes) : catalog_(catalog), indexes_(indexes) {}
  // The view of the log for the query's filters; null with the reason in `problem` for a filter
  // that cannot be read.
  std::shared_ptr<const RecordView> ViewOf(const ServedLog& log, const QueryParams& query, std::string& problem);

 private:
  const LogCatalog& catalog_;
  LogIndexes& indexes_;
  std::mutex mutex_;      // of kept_
  std::mutex computing_;  // one view is made at a time (they read through the library in turn anyway)
  std::map<std::string, std::shared_ptr<const RecordView>> kept_;  // by log and filters
};

}  // namespace evtkit::host::serve
