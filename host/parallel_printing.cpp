#include "host/parallel_printing.h"

#include <sched.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "win32/advapi32/eventlog.h"

namespace evtkit::host {
namespace {

// A batch is handed to a worker when it holds this many records or bytes of them: enough that
// handing it on costs little beside rendering it. The first batches of a log are smaller
// (1, 2, 4, ... records), so that its first lines come out at once.
constexpr std::size_t kBatchRecords = 64;
constexpr std::size_t kBatchBytes = 256 * 1024;

}  // namespace

unsigned AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

struct ParallelPrinting::Batch {
  std::vector<std::uint32_t> words;  // the records, one after another (their lengths are multiples of 4)
  std::vector<std::size_t> offsets;  // of each record in words, in words
  std::vector<HandedRecord> records;
  std::deque<evtkit::win32::RecoveredRecord> provenances;  // stable addresses
  std::string text;                                       // what the worker printed
  std::exception_ptr failure;                             // what the worker threw, thrown again by the reader
  // A batch of places instead (AddPlaces): the worker decodes them into `decoded`.
  HANDLE placesLog = nullptr;
  std::size_t placesFrom = 0;
  std::vector<evtkit::win32::LogRecordPlace> places;
  HandedRecord placesContext;  // source, log, provenance, machine and times of them all
  std::vector<std::uint8_t> decoded;
  std::vector<evtkit::win32::LogRecordEvent> events;
  std::vector<HandedRecord> decodedRecords;
  bool done = false;                                      // under the owner's mutex
};

ParallelPrinting::ParallelPrinting(unsigned workers, std::FILE* out, MakePrinter makePrinter, PrintRecord printRecord)
    : out_(out),
      makePrinter_(std::move(makePrinter)),
      printRecord_(std::move(printRecord)),
      maxUnderWay_(2 * static_cast<std::size_t>(workers < 1 ? 1 : workers)) {
  for (unsigned i = 0; i < (workers < 1 ? 1 : workers); ++i) threads_.emplace_back([this] { Work(); });
}

ParallelPrinting::~ParallelPrinting() {
  Finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ParallelPrinting::Add(const EVENTLOGRECORD& record, const ReadSource& source, HANDLE log,
                           const evtkit::win32::RecoveredRecord* provenance, const TimeWriter* times) {
  if (!filling_) filling_ = NewBatch();
  Batch& batch = *filling_;
  const std::size_t words = (record.Length + 3) / 4;
  batch.offsets.push_back(batch.words.size());
  batch.words.resize(batch.words.size() + words, 0);
  std::memcpy(batch.words.data() + batch.offsets.back(), &record, record.Length);
  HandedRecord& handed = batch.records.emplace_back();
  handed.source = &source;
  handed.log = log;
  handed.times = times;
  handed.machine = &evtkit::win32::LocalMachine();
  if (provenance && provenance->provenance != evtkit::win32::Provenance::kLive) {
    handed.provenance = &batch.provenances.emplace_back(*provenance);
  } else {
    handed.provenance = provenance;
  }
  if (batch.records.size() >= batchRecords_ || batch.words.size() * 4 >= kBatchBytes) {
    Submit();
    if (batchRecords_ < kBatchRecords) batchRecords_ *= 2;
  }
}

void ParallelPrinting::AddPlaces(const ReadSource& source, HANDLE log, std::size_t fromIndex,
                                 const std::vector<evtkit::win32::LogRecordPlace>& places,
                                 const evtkit::win32::RecoveredRecord* provenance, const TimeWriter* times) {
  Submit();  // what was handed on before comes first
  filling_ = NewBatch();
  Batch& batch = *filling_;
  batch.placesLog = log;
  batch.placesFrom = fromIndex;
  batch.places = places;
  batch.placesContext.source = &source;
  batch.placesContext.log = log;
  batch.placesContext.provenance = provenance;  // the live one's (static) or none
  batch.placesContext.machine = &evtkit::win32::LocalMachine();
  batch.placesContext.times = times;
  batch.placesContext.decodedByWorker = true;
  Submit();
}

// Decodes a batch of places into records, as ReadEventLogA would have served them.
void ParallelPrinting::Decode(Batch& batch) {
  if (!evtkit::win32::ReadEventLogRecordsAt(batch.placesLog, batch.placesFrom, batch.places, &batch.decoded,
                                            &batch.events))
    throw std::bad_alloc();
  std::size_t at = 0;
  for (std::size_t n = 0; n < batch.events.size(); ++n) {
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(batch.decoded.data() + at);
    HandedRecord& handed = batch.decodedRecords.emplace_back(batch.placesContext);
    handed.record = record;
    handed.event = &batch.events[n];
    at += record->Length;
  }
}

void ParallelPrinting::Submit() {
  if (!filling_) return;
  Batch* batch = filling_.get();
  for (std::size_t i = 0; i < batch->records.size(); ++i)
    batch->records[i].record = reinterpret_cast<const EVENTLOGRECORD*>(batch->words.data() + batch->offsets[i]);
  while (underWay_.size() >= maxUnderWay_) WriteOldest();
  underWay_.push_back(std::move(filling_));
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(batch);
  }
  workReady_.notify_one();
}

void ParallelPrinting::WriteOldest() {
  std::unique_ptr<Batch> oldest = std::move(underWay_.front());
  underWay_.pop_front();
  {
    std::unique_lock lock(mutex_);
    batchDone_.wait(lock, [&] { return oldest->done; });
  }
  if (oldest->failure) std::rethrow_exception(oldest->failure);
  std::fwrite(oldest->text.data(), 1, oldest->text.size(), out_);
  // Kept for a later batch, with its storage: a read allocates its batches once.
  if (spare_.size() <= maxUnderWay_) spare_.push_back(std::move(oldest));
}

std::unique_ptr<ParallelPrinting::Batch> ParallelPrinting::NewBatch() {
  if (spare_.empty()) {
    auto batch = std::make_unique<Batch>();
    batch->words.reserve(kBatchBytes / 4);
    return batch;
  }
  std::unique_ptr<Batch> batch = std::move(spare_.back());
  spare_.pop_back();
  batch->words.clear();
  batch->offsets.clear();
  batch->records.clear();
  batch->provenances.clear();
  batch->text.clear();
  batch->failure = nullptr;
  batch->done = false;
  batch->placesLog = nullptr;
  batch->places.clear();
  batch->decoded.clear();
  batch->events.clear();
  batch->decodedRecords.clear();
  return batch;
}

void ParallelPrinting::Finish() {
  Submit();
  while (!underWay_.empty()) WriteOldest();
  batchRecords_ = 1;
}

void ParallelPrinting::Work() {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      batch = waiting_.front();
      waiting_.pop_front();
    }
    // The worker's printer writes into the batch's text (its storage kept from batch to batch).
    cookie_io_functions_t appendToText{};
    appendToText.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
      try {
        static_cast<std::string*>(cookie)->append(bytes, size);
      } catch (...) {
        return -1;  // no exception through the C library: the stream's error tells
      }
      return static_cast<ssize_t>(size);
    };
    std::FILE* memory = fopencookie(&batch->text, "w", appendToText);
    try {
      if (!memory) throw std::bad_alloc();
      if (batch->placesLog) Decode(*batch);
      std::unique_ptr<RecordPrinter> printer = makePrinter_(memory);
      for (const HandedRecord& handed : batch->placesLog ? batch->decodedRecords : batch->records) {
        // The record is rendered on the machine that was the local machine when it was read.
        evtkit::win32::ThreadLocalMachine machine(*handed.machine);
        printRecord_(handed, *printer);
      }
    } catch (...) {
      batch->failure = std::current_exception();
    }
    // The events the worker decoded go back to its own heap, here, not on the reading thread.
    batch->decodedRecords.clear();
    batch->events.clear();
    // Closing writes out what stdio still holds; text that could not be held fails the batch.
    if (memory && std::fclose(memory) != 0 && !batch->failure)
      batch->failure = std::make_exception_ptr(std::bad_alloc());
    {
      std::lock_guard lock(mutex_);
      batch->done = true;
    }
    batchDone_.notify_all();
  }
}

}  // namespace evtkit::host
