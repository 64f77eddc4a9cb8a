#pragma once
// Records rendered and printed on several threads, written in the order they were read: the
// reading thread hands each record on; worker threads render and format whole batches of
// records, each into text of its own; the reading thread writes the batches' text in the order
// of the batches, so the output is byte for byte that of a read on one thread. Few batches are
// under way at a time (twice the workers), so memory stays bounded and the first lines come out as soon as the first batch is
// done. A worker renders with the open log's handle, as the reading thread would: the records
// of a log are all printed before the log is closed (Finish).
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/log_file.h"
#include "formats/recovered_record.h"
#include "host/record_printer.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {
class Machine;
}

namespace evtkit::host {

struct ReadSource;

// The CPUs this process may run on (sched_getaffinity); 1 when that cannot be told.
unsigned AvailableCpus();

// One record as the reading thread saw it: what the worker needs to render and print it as
// the reading thread would have.
struct HandedRecord {
  const EVENTLOGRECORD* record = nullptr;  // inside the batch's own copy
  const ReadSource* source = nullptr;
  HANDLE log = nullptr;
  const evtkit::win32::RecoveredRecord* provenance = nullptr;  // the batch's copy, or the live one's
  evtkit::win32::Machine* machine = nullptr;                   // the local machine when it was read
  const TimeWriter* times = nullptr;
  // A record decoded by the worker from its place (AddPlaces): its event as decoded there, and
  // the filters of the fixed part still to be applied.
  const evtkit::win32::LogRecordEvent* event = nullptr;
  bool decodedByWorker = false;
};

class ParallelPrinting {
 public:
  using MakePrinter = std::function<std::unique_ptr<RecordPrinter>(std::FILE* out)>;
  // Renders and prints one record with the worker's printer.
  using PrintRecord = std::function<void(const HandedRecord& handed, RecordPrinter& printer)>;

  // `workers` threads (at least 1), each printing through a printer made by `makePrinter`.
  ParallelPrinting(unsigned workers, std::FILE* out, MakePrinter makePrinter, PrintRecord printRecord);
  ~ParallelPrinting();
  ParallelPrinting(const ParallelPrinting&) = delete;
  ParallelPrinting& operator=(const ParallelPrinting&) = delete;

  // Hands on a record (copied); `provenance`, unless the live one, is copied too.
  void Add(const EVENTLOGRECORD& record, const ReadSource& source, HANDLE log,
           const evtkit::win32::RecoveredRecord* provenance, const TimeWriter* times);
  // Hands on the places of records of an .evtx log (from the record at `fromIndex`), which a
  // worker decodes (ReadEventLogRecordsAt) before it renders and prints them.
  void AddPlaces(const ReadSource& source, HANDLE log, std::size_t fromIndex,
                 const std::vector<evtkit::win32::LogRecordPlace>& places,
                 const evtkit::win32::RecoveredRecord* provenance, const TimeWriter* times);
  // Waits for every record handed on and writes what is left, in order: called before a log
  // handed on is closed, and at the end.
  void Finish();

 private:
  struct Batch;
  std::unique_ptr<Batch> NewBatch();
  static void Decode(Batch& batch);
  void Submit();
  void WriteOldest();
  void Work();

  std::FILE* out_;
  MakePrinter makePrinter_;
  PrintRecord printRecord_;
  std::size_t maxUnderWay_;
  std::size_t batchRecords_ = 1;  // the size of the batch being filled
  std::unique_ptr<Batch> filling_;
  // In the order they were read. The reading thread owns every batch and frees it once written:
  // what the reading thread allocated (the records' decoded events) goes back to the heap on
  // the thread that took it, without contending for another thread's heap arena.
  std::deque<std::unique_ptr<Batch>> underWay_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable batchDone_;
  std::vector<std::unique_ptr<Batch>> spare_;  // written batches, kept for reuse (the reading thread's)
  std::deque<Batch*> waiting_;  // not yet taken by a worker (under mutex_)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace evtkit::host
