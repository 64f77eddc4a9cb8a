// The message of a manifest provider's event through the manifest road, beside the same
// message (the fixture provider's event 200, "Counted %1 items.") through the legacy road of
// an EventLog source registered with the same module: the cost of the road's lookups.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/evtx/evtx_value_type.h"
#include "machine/machine.h"
#include "messages/manifest_message.h"
#include "records/evt_struct.h"
#include "win32/advapi32/ansi_event_record.h"

namespace {

namespace fs = std::filesystem;
namespace evtx = evtkit::win32::evtx;

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A machine with the provider registered as a publisher and as an EventLog source, made once.
void UseProviderMachine() {
  static const bool made = [] {
    std::string pattern = (fs::temp_directory_path() / "evtkit-manifest-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    static const fs::path folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    const fs::path system32 = folder / "WINDOWS" / "System32";
    fs::create_directories(system32);
    fs::copy_file(EVTKIT_BENCH_PROVIDER_MODULE, system32 / "fixture_provider.dll");
    const std::string module = "%SystemRoot%\\\\System32\\\\fixture_provider.dll";
    Write(system32 / "config" / "SOFTWARE.reg",
          "Windows Registry Editor Version 5.00\n\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\"
          "{5C1D7E2A-93B4-4F0E-8A61-2D7C90B3E415}]\n@=\"Evtkit-Fixture-Workshop\"\n\"ResourceFileName\"=\"" +
              module + "\"\n\"MessageFileName\"=\"" + module + "\"\n");
    Write(system32 / "config" / "SYSTEM.reg",
          "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n\"Current\"=dword:00000001\n\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Evtkit-Fixture-Workshop]\n"
          "\"EventMessageFile\"=\"" +
              module + "\"\n");
    evtkit::win32::SetLocalMachineFolder(folder);
    return true;
  }();
  (void)made;
}

evtkit::messages::ManifestEvent CountEvent() {
  evtkit::messages::ManifestEvent event;
  event.providerGuid = "{5C1D7E2A-93B4-4F0E-8A61-2D7C90B3E415}";
  event.id = 200;
  event.channel = 20;
  event.level = 3;
  event.opcode = 10;
  event.task = 2;
  event.keywords = 0x8000000001ULL;
  auto number = [](std::uint8_t type, std::initializer_list<std::uint8_t> bytes) {
    return evtx::Value{type, evtx::ValueBytes(bytes)};
  };
  event.values = {number(evtx::kUInt16Type, {3, 0}), number(evtx::kUInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}),
                  number(evtx::kUInt16Type, {2, 0}), number(evtx::kBinaryType, {0xAB, 0x01}),
                  number(evtx::kInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}),
                  number(evtx::kAnsiStringType, {'B', 'A', 'T', 'C', 'H', '-', '0', '7'}),
                  number(evtx::kGuidType, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78, 0x9A,
                                           0xBC, 0xDE, 0xF0})};
  return event;
}

void BM_ManifestMessage(benchmark::State& state) {
  UseProviderMachine();
  const auto event = CountEvent();
  if (!evtkit::messages::RenderManifestMessage(event)) state.SkipWithError("the manifest road rendered nothing");
  for (auto _ : state) {
    auto message = evtkit::messages::RenderManifestMessage(event);
    benchmark::DoNotOptimize(message);
  }
}

void BM_ManifestNames(benchmark::State& state) {
  UseProviderMachine();
  const auto event = CountEvent();
  for (auto _ : state) {
    auto names = evtkit::messages::ManifestEventNamesOf(event);
    benchmark::DoNotOptimize(names);
  }
}

void BM_LegacyMessage(benchmark::State& state) {
  UseProviderMachine();
  evtkit::win32::DecodedLogRecord decoded;
  decoded.recordNumber = 1;
  decoded.timeGenerated = decoded.timeWritten = 1300000000;
  decoded.eventId = 200;
  decoded.eventType = EVENTLOG_WARNING_TYPE;
  decoded.sourceName = u"Evtkit-Fixture-Workshop";
  decoded.computerName = u"PLANT-WS";
  decoded.strings = {u"3", u"1, 2, 3", u"2", u"AB01", u"1, 2, 3, 4", u"BATCH-07", u"{12345678-1234-1234-1234-56789ABCDEF0}"};
  const std::vector<std::uint8_t> bytes = evtkit::win32::AnsiEventLogRecord(decoded, [](std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
  });
  const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(bytes.data());
  if (std::strcmp(CEvtStruct(record).GetTranslation(), "Counted 3 items.\r\n") != 0)
    state.SkipWithError("the legacy road rendered another text");
  for (auto _ : state) {
    CEvtStruct copy(record);
    benchmark::DoNotOptimize(copy.GetTranslation());
  }
}

}  // namespace

BENCHMARK(BM_ManifestMessage);
BENCHMARK(BM_ManifestNames);
BENCHMARK(BM_LegacyMessage);
