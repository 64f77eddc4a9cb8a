// What the manifest road costs a read of an .evtx log: the bench machine's Manifest<N> log (a
// manifest provider's events, the test fixture's event 200 "Counted %1 items.") read through
// the event-log service record by record, each record's message rendered
//   - ManifestRoad: as a host renders it (RenderRecordMessage: the event read again from the
//     service's kept events, the manifest road),
//   - LegacyRoad: by the legacy road alone (GetTranslation: the provider's EventLog source,
//     registered with the same module, by the record's event identifier);
// and ReadLog of the same log, and of ManifestLegacy<N>, the same events of a classic source.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_machine.h"
#include "messages/record_message.h"
#include "win32/advapi32/eventlog.h"

namespace {

using evtkit::bench::LogName;
using evtkit::bench::ReadWholeLog;
using evtkit::bench::UseBenchMachine;

// Reads the log forwards, 64 KiB at a time, rendering every record; the number of records whose
// text begins as the event's does.
template <typename Render>
std::size_t ReadAndRender(const std::string& log, Render render) {
  HANDLE handle = OpenEventLogA(nullptr, log.c_str());
  if (!handle) return 0;
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t counted = 0;
  DWORD bytesRead = 0, needed = 0;
  while (ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                       DWORD(buffer.size()), &bytesRead, &needed)) {
    for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= bytesRead;) {
      const auto* fixed = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
      CEvtStruct record(fixed, fixed->Length);
      render(handle, record);
      if (std::strncmp(record.GetTranslation(), "Counted ", 8) == 0) ++counted;
      at += fixed->Length;
    }
  }
  CloseEventLog(handle);
  return counted;
}

template <typename Render>
void ReadRecords(benchmark::State& state, Render render) {
  const std::string log = LogName("Manifest", state.range(0));
  if (!UseBenchMachine(state, log)) return;
  if (ReadAndRender(log, render) != std::size_t(state.range(0))) {
    state.SkipWithError(("not every record of " + log + " renders its text").c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReadAndRender(log, render));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ManifestEvtxManifestRoad(benchmark::State& state) {
  ReadRecords(state, [](HANDLE log, CEvtStruct& record) { evtkit::messages::RenderRecordMessage(log, record); });
}

void BM_ManifestEvtxLegacyRoad(benchmark::State& state) {
  ReadRecords(state, [](HANDLE, CEvtStruct& record) { record.GetTranslation(); });
}

void ReadLog(benchmark::State& state, const char* kind) {
  const std::string log = LogName(kind, state.range(0));
  if (!UseBenchMachine(state, log)) return;
  for (auto _ : state) {
    auto source = ReadWholeLog(log);
    if (!source) {
      state.SkipWithError(("cannot read " + log).c_str());
      return;
    }
    benchmark::DoNotOptimize(source.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadLogManifestEvtx(benchmark::State& state) { ReadLog(state, "Manifest"); }
void BM_ReadLogManifestLegacyEvtx(benchmark::State& state) { ReadLog(state, "ManifestLegacy"); }

}  // namespace

BENCHMARK(BM_ManifestEvtxManifestRoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestEvtxLegacyRoad)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLogManifestEvtx)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLogManifestLegacyEvtx)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
