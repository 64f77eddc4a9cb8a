// Carving a large image: 1 GiB of random bytes (made once, in the bench build's folder) in which
// .evtx chunks and pieces of .evt logs written by our writers lie at odd offsets, about 1% of
// it; carved on one thread as `evtkit carve` does, the file read in windows through
// RandomAccessFile. Reported in bytes per second; the goal is at least 500 MB/s. Beside it, the
// floor: the same image mapped and carved as bytes in memory (no copy of the file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/carve/carve_scan.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value_type.h"
#include "support/host_file.h"
#include "writers/evt_file_writer.h"
#include "writers/evtx_writer.h"

using namespace evtkit::win32;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kImageSize = 1ull << 30;
constexpr std::size_t kPieceSize = 64 * 1024;

evtx::EventDescription Event(std::uint64_t id) {
  evtx::EventDescription event;
  event.providerName = u"Microsoft-Windows-Security-Auditing";
  event.eventId = std::uint16_t(4624 + id % 3);
  event.task = 12544;
  event.keywords = 0x8020000000000000ull;
  event.timeCreated = 133000000000000000ull + id * 10000000ull;
  event.eventRecordId = id;
  event.channel = u"Security";
  event.computer = u"PLANT-HMI-01";
  event.values = {evtx::SidValue({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), evtx::StringValue(u"PLANT-HMI-01$"),
                  evtx::StringValue(u"WORKGROUP"), evtx::IntegerValue(evtx::kHexInt64Type, 0x3E7 + id),
                  evtx::IntegerValue(evtx::kUInt32Type, id % 11), evtx::StringValue(u"C:\\Windows\\System32\\services.exe")};
  event.dataNames = {u"SubjectUserSid", u"SubjectUserName", u"SubjectDomainName", u"SubjectLogonId", u"LogonType",
                     u"ProcessName"};
  return event;
}

DecodedLogRecord EvtRecord(DWORD number) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1100000000u + number;
  record.timeWritten = 1100000001u + number;
  record.eventId = 0x40000000u | (7036 + number % 5);
  record.eventType = 4;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"PLANT-HMI-01";
  record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  record.strings = {u"Print Spooler", number % 2 ? u"running" : u"stopped"};
  return record;
}

// The pieces laid into the image: every chunk of an .evtx log, and a .evt log cut in 64 KiB
// pieces (the records cut at their edges are fragments).
std::vector<std::vector<std::uint8_t>> Pieces() {
  std::vector<std::vector<std::uint8_t>> pieces;
  evtx::Writer writer;
  for (std::uint64_t id = 1; id <= 16000; ++id) writer.Add(Event(id));
  const auto evtxBytes = writer.Bytes();
  for (std::size_t at = evtx::kFileHeaderBlockSize; at + evtx::kChunkSize <= evtxBytes.size(); at += evtx::kChunkSize)
    pieces.emplace_back(evtxBytes.begin() + std::ptrdiff_t(at), evtxBytes.begin() + std::ptrdiff_t(at + evtx::kChunkSize));
  std::vector<DecodedLogRecord> records;
  for (DWORD number = 1; number <= 30000; ++number) records.push_back(EvtRecord(number));
  const auto evtBytes = BuildEvtFile(records).bytes;
  for (std::size_t at = 0; at < evtBytes.size(); at += kPieceSize)
    pieces.emplace_back(evtBytes.begin() + std::ptrdiff_t(at),
                        evtBytes.begin() + std::ptrdiff_t(std::min(evtBytes.size(), at + kPieceSize)));
  return pieces;
}

// The image, written once; its embedded share is told on the first run.
const fs::path& Image() {
  static const fs::path path = [] {
    const fs::path file = fs::path(EVTKIT_BENCH_MACHINE_DIR).parent_path() / "carve-image.bin";
    std::error_code error;
    if (fs::file_size(file, error) == kImageSize) return file;
    fs::create_directories(file.parent_path());
    const auto pieces = Pieces();
    std::uint64_t embedded = 0;
    for (const auto& piece : pieces) embedded += piece.size();
    // The pieces spread evenly, each after random bytes of odd length.
    const std::uint64_t stride = kImageSize / (pieces.size() + 1);
    std::mt19937_64 random(2027);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> noise(1 << 17);
    std::uint64_t written = 0;
    auto writeNoise = [&](std::uint64_t count) {
      while (count > 0) {
        for (auto& word : noise) word = random();
        const std::uint64_t now = std::min<std::uint64_t>(count, noise.size() * 8);
        out.write(reinterpret_cast<const char*>(noise.data()), std::streamsize(now));
        count -= now;
        written += now;
      }
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::uint64_t at = (i + 1) * stride + (random() % 4096) * 2 + 1;
      writeNoise(at - written);
      out.write(reinterpret_cast<const char*>(pieces[i].data()), std::streamsize(pieces[i].size()));
      written += pieces[i].size();
    }
    writeNoise(kImageSize - written);
    std::fprintf(stderr, "carve image %s: %zu pieces, %.2f%% of it embedded logs\n", file.c_str(), pieces.size(),
                 100.0 * double(embedded) / double(kImageSize));
    return file;
  }();
  return path;
}

void BM_CarveImage(benchmark::State& state) {
  const fs::path& path = Image();
  std::string problem;
  const auto file = OpenHostPath(path.string(), &problem);
  if (!file) {
    state.SkipWithError(("cannot open the image: " + problem).c_str());
    return;
  }
  const std::uint64_t size = file->Size();
  carve::CarveOptions options;
  options.fileLabel = path.string();
  std::size_t records = 0, fragments = 0;
  for (auto _ : state) {
    const auto result = carve::CarveFile(*file, options);
    records = result.report.records.size();
    fragments = result.report.fragments.size();
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * size));
  state.counters["records"] = double(records);
  state.counters["fragments"] = double(fragments);
}

void BM_CarveMappedBytes(benchmark::State& state) {
  const fs::path& path = Image();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    state.SkipWithError("cannot open the image");
    return;
  }
  const std::size_t size = fs::file_size(path);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  ::close(descriptor);
  if (mapped == MAP_FAILED) {
    state.SkipWithError("cannot map the image");
    return;
  }
  carve::CarveOptions options;
  options.fileLabel = path.string();
  std::size_t records = 0;
  for (auto _ : state) {
    records = carve::CarveBytes({static_cast<const std::uint8_t*>(mapped), size}, options).report.records.size();
    benchmark::DoNotOptimize(records);
  }
  ::munmap(mapped, size);
  state.SetBytesProcessed(std::int64_t(state.iterations() * size));
  state.counters["records"] = double(records);
}

}  // namespace

BENCHMARK(BM_CarveMappedBytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_CarveImage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
