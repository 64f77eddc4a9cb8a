// evtkit carve: finds the records of event logs at any offset of any files (images of
// unallocated space, disk and memory images, page files, logs whose header is gone) and prints
// each once, with every place it was found, through the printers of `read`.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/carve/carve_scan.h"
#include "support/host_file.h"
#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/read_progress.h"
#include "host/record_output.h"
#include "host/record_printer.h"
#include "machine/machine.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

struct CarveCommandOptions {
  std::vector<std::string> files;
  std::string format = "text";
};

// Files smaller than this are carved without a bar: they take a moment.
constexpr std::uint64_t kProgressFrom = 16u << 20;

std::string HexOffset(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
  return text;
}

// Carves one file and prints its records; false when the file cannot be read (to its end: the
// records found before are printed).
bool CarveFile(const std::string& path, RecordPrinter& printer, const TimeWriter& times) {
  // Read in windows, never mapped: a file that shrinks while it is scanned ends the scan with
  // an error, not the process.
  std::unique_ptr<evtkit::win32::RandomAccessFile> file;
  std::string problem;
  if (const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); descriptor < 0)
    problem = std::strerror(errno);
  else
    file = evtkit::win32::HostFileOfDescriptor(descriptor, path, &problem);
  if (!file) {
    TerminalPrintf(stderr, "evtkit: carve: %s: %s\n", path.c_str(), problem.c_str());
    return false;
  }
  ReadProgress progress;
  const std::uint64_t size = file->Size();
  const bool large = size >= kProgressFrom;
  if (large) progress.Start(2 * size, std::filesystem::path(path).filename().string());
  evtkit::win32::carve::CarveOptions options;
  options.fileLabel = path;
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    if (large) progress.AdvanceTo(done);
  };
  const auto result = evtkit::win32::carve::CarveFile(*file, options);
  progress.Finish();

  RecordOrigin origin;
  origin.logFile = path;
  evtkit::win32::AnsiRecordBuffer buffer;
  const UINT codePage = evtkit::win32::GetACP();
  std::size_t printed = 0;
  for (const auto& found : result.report.records) {
    const auto length = evtkit::win32::ClassicRecordCopy(found.record, codePage, buffer);
    if (!length) {
      TerminalPrintf(stderr, "evtkit: carve: %s: offset %s: the record is too large for the classic record form\n",
                   path.c_str(), HexOffset(found.offset).c_str());
      continue;
    }
    CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(buffer.Data()), *length);
    RecordContext context;
    context.origin = &origin;
    context.times = &times;
    context.provenance = &found;
    printer.Print(record, context);
    ++printed;
  }
  for (const auto& fragment : result.report.fragments)
    TerminalPrintf(stderr, "evtkit: carve: %s: offset %s: %s\n", path.c_str(), HexOffset(fragment.offset).c_str(),
                 fragment.reason.c_str());
  const auto& counts = result.counts;
  TerminalPrintf(stderr,
               "evtkit: carve: %s: %zu records (%zu .evt and %zu .evtx places, %zu chunk headers, %zu records with a "
               "template from another chunk), %zu fragments\n",
               path.c_str(), printed, counts.evtRecords, counts.evtxRecords, counts.evtxChunks,
               counts.borrowedTemplates, result.report.fragments.size());
  if (!result.readError.empty()) {
    TerminalPrintf(stderr, "evtkit: carve: %s\n", result.readError.c_str());
    return false;
  }
  return true;
}

const CommandRegistration kCarve{{
    "carve",
    "find the records of event logs at any offset of any files (disk, memory and page-file images, damaged logs)",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<CarveCommandOptions>();
      sub.add_option("FILE", options->files, "a file to scan, of any kind and size")->required();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.footer(
          "Each record found is printed once, with the places it was found. Messages are rendered with the "
          "machine named by --machine (or EVTKIT_MACHINE); without one, none are, and the strings are shown. "
          "What looked like a record and failed its checks is reported on standard error with its offset.\n"
          "Exit codes: 0 success, 1 a file could not be read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        // Records carved from a file are rendered only with a machine named for them.
        const char* environment = std::getenv("EVTKIT_MACHINE");
        if (global.machines.empty() && !(environment && *environment)) evtkit::win32::UseNoLocalMachine();
        const auto times = ChooseTimeWriter(global, "");
        if (!times) return kExitUsage;
        UseLargeOutputBuffer(stdout);
        OriginColumns columns;
        columns.logFile = true;
        auto printer = MakeRecordPrinter(RecordFormatFromName(options->format), stdout, columns);
        printer->Begin();
        bool ok = true;
        for (const auto& path : options->files) ok = CarveFile(path, *printer, *times) && ok;
        printer->End();
        const int written = FinishOutput(stdout);
        return ok ? written : kExitFailure;
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
