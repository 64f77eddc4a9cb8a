#pragma once
// The bench machine that make_bench_machine writes (`make bench`, target bench_machine), as the
// bench programs use it: its logs by name and size, read whole as a host reads them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "sources/evt_src.h"

namespace evtkit::bench {

inline const std::filesystem::path kMachine = EVTKIT_BENCH_MACHINE_DIR;

// "Bench10000", "Unregistered1000000", "Evtx100000", "Manifest10000", "ManifestLegacy10000"...
inline std::string LogName(const char* kind, std::int64_t records) { return kind + std::to_string(records); }

inline std::filesystem::path LogFile(const std::string& log) {
  if (log.starts_with("Evtx") || log.starts_with("Manifest")) return kMachine / "WINDOWS" / "system32" / "winevt" / "Logs" / (log + ".evtx");
  return kMachine / "WINDOWS" / "system32" / "config" / (log + ".evt");
}

// The bench machine becomes the local machine before the first record is made (the log key
// table is filled then); false, with the benchmark skipped, when it has not been written.
inline bool UseBenchMachine(benchmark::State& state, const std::string& log) {
  static const bool ready = [] {
    if (!std::filesystem::exists(kMachine / "WINDOWS" / "system32" / "config" / "SYSTEM.reg")) return false;
    evtkit::win32::SetLocalMachineFolder(kMachine);
    return true;
  }();
  if (!ready || !std::filesystem::exists(LogFile(log))) {
    state.SkipWithError(("no bench log " + LogFile(log).string() + ": run make bench").c_str());
    return false;
  }
  return true;
}

inline void IgnoreRecord(CObject*) {}

// Reads a whole log into a new source; null when it cannot be opened or read.
inline std::unique_ptr<CEvtSrc> ReadWholeLog(const std::string& log) {
  auto source = std::make_unique<CEvtSrc>(CString(""), CString(log.c_str()));
  if (source->OpenLog() != 0) return nullptr;
  CProgressCtrl progress;
  if (!source->ReadLog(IgnoreRecord, progress)) return nullptr;
  return source;
}

}  // namespace evtkit::bench
