// Reading event logs as ReadLog does: open and count (which walks every record of the file
// once), then read backwards from the newest record in buffers of whole records. Logs of 10,000
// to 1,000,000 records: both steps grow linearly, and a seek costs a binary search.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "win32/advapi32/eventlog.h"
#include "writers/evt_file_writer.h"
#include "win32/kernel32/last_error.h"

using namespace evtkit::win32;

namespace {

DecodedLogRecord Record(DWORD number) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = record.timeWritten = 1100000000u + number;
  record.eventId = 7036;
  record.eventType = EVENTLOG_INFORMATION_TYPE;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"PLANT-HMI-01";
  record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  record.strings = {u"Windows Time", u"running"};
  record.data.assign(number % 24, 0x5A);
  return record;
}

struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

// A wrapped log of `count` records numbered from 1392, written once per size.
const std::filesystem::path& LogFile(std::int64_t count) {
  static ScratchFolder folder{[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-bench-XXXXXX").string();
    return std::filesystem::path(mkdtemp(pattern.data()));
  }()};
  static std::map<std::int64_t, std::filesystem::path> files;
  auto& file = files[count];
  if (file.empty()) {
    std::vector<DecodedLogRecord> records;
    records.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) records.push_back(Record(DWORD(1392 + i)));
    EvtFileLayout layout;
    layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size() + 4096);
    layout.startOffset = layout.fileSize / 2 & ~3u;  // the ring wraps halfway
    file = folder.path / ("log" + std::to_string(count) + ".evt");
    WriteEvtFile(file, BuildEvtFile(records, layout));
  }
  return file;
}

void OpenLog(benchmark::State& state) {
  const auto& file = LogFile(state.range(0));
  for (auto _ : state) {
    HANDLE log = OpenEventLogFile(file);
    DWORD count = 0;
    GetNumberOfEventLogRecords(log, &count);  // the file is read as far as reading needs: here, whole
    benchmark::DoNotOptimize(count);
    CloseEventLog(log);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadLogBackwards(benchmark::State& state) {
  const auto& file = LogFile(state.range(0));
  HANDLE log = OpenEventLogFile(file);
  DWORD count = 0, oldest = 0;
  GetNumberOfEventLogRecords(log, &count);
  GetOldestEventLogRecord(log, &oldest);
  std::vector<std::uint8_t> buffer(2048);
  for (auto _ : state) {
    DWORD flags = EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, read = 0, needed = 0;
    std::int64_t records = 0;
    for (;;) {
      if (!ReadEventLogA(log, flags, oldest + count - 1, buffer.data(), DWORD(buffer.size()), &read, &needed)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(needed);
        continue;
      }
      for (DWORD at = 0; at < read; at += reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at)->Length) ++records;
      flags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
    }
    if (records != state.range(0)) state.SkipWithError("not every record was read");
  }
  CloseEventLog(log);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SeekRead(benchmark::State& state) {
  HANDLE log = OpenEventLogFile(LogFile(state.range(0)));
  std::vector<std::uint8_t> buffer(4096);
  DWORD read = 0, needed = 0, number = 0;
  for (auto _ : state) {
    number = (number * 7919 + 13) % DWORD(state.range(0));
    ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1392 + number, buffer.data(), 4096, &read, &needed);
  }
  CloseEventLog(log);
}

}  // namespace

BENCHMARK(OpenLog)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLogBackwards)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(SeekRead)->Arg(10000)->Arg(1000000);
