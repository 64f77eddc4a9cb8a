#include "host/serve/log_index.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/log_stream.h"
#include "host/serve/library_lock.h"

namespace evtkit::host::serve {
namespace {

// Records read per turn at the library: a few milliseconds, so requests wait little.
constexpr std::size_t kBatch = 20000;
// Source names kept apart; a log with more (a damaged one) has the rest share the last id.
constexpr std::size_t kMaxSources = 0xFFFF;

std::string SourceNameOf(const EVENTLOGRECORD& record) {
  const auto* bytes = reinterpret_cast<const char*>(&record);
  const std::size_t begin = sizeof(EVENTLOGRECORD);
  if (record.Length <= begin) return {};
  const void* end = std::memchr(bytes + begin, 0, record.Length - begin);
  return std::string(bytes + begin, end ? static_cast<const char*>(end) : bytes + record.Length);
}

}  // namespace

LogIndex::LogIndex(const LogCatalog& catalog, const ServedLog& log) : catalog_(catalog), log_(log) {
  progress_.total = log.summary.records;
  builder_ = std::thread([this] { Build(); });
}

LogIndex::~LogIndex() {
  stopping_ = true;
  if (builder_.joinable()) builder_.join();
  std::lock_guard library(LibraryMutex());
  stream_.reset();
}

void LogIndex::Build() {
  stream_ = std::make_unique<LogStream>();
  LogStream& stream = *stream_;
  bool opened = false;
  std::vector<IndexedRecord> batch;
  while (!stopping_) {
    batch.clear();
    std::vector<std::string> batchSources;
    bool ended = false;
    std::string error;
    {
      std::lock_guard library(LibraryMutex());
      if (!opened) {
        if (!OpenServedLog(catalog_, log_, stream)) {
          error = stream.ErrorMessage().empty() ? "the log cannot be opened" : stream.ErrorMessage();
          ended = true;
        } else {
          opened = true;
          std::lock_guard lock(mutex_);
          progress_.total = std::max<std::size_t>(progress_.total, stream.RecordCount());
        }
      } else {
        UseSourceMachine(catalog_.MachineOf(log_).machine);
      }
      while (!ended && batch.size() < kBatch) {
        const EVENTLOGRECORD* record = stream.Next();
        if (!record) {
          ended = true;
          if (stream.Failed()) error = stream.ErrorMessage();
          break;
        }
        IndexedRecord entry;
        entry.number = record->RecordNumber;
        entry.timeGenerated = record->TimeGenerated;
        entry.eventId = record->EventID;
        entry.eventType = record->EventType;
        batch.push_back(entry);
        batchSources.push_back(SourceNameOf(*record));
      }
    }
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        auto found = sourceIds_.find(batchSources[i]);
        if (found == sourceIds_.end()) {
          const auto id = static_cast<std::uint16_t>(std::min(sources_.size(), kMaxSources - 1));
          if (sources_.size() < kMaxSources) sources_.push_back(batchSources[i]);
          found = sourceIds_.emplace(batchSources[i], id).first;
        }
        batch[i].source = found->second;
      }
      records_.insert(records_.end(), batch.begin(), batch.end());
      progress_.indexed = records_.size();
      if (ended) {
        progress_.complete = true;
        progress_.total = records_.size();
        progress_.error = error;
      } else {
        progress_.total = std::max(progress_.total, records_.size());
      }
    }
    grown_.notify_all();
    if (ended) break;
  }
}

IndexProgress LogIndex::Progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void LogIndex::WaitFor(std::size_t records) const {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return progress_.complete || records_.size() >= records; });
}

void LogIndex::WaitComplete(std::chrono::milliseconds longest) const {
  std::unique_lock lock(mutex_);
  grown_.wait_for(lock, longest, [&] { return progress_.complete; });
}

std::vector<IndexedRecord> LogIndex::Records(std::size_t first, std::size_t count) const {
  std::lock_guard lock(mutex_);
  if (first >= records_.size()) return {};
  const std::size_t last = first + std::min(count, records_.size() - first);
  return std::vector<IndexedRecord>(records_.begin() + static_cast<std::ptrdiff_t>(first),
                                    records_.begin() + static_cast<std::ptrdiff_t>(last));
}

std::string LogIndex::SourceName(std::uint16_t source) const {
  std::lock_guard lock(mutex_);
  return source < sources_.size() ? sources_[source] : std::string();
}

void LogIndex::ForEach(const std::function<void(std::size_t, const IndexedRecord&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (std::size_t place = 0; place < records_.size(); ++place) visit(place, records_[place]);
}

std::vector<std::string> LogIndex::SourceNames() const {
  std::lock_guard lock(mutex_);
  return sources_;
}

void LogIndex::Rebuild(const IndexedRecord& record, const std::string& source, std::vector<unsigned char>& buffer) {
  // The name and its NUL, an empty computer name, the closing length: as a record lays them out.
  const std::size_t length = (sizeof(EVENTLOGRECORD) + source.size() + 2 + 4 + 3) & ~std::size_t{3};
  buffer.assign(length, 0);
  EVENTLOGRECORD fixed{};
  fixed.Length = static_cast<DWORD>(length);
  fixed.RecordNumber = record.number;
  fixed.TimeGenerated = record.timeGenerated;
  fixed.TimeWritten = record.timeGenerated;
  fixed.EventID = record.eventId;
  fixed.EventType = record.eventType;
  std::memcpy(buffer.data(), &fixed, sizeof fixed);
  std::memcpy(buffer.data() + sizeof fixed, source.data(), source.size());
}

LogIndexes::~LogIndexes() {
  stopping_ = true;
  if (inTurn_.joinable()) inTurn_.join();
}

void LogIndexes::IndexAllInTurn() {
  inTurn_ = std::thread([this] {
    // First every log is opened: the service then holds each file read, and a log that the
    // page asks for before its turn shows its first rows at once.
    std::vector<std::unique_ptr<LogStream>> opened;
    for (const auto& log : catalog_.Logs()) {
      if (stopping_) break;
      if (log.missing || log.summary.records == 0) continue;
      std::lock_guard library(LibraryMutex());
      auto stream = std::make_unique<LogStream>();
      if (OpenServedLog(catalog_, log, *stream)) opened.push_back(std::move(stream));
    }
    for (const auto& log : catalog_.Logs()) {
      if (stopping_) break;
      if (log.missing || log.summary.records == 0) continue;
      const LogIndex& index = Of(log);
      while (!stopping_ && !index.Progress().complete) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard library(LibraryMutex());
    opened.clear();  // each index keeps its own log open
  });
}

LogIndex& LogIndexes::Of(const ServedLog& log) {
  std::lock_guard lock(mutex_);
  auto& index = indexes_[log.id];
  if (!index) index = std::make_unique<LogIndex>(catalog_, log);
  return *index;
}

}  // namespace evtkit::host::serve
