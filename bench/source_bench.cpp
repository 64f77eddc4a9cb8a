// What a host does with the records of a bench log once they are read (bench_machine.h):
//   ArchiveSave/<n>, ArchiveLoad/<n>  a source with its n records (their texts included)
//       written to an archive file through CEvtSrc::Serialize and read back; bytes/s of archive
//   Translate/<n>  CTrans::Translate with the default function (TranslateHeader of
//       RULGENERIC.DLL) over the records, one new CEvtInfo each; calls/s
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "classlib/carchive.h"
#include "classlib/cexception.h"
#include "classlib/cfile.h"
#include "support/program_path.h"
#include "results/evt_info.h"
#include "rules/trans.h"

namespace {

using namespace evtkit::bench;

// The source of a log, read once per size and kept for the benchmarks of this program.
CEvtSrc* SourceOf(benchmark::State& state) {
  static std::vector<std::pair<std::int64_t, std::unique_ptr<CEvtSrc>>> read;
  const std::string log = LogName("Bench", state.range(0));
  if (!UseBenchMachine(state, log)) return nullptr;
  for (auto& [count, source] : read)
    if (count == state.range(0)) return source.get();
  read.clear();  // one log at a time: the largest holds a million records
  auto source = ReadWholeLog(log);
  if (!source) {
    state.SkipWithError(("cannot read " + log).c_str());
    return nullptr;
  }
  source->CloseLog();
  read.emplace_back(state.range(0), std::move(source));
  return read.back().second.get();
}

std::filesystem::path ArchiveFile(std::int64_t records) {
  return kMachine.parent_path() / ("source" + std::to_string(records) + ".archive");
}

// Writes the source to its archive file; the file's size, or -1 (with the benchmark skipped)
// when the source cannot be archived.
std::int64_t Save(benchmark::State& state, CEvtSrc& source) {
  const std::string path = ArchiveFile(state.range(0)).string();
  try {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive archive(&file, CArchive::store);
    source.Serialize(archive);
    archive.Close();
    return std::int64_t(file.GetLength());
  } catch (CException* e) {
    const std::string text = e->GetErrorMessage().GetString();
    e->Delete();
    state.SkipWithError(("the source cannot be archived: " + text).c_str());
    return -1;
  }
}

void ArchiveSave(benchmark::State& state) {
  CEvtSrc* source = SourceOf(state);
  if (!source) return;
  std::int64_t bytes = 0;
  for (auto _ : state)
    if ((bytes = Save(state, *source)) < 0) return;
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ArchiveLoad(benchmark::State& state) {
  CEvtSrc* source = SourceOf(state);
  if (!source) return;
  const std::int64_t bytes = Save(state, *source);
  if (bytes < 0) return;
  const std::string path = ArchiveFile(state.range(0)).string();
  for (auto _ : state) {
    auto loaded = std::make_unique<CEvtSrc>();
    try {
      CFile file(path.c_str(), CFile::modeRead);
      CArchive archive(&file, CArchive::load);
      loaded->Serialize(archive);
    } catch (CException* e) {
      e->Delete();
      state.SkipWithError("the archive cannot be read back");
      return;
    }
    if (loaded->GetEventListSize() != source->GetEventListSize()) {
      state.SkipWithError("the archive did not give back every record");
      return;
    }
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Translate(benchmark::State& state) {
  CEvtSrc* source = SourceOf(state);
  if (!source) return;
  // This program lives in <build>/bench; the rule modules lie in <build>/bin, beside evtkit.
  static CTrans* translator = [] {
    evtkit::win32::SetProgramPathOverride(evtkit::win32::ProgramDirectory().parent_path() / "bin" / "evtkit");
    return new CTrans;
  }();
  if (!translator->GetDefaultFunction()) {
    state.SkipWithError("RULGENERIC.DLL gave no default function: build the rule modules");
    return;
  }
  std::vector<CEvtStruct*> records;
  POSITION position;
  source->GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  while (source->GetEvent(record, position)) records.push_back(record);
  for (auto _ : state) {
    for (CEvtStruct* each : records) {
      CEvtInfo info;
      translator->Translate(each, info, CString());
      benchmark::DoNotOptimize(info.GetCount());
    }
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(records.size()));
}

}  // namespace

BENCHMARK(ArchiveSave)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveLoad)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Translate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
