// Reading whole logs of the bench machine (make_bench_machine.cpp) as a host does: CEvtSrc,
// OpenLog, ReadLog, which looks up each record's account and renders its message. Logs of
// 10,000, 100,000 and 1,000,000 records:
//   ReadLog/<n>              the System sources, registered, their messages rendered
//   ReadLogUnregistered/<n>  the same records from sources registered nowhere: every step of
//                            ReadLog, the registry walk included, but no message to format
//   ReadLogEvtx/<n>          the same records in an .evtx log, which the service maps to the
//                            classic record form
//   ReadLogTextSet/<n>       ReadLog's steps for each record without its rendering: the same
//                            reads, the record copy, the account, and a translation text set
//                            before it is asked for (as a record loaded from an archive has it)
//   BareScan/<n>             the limit: walk the file's records and copy each once
//   HeapPerRecord/<n>        heap held per record after ReadLog (malloc's bytes in use, less the
//                            object pool's free slots), against the budget of the
//                            record copy, its two texts and 160 bytes
// The machine is written by `make bench` (target bench_machine). Rates are per CPU second:
// the machine that runs them is shared.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "classlib/containers/coblist.h"
#include "classlib/memory/object_pool.h"
#include "win32/advapi32/eventlog.h"
#include "formats/evt/evt_format.h"

namespace {

using namespace evtkit::bench;

void ReadWholeLogs(benchmark::State& state, const char* kind) {
  const std::string log = LogName(kind, state.range(0));
  if (!UseBenchMachine(state, log)) return;
  // The first read of the process loads the message modules; that happens once per process
  // whatever the log's size, so it is done before timing. It also shows that the registered
  // sources render: a missing module would make every record a slow failure.
  auto first = ReadWholeLog(LogName(kind, 10000));
  if (!first) {
    state.SkipWithError("the 10,000-record log cannot be read");
    return;
  }
  if (std::string(kind) != "Unregistered") {
    POSITION position;
    first->GetOldestEventPosition(position);
    CEvtStruct* record = nullptr;
    while (first->GetEvent(record, position))
      if (std::strcmp(record->GetTranslation(), "Sorry - cannot translate this") == 0) {
        state.SkipWithError("a record of a registered source was not rendered: are the bench message modules built?");
        return;
      }
  }
  first.reset();
  for (auto _ : state) {
    auto source = std::make_unique<CEvtSrc>(CString(""), CString(log.c_str()));
    if (source->OpenLog() != 0) {
      state.SkipWithError("OpenLog failed");
      return;
    }
    CProgressCtrl progress;
    if (!source->ReadLog(IgnoreRecord, progress) || source->GetEventListSize() != state.range(0)) {
      state.SkipWithError("ReadLog did not read every record");
      return;
    }
    state.PauseTiming();
    source.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadLog(benchmark::State& state) { ReadWholeLogs(state, "Bench"); }
void ReadLogUnregistered(benchmark::State& state) { ReadWholeLogs(state, "Unregistered"); }
void ReadLogEvtx(benchmark::State& state) { ReadWholeLogs(state, "Evtx"); }

// ReadLog's work for each record but the rendering, through the same public operations: the
// service's sequential reads (newest first), a CEvtStruct made from each record, its account
// looked up, its translation text asked for after it was set, the record added to a list.
void ReadLogTextSet(benchmark::State& state) {
  const std::string log = LogName("Bench", state.range(0));
  if (!UseBenchMachine(state, log)) return;
  ReadWholeLog(LogName("Bench", 10000));  // the same warm process as ReadLog's
  std::vector<std::uint8_t> buffer(0x10000);
  for (auto _ : state) {
    HANDLE handle = OpenEventLogA(nullptr, log.c_str());
    if (!handle) {
      state.SkipWithError("OpenEventLogA failed");
      return;
    }
    CObList records;
    DWORD read = 0, needed = 0;
    while (ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
      for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read;) {
        const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
        auto* event = new CEvtStruct(record, record->Length);
        event->SetTranslation("The text that rendering would have made.");
        event->GetUserString();
        event->GetTranslation();
        records.AddHead(event);
        at += record->Length;
      }
    }
    CloseEventLog(handle);
    state.PauseTiming();
    const bool complete = records.GetCount() == state.range(0);
    for (POSITION position = records.GetHeadPosition(); position;) delete records.GetNext(position);
    records.RemoveAll();
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError("the reads did not give every record");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The file's records in order (the bench logs have not wrapped): each copied once into a
// block of its own, as a reader that keeps them must at least do.
void BareScan(benchmark::State& state) {
  const std::string log = LogName("Bench", state.range(0));
  if (!UseBenchMachine(state, log)) return;
  std::ifstream in(LogFile(log), std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::unique_ptr<std::uint8_t[]>> copies;
  copies.reserve(std::size_t(state.range(0)));
  for (auto _ : state) {
    std::size_t at = evtkit::win32::evt::kHeaderSize;
    while (at + 8 <= file.size()) {
      const std::uint32_t length = evtkit::support::LoadLe32(&file[at]);
      if (evtkit::support::LoadLe32(&file[at + 4]) != evtkit::win32::evt::kSignature || length < 8 ||
          at + length > file.size())
        break;
      auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(length);
      std::memcpy(copy.get(), &file[at], length);
      copies.push_back(std::move(copy));
      at += length;
    }
    if (copies.size() != std::size_t(state.range(0))) {
      state.SkipWithError("the scan did not find every record");
      return;
    }
    benchmark::DoNotOptimize(copies.data());
    state.PauseTiming();
    copies.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Heap bytes in use: malloc's, less the object pool's free slots (the pool's blocks are malloc's
// chunks in use, but a free slot in them is free memory as much as a free chunk is).
std::size_t HeapInUse() {
  const auto pool = evtkit::classlib::ObjectPoolStatistics();
  return mallinfo2().uordblks - pool.slotsFree * pool.slotSize;
}

void HeapPerRecord(benchmark::State& state) {
  const std::string log = LogName("Bench", state.range(0));
  if (!UseBenchMachine(state, log)) return;
  ReadWholeLog(LogName("Bench", 10000));
  double held = 0, budget = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    auto source = ReadWholeLog(log);
    if (!source) {
      state.SkipWithError("the log could not be read");
      return;
    }
    // What the source holds: the service's index of the open file goes with CloseLog.
    source->CloseLog();
    const std::size_t after = HeapInUse();
    state.PauseTiming();
    // The budget of each record: its copy, its account name and its message text, and 160 bytes.
    std::uint64_t allowed = 0;
    POSITION position;
    source->GetOldestEventPosition(position);
    CEvtStruct* record = nullptr;
    while (source->GetEvent(record, position))
      allowed += record->GetEventLength() + std::strlen(record->GetUserString()) +
                 std::strlen(record->GetTranslation()) + 160;
    held = double(after - before) / double(state.range(0));
    budget = double(allowed) / double(state.range(0));
    source.reset();
    state.ResumeTiming();
  }
  state.counters["heap_per_record"] = held;
  state.counters["budget_per_record"] = budget;
}

}  // namespace

// The first whole read of a process also grows the heap it keeps its records in (fresh pages
// from the kernel), and at 1,000,000 records one read is one iteration; the bare scan's many
// iterations reuse their memory. So each is run three times and the median is the figure: a
// host reads many logs, one after another, in the same process.
BENCHMARK(ReadLog)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadLogUnregistered)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadLogEvtx)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ReadLogTextSet)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BareScan)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(HeapPerRecord)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
