// Writing a source with its records to an archive and reading it back, in memory and through a
// file, for logs of 10,000 and 100,000 records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "classlib/carchive.h"
#include "writers/evt_file_writer.h"
#include "sources/evt_src.h"

namespace {

std::unique_ptr<CEvtSrc> SourceOf(int records) {
  auto source = std::make_unique<CEvtSrc>(CString("WKS01"), CString("System"));
  for (int n = 1; n <= records; ++n) {
    evtkit::win32::DecodedLogRecord decoded;
    decoded.recordNumber = static_cast<DWORD>(n);
    decoded.timeGenerated = decoded.timeWritten = 1100000000u + static_cast<DWORD>(n);
    decoded.eventId = 7036;
    decoded.eventType = EVENTLOG_INFORMATION_TYPE;
    decoded.sourceName = u"Service Control Manager";
    decoded.computerName = u"WKS01";
    decoded.strings = {u"Telephony", u"running"};
    auto bytes = evtkit::win32::EncodeEvtRecord(decoded);
    auto* record = new CEvtStruct(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()),
                                  static_cast<std::uint32_t>(bytes.size()));
    record->SetTranslation("The Telephony service entered the running state.");
    source->AddNewEvent(record);
  }
  return source;
}

std::vector<BYTE> Store(const CEvtSrc& source) {
  CMemFile file;
  CArchive archive(&file, CArchive::store);
  archive << static_cast<const CObject*>(&source);
  archive.Close();
  return file.Detach();
}

void BM_StoreInMemory(benchmark::State& state) {
  auto source = SourceOf(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = Store(*source).size();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_StoreInMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadFromMemory(benchmark::State& state) {
  auto bytes = Store(*SourceOf(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive archive(&file, CArchive::load);
    std::unique_ptr<CObject> loaded(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
    benchmark::DoNotOptimize(loaded.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_LoadFromMemory)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  auto bytes = Store(*SourceOf(static_cast<int>(state.range(0))));
  std::string path = "/tmp/evtkit-archive-bench-" + std::to_string(getpid());
  {
    CFile out(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    out.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  }
  for (auto _ : state) {
    CFile file(path.c_str(), CFile::modeRead);
    CArchive archive(&file, CArchive::load);
    std::unique_ptr<CObject> loaded(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
    benchmark::DoNotOptimize(loaded.get());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_LoadFromFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
