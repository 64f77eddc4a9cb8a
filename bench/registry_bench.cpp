// The registry as message rendering uses it: every record queries its source's values in
// every log until one has them. A machine with three logs of 500 sources each is indexed once;
// a query then costs a few hash lookups.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "messages/registry_key.h"
#include "machine/machine.h"
#include "win32/advapi32/registry.h"
#include "machine/registry_tree.h"

using namespace evtkit::win32;

namespace {

constexpr int kSourcesPerLog = 500;
const char* const kLogs[] = {"Application", "Security", "System"};

// A machine folder whose SYSTEM hive comes from an export with the EventLog key filled;
// removed when the program ends.
struct ScratchFolder {
  std::filesystem::path path;
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

const std::filesystem::path& MachineFolder() {
  static const ScratchFolder folder{[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-bench-XXXXXX").string();
    std::filesystem::path made = mkdtemp(pattern.data());
    std::filesystem::create_directories(made / "Windows" / "System32" / "config");
    std::ofstream out(made / "Windows" / "System32" / "config" / "SYSTEM.reg", std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n";
    for (const char* log : kLogs) {
      for (int i = 0; i < kSourcesPerLog; ++i) {
        out << "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\" << log << "\\Source " << log << " "
            << i << "]\r\n\"EventMessageFile\"=\"%SystemRoot%\\\\System32\\\\source" << i << ".dll\"\r\n"
            << "\"TypesSupported\"=dword:00000007\r\n\r\n";
      }
    }
    return made;
  }()};
  return folder.path;
}

void BM_IndexMachine(benchmark::State& state) {
  for (auto _ : state) {
    Machine machine(MachineFolder());
    benchmark::DoNotOptimize(machine.Registry().KeyCount());
  }
}
BENCHMARK(BM_IndexMachine)->Unit(benchmark::kMillisecond);

// One rendering's registry work for a source of the last log: two value queries per log.
void BM_SourceLookupThroughRegistryKey(benchmark::State& state) {
  SetLocalMachineFolder(MachineFolder());
  CRegistryKey logs[3];
  for (int i = 0; i < 3; ++i)
    logs[i].Open(CString("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + kLogs[i]);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> source(0, kSourcesPerLog - 1);
  for (auto _ : state) {
    CString name = CString("Source System ") + CString(std::to_string(source(random)));
    CString message, parameter;
    for (auto& log : logs) {
      int found = log.QueryValue("EventMessageFile", message, name);
      log.QueryValue("ParameterMessageFile", parameter, name);
      if (found) break;
    }
    benchmark::DoNotOptimize(message.GetLength());
  }
}
BENCHMARK(BM_SourceLookupThroughRegistryKey);

void BM_RegQueryValueExA(benchmark::State& state) {
  SetLocalMachineFolder(MachineFolder());
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Source System 250", 0,
                KEY_ALL_ACCESS, &key);
  char buffer[256];
  for (auto _ : state) {
    DWORD size = sizeof buffer;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "EventMessageFile", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_RegQueryValueExA);

}  // namespace
