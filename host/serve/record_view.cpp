#include "host/serve/record_view.h"

#include <algorithm>

#include "host/serve/record_reader.h"

namespace evtkit::host::serve {
namespace {

// Views kept of whole indexes; the oldest made goes first.
constexpr std::size_t kKeptViews = 16;

// The query's filter names, each with the command line's option it stands for.
constexpr const char* kFilterNames[] = {"code", "source", "level", "since", "until", "text", "record"};

std::vector<std::string> ValuesOf(const QueryParams& query, const char* name) {
  std::vector<std::string> values;
  auto [begin, end] = query.equal_range(name);
  for (auto it = begin; it != end; ++it)
    if (!it->second.empty()) values.push_back(it->second);
  return values;
}

std::string SingleValue(const QueryParams& query, const char* name) {
  auto values = ValuesOf(query, name);
  return values.empty() ? std::string() : values.back();
}

std::string ViewKey(const ServedLog& log, const QueryParams& query) {
  std::string key = log.id;
  for (const char* name : kFilterNames)
    for (const auto& value : ValuesOf(query, name)) {
      key += '\n';
      key += name;
      key += '=';
      key += value;
    }
  return key;
}

}  // namespace

bool FilterOptionsOf(const QueryParams& query, FilterOptions& options, std::string& problem) {
  options = {};
  options.eventIds = ValuesOf(query, "code");
  options.sources = ValuesOf(query, "source");
  options.levels = ValuesOf(query, "level");
  options.since = SingleValue(query, "since");
  options.until = SingleValue(query, "until");
  options.records = SingleValue(query, "record");
  options.contains = ValuesOf(query, "text");
  RecordFilter check;
  return check.Configure(options, problem);
}

std::shared_ptr<const RecordView> RecordViews::ViewOf(const ServedLog& log, const QueryParams& query,
                                                      std::string& problem) {
  const std::string key = ViewKey(log, query);
  auto kept = [&]() -> std::shared_ptr<const RecordView> {
    std::lock_guard lock(mutex_);
    auto found = kept_.find(key);
    return found == kept_.end() ? nullptr : found->second;
  };
  if (auto view = kept()) return view;
  FilterOptions options;
  if (!FilterOptionsOf(query, options, problem)) return nullptr;
  RecordFilter filter;
  filter.Configure(options, problem);
  LogIndex& index = indexes_.Of(log);
  // A text filter renders every candidate record: it is done once, over the whole log, and
  // the rows, histogram and export that ask for the same view meanwhile wait for it.
  if (filter.NeedsRendering()) index.WaitFor(SIZE_MAX);
  std::lock_guard computing(computing_);
  if (auto view = kept()) return view;
  auto view = std::make_shared<RecordView>();
  view->complete = index.Progress().complete;
  const std::vector<std::string> sources = index.SourceNames();
  if (filter.NeedsNewestTime()) {
    std::uint32_t newest = 0;
    index.ForEach([&](std::size_t, const IndexedRecord& record) { newest = std::max(newest, record.timeGenerated); });
    filter.SetNewestTime(newest);
  }
  std::vector<unsigned char> buffer;
  static const std::string kNoName;
  index.ForEach([&](std::size_t place, const IndexedRecord& record) {
    LogIndex::Rebuild(record, record.source < sources.size() ? sources[record.source] : kNoName, buffer);
    if (filter.AcceptsFixed(*reinterpret_cast<const EVENTLOGRECORD*>(buffer.data())))
      view->places.push_back(static_cast<std::uint32_t>(place));
  });
  if (filter.NeedsRendering()) {
    // The text is in the rendered message: the records that passed so far are read again.
    std::vector<DWORD> numbers;
    const auto records = index.Records();
    numbers.reserve(view->places.size());
    for (auto place : view->places) numbers.push_back(records[place].number);
    std::vector<char> passed(numbers.size(), 0);
    if (!ReadRecordsByNumber(
            catalog_, log, numbers, false,
            [&](const ReadRecord& read) { passed[read.wanted] = filter.AcceptsRendered(read.record); }, problem))
      return nullptr;
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (passed[i]) kept.push_back(view->places[i]);
    view->places = std::move(kept);
  }
  if (view->complete) {
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kKeptViews) kept_.erase(kept_.begin());
    kept_[key] = view;
  }
  return view;
}

Histogram HistogramOf(const LogIndex& index, const RecordView& view, std::size_t buckets) {
  Histogram histogram;
  buckets = std::clamp<std::size_t>(buckets, 1, 2000);
  const auto records = index.Records();
  if (view.places.empty()) return histogram;
  std::int64_t oldest = INT64_MAX, newest = INT64_MIN;
  for (auto place : view.places) {
    const std::int64_t time = records[place].timeGenerated;
    oldest = std::min(oldest, time);
    newest = std::max(newest, time);
  }
  const std::int64_t span = newest - oldest + 1;
  histogram.start = oldest;
  histogram.bucketSeconds = std::max<std::int64_t>(1, (span + static_cast<std::int64_t>(buckets) - 1) /
                                                          static_cast<std::int64_t>(buckets));
  histogram.counts.assign(static_cast<std::size_t>((span + histogram.bucketSeconds - 1) / histogram.bucketSeconds), 0);
  for (auto place : view.places)
    ++histogram.counts[static_cast<std::size_t>((records[place].timeGenerated - oldest) / histogram.bucketSeconds)];
  return histogram;
}

}  // namespace evtkit::host::serve
