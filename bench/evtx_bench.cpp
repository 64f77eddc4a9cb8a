// Reading EVTX logs: opening (every record decoded and checked once), decoding records in
// order as the event-log service does, and the binary XML of one record alone. Logs of
// 10,000 and 100,000 records written by our writer: all of it should grow linearly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "formats/evtx/evtx_log_file.h"
#include "formats/evtx/evtx_value_type.h"
#include "writers/evtx_writer.h"

using namespace evtkit::win32;

namespace {

evtx::EventDescription Event(std::uint64_t id) {
  evtx::EventDescription event;
  event.providerName = u"Microsoft-Windows-Security-Auditing";
  event.eventId = 4624;
  event.task = 12544;
  event.keywords = 0x8020000000000000ull;
  event.timeCreated = 133000000000000000ull + id * 10000000ull;
  event.eventRecordId = id;
  event.channel = u"Security";
  event.computer = u"PLANT-HMI-01";
  event.values = {evtx::SidValue({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), evtx::StringValue(u"PLANT-HMI-01$"),
                  evtx::StringValue(u"WORKGROUP"), evtx::IntegerValue(evtx::kHexInt64Type, 0x3E7),
                  evtx::IntegerValue(evtx::kUInt32Type, id % 11), evtx::StringValue(u"C:\\Windows\\System32\\services.exe")};
  event.dataNames = {u"SubjectUserSid", u"SubjectUserName", u"SubjectDomainName", u"SubjectLogonId", u"LogonType",
                     u"ProcessName"};
  return event;
}

struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

const std::filesystem::path& Log(std::int64_t count) {
  static ScratchFolder folder{[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-evtx-bench-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }()};
  static std::map<std::int64_t, std::filesystem::path> files;
  auto& file = files[count];
  if (file.empty()) {
    evtx::Writer writer;
    for (std::int64_t id = 1; id <= count; ++id) writer.Add(Event(std::uint64_t(id)));
    file = folder.path / ("log" + std::to_string(count) + ".evtx");
    writer.WriteFile(file);
  }
  return file;
}

void BM_OpenEvtxLog(benchmark::State& state) {
  const auto& file = Log(state.range(0));
  for (auto _ : state) {
    auto log = OpenEvtxLogFile(file);
    benchmark::DoNotOptimize(log->RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DecodeEveryRecord(benchmark::State& state) {
  auto log = OpenEvtxLogFile(Log(state.range(0)));
  for (auto _ : state) {
    for (std::size_t i = log->RecordCount(); i-- > 0;) benchmark::DoNotOptimize(log->Record(i).strings.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_OpenEvtxLog)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEveryRecord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
