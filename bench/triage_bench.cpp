// A triage copy: the bench machine's hives and its logs copied without the message modules
// that its registry names, with 4,000 unrelated files in system32 as a real system32 holds,
// against the same copy with its modules:
//   TriageCopy/with_modules/<n>     ReadLog of Bench<n>, every record rendered from its module
//   TriageCopy/without_modules/<n>  ReadLog of the same log on the copy that lacks the modules:
//                                   every record falls back to the text for no message
// The goal is set for 200,000 records; the 10,000-record log is there for a build in which a
// read of the copy without modules takes minutes.
// Both copies are made once beside the bench machine (hard links where the file system allows)
// and read once before timing, as a host that reads several logs of a copy does. The goal:
// without_modules takes at most 1.1x the time of with_modules (the median of three runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "bench_machine.h"

namespace {

using namespace evtkit::bench;

constexpr int kUnrelatedFiles = 4000;

void LinkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::create_hard_link(from, to, error);
  if (error) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The copy in <bench>/triage-<kind>: WINDOWS/system32/config with the hives' exports and the
// log, the unrelated files in system32, and the message modules when `withModules`.
std::filesystem::path MakeTriageCopy(bool withModules) {
  const std::filesystem::path copy =
      kMachine.parent_path() / (withModules ? "triage-with-modules" : "triage-without-modules");
  const std::filesystem::path system32 = copy / "WINDOWS" / "system32";
  const std::filesystem::path done = copy / "complete";
  // Made again when the bench machine's log was written after it.
  const std::filesystem::path source = kMachine / "WINDOWS" / "system32";
  std::error_code error;
  if (std::filesystem::exists(done) &&
      std::filesystem::last_write_time(done, error) >= std::filesystem::last_write_time(source / "config" / "Bench200000.evt"))
    return copy;
  std::filesystem::remove_all(copy);
  std::filesystem::create_directories(system32 / "config");
  for (const char* file : {"SYSTEM.reg", "SOFTWARE.reg", "Bench10000.evt", "Bench200000.evt"})
    LinkOrCopy(source / "config" / file, system32 / "config" / file);
  if (withModules)
    for (const auto& entry : std::filesystem::directory_iterator(source))
      if (entry.path().extension() == ".dll") LinkOrCopy(entry.path(), system32 / entry.path().filename());
  for (int i = 0; i < kUnrelatedFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "unrelated%04d.dat", i);
    std::ofstream(system32 / name) << i;
  }
  std::ofstream(done) << "made by bench_triage\n";
  return copy;
}

void TriageCopy(benchmark::State& state, bool withModules) {
  const std::int64_t records = state.range(0);
  const std::string log = LogName("Bench", records);
  if (!UseBenchMachine(state, log) || !UseBenchMachine(state, "Bench10000")) return;
  evtkit::win32::SetLocalMachineFolder(MakeTriageCopy(withModules));
  // The first read of each copy in the process loads (or looks for) the modules; it also shows
  // which copy this is.
  static bool warm[2] = {false, false};
  if (!warm[withModules]) {
    auto first = ReadWholeLog("Bench10000");
    if (!first || first->GetEventListSize() != 10000) {
      state.SkipWithError("the triage copy's log cannot be read");
      return;
    }
    POSITION position;
    first->GetOldestEventPosition(position);
    CEvtStruct* record = nullptr;
    first->GetEvent(record, position);
    const bool rendered = std::strcmp(record->GetTranslation(), "Sorry - cannot translate this") != 0;
    if (rendered != withModules) {
      state.SkipWithError(withModules ? "the copy with modules did not render: are the bench modules built?"
                                      : "the copy without modules rendered a message");
      return;
    }
    warm[withModules] = true;
  }
  for (auto _ : state) {
    auto source = ReadWholeLog(log);
    if (!source || source->GetEventListSize() != records) {
      state.SkipWithError("ReadLog did not read every record");
      return;
    }
    state.PauseTiming();
    source.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
  evtkit::win32::SetLocalMachineFolder(kMachine);
}

}  // namespace

BENCHMARK_CAPTURE(TriageCopy, with_modules, true)
    ->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(TriageCopy, without_modules, false)
    ->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
