// `evtkit read` with narrow filters over the bench machine's 1,000,000-record logs, the whole
// command as a user runs it (output to /dev/null): the record's fixed part is judged before
// anything is rendered, and --record seeks. The unfiltered read is the baseline.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void ReadWithFilter(benchmark::State& state, const char* log, const char* filters) {
  const std::filesystem::path program = std::filesystem::path(EVTKIT_PROGRAM_DIR) / "evtkit";
  if (!std::filesystem::exists(program) || !std::filesystem::exists(EVTKIT_BENCH_MACHINE_DIR)) {
    state.SkipWithError("no evtkit program or no bench machine (make bench writes it)");
    return;
  }
  const std::string command = "'" + program.string() + "' --machine '" EVTKIT_BENCH_MACHINE_DIR "' read " + log +
                              " --format json " + filters + " >/dev/null 2>&1";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
}

#define EVTKIT_READ_FILTER_BENCH(name, log, filters)                                                   \
  void name(benchmark::State& state) { ReadWithFilter(state, log, filters); }                        \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

EVTKIT_READ_FILTER_BENCH(BM_ReadEvt_NoFilter, "Bench1000000", "");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvt_EventIdMatchingNone, "Bench1000000", "--event-id 1");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvt_SourceAndLevel, "Bench1000000", "--source NoSuchSource --level 'audit failure'");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvt_LastHour, "Bench1000000", "--since 1h");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvt_TenRecordsInTheMiddle, "Bench1000000", "--record 500000-500009");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvtx_EventIdMatchingNone, "Evtx1000000", "--event-id 1");
EVTKIT_READ_FILTER_BENCH(BM_ReadEvtx_TenRecordsInTheMiddle, "Evtx1000000", "--record 500000-500009");

}  // namespace
