// evtkit read: reads logs of machines, and log files, and prints their records as they are read,
// oldest first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/log_sources.h"
#include "host/log_stream.h"
#include "host/record_filter.h"
#include "host/record_output.h"
#include "host/record_printer.h"
#include "messages/record_message.h"

namespace evtkit::host {
namespace {

struct ReadOptions {
  std::vector<std::string> servers;
  std::vector<std::string> logs;
  bool files = false;
  std::string sort = "log";
  std::string format = "text";
  bool newestFirst = false;
  bool recovered = false;
  FilterOptions filters;
};

// The machine that renders a source: each --machine in turn; without one, EVTKIT_MACHINE or the
// bundled sample machine for a machine's log, and no machine at all for a lone log file.
std::vector<SourceMachine> MachinesToRead(const GlobalOptions& global) {
  std::vector<SourceMachine> machines;
  for (const auto& folder : global.machines) machines.push_back({SourceMachine::Kind::kFolder, folder});
  if (machines.empty()) machines.push_back({});
  return machines;
}

bool MachineNamedByEnvironment() {
  const char* named = std::getenv("EVTKIT_MACHINE");
  return named && *named;
}

// Every log of every machine and server, in the order given: for each machine each argument,
// a log of each server in turn. A file is read once per machine, never of a server.
std::vector<ReadSource> SourcesToRead(const GlobalOptions& global, const ReadOptions& options,
                                      const std::vector<LogArgument>& arguments) {
  std::vector<ReadSource> sources;
  const std::vector<SourceMachine> machines = MachinesToRead(global);
  const std::vector<std::string> servers = options.servers.empty() ? std::vector<std::string>{""} : options.servers;
  for (const auto& machine : machines) {
    for (const auto& argument : arguments) {
      for (const auto& server : argument.isFile ? std::vector<std::string>{""} : servers) {
        ReadSource source;
        source.machine = machine;
        if (argument.isFile && global.machines.empty() && !MachineNamedByEnvironment())
          source.machine = {SourceMachine::Kind::kNone, {}};
        source.server = server;
        source.log = argument.text;
        source.isFile = argument.isFile;
        if (argument.isFile) source.origin.logFile = argument.text;
        if (machines.size() > 1) source.origin.machine = machine.folder;
        source.origin.server = server;
        sources.push_back(std::move(source));
      }
    }
  }
  return sources;
}

const CommandRegistration kRead{{
    "read",
    "read logs or log files and print their records as they are read, oldest first",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<ReadOptions>();
      sub.add_option("--server", options->servers,
                     "server whose logs to read (default: the local machine); may be given more than once")
          ->allow_extra_args(false);
      sub.add_option("LOG", options->logs,
                     "a log's name (System, Application, a channel such as Microsoft-Windows-Sysmon/Operational) "
                     "or a log file (.evt or .evtx); quoted patterns (*.evtx) are expanded, sorted")
          ->required();
      sub.add_flag("--file", options->files, "every LOG names a log file, even where the machine has such a log");
      sub.add_option("--sort", options->sort,
                     "log: one log after another, in the order given; time: all merged by the time generated")
          ->check(CLI::IsMember({"log", "time"}))
          ->capture_default_str();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.add_flag("--newest-first", options->newestFirst, "print the newest record first");
      sub.add_flag("--recovered", options->recovered,
                   "after each log's live records, the records found in its file outside them (slack), in the "
                   "order of their offsets; every record then says where it was found (provenance)");
      AddFilterOptions(sub, options->filters);
      sub.footer("Exit codes: 0 success, 1 a log could not be opened or read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global, true)) return kExitFailure;
        RecordFilter filter;
        if (std::string problem; !filter.Configure(options->filters, problem)) {
          TerminalPrintf(stderr, "evtkit: read: %s\n", problem.c_str());
          return kExitUsage;
        }
        // Whether an argument names a log is asked of the first machine and server.
        const std::string firstServer = options->servers.empty() ? std::string() : options->servers.front();
        std::vector<LogArgument> arguments;
        if (std::string problem; !ExpandLogArguments(
                options->logs, options->files,
                [&](const std::string& log) { return MachineHasLog(firstServer, log); }, arguments, problem)) {
          TerminalPrintf(stderr, "evtkit: read: %s\n", problem.c_str());
          return kExitFailure;
        }
        const std::vector<ReadSource> sources = SourcesToRead(global, *options, arguments);
        // Times in one zone for every source, or in each source's own machine's zone, made when
        // its first record is printed (its machine is then the local machine).
        const bool zonePerMachine = global.timeZone == "machine";
        std::unique_ptr<TimeWriter> sharedTimes;
        if (!zonePerMachine && !(sharedTimes = ChooseTimeWriter(global, firstServer))) return kExitUsage;
        std::map<const ReadSource*, std::unique_ptr<TimeWriter>> machineTimes;
        auto timesOf = [&](const ReadSource& source) -> const TimeWriter* {
          if (!zonePerMachine) return sharedTimes.get();
          auto& writer = machineTimes[&source];
          if (!writer) writer = ChooseTimeWriter(global, source.server);
          return writer ? writer.get() : &TimeWriter::Utc();
        };
        UseLargeOutputBuffer(stdout);
        // The origin fields that tell the records apart: the file, the machine, the server.
        OriginColumns columns;
        for (const auto& source : sources) {
          columns.logFile = columns.logFile || !source.origin.logFile.empty();
          columns.machine = columns.machine || !source.origin.machine.empty();
          columns.server = columns.server || !source.origin.server.empty();
        }
        columns.provenance = options->recovered;
        auto printer = MakeRecordPrinter(RecordFormatFromName(options->format), stdout, columns);
        printer->Begin();
        const std::function<void(std::uint32_t)> setNewest = [&](std::uint32_t time) { filter.SetNewestTime(time); };
        ReadOrder order;
        order.newestFirst = options->newestFirst;
        order.byTime = options->sort == "time";
        order.wantedRecords = filter.WantedRecords();
        order.recovered = options->recovered;
        const bool read = ReadSources(
            sources, order, filter.NeedsNewestTime() ? &setNewest : nullptr,
            [&](const EVENTLOGRECORD& fixed, const ReadSource& source, HANDLE log,
                const evtkit::win32::RecoveredRecord* provenance) {
              if (!filter.AcceptsFixed(fixed)) return;
              CEvtStruct record(&fixed, fixed.Length);
              // The record's message by the road its provider takes (a manifest provider's event
              // is read only where a publisher of the machine bears its source's name).
              messages::RecordMessageSource messageSource;
              const bool showsSource = printer->ShowsMessageSource();
              // A recovered record is no record of the open log: its number may name a live
              // one's event, so it is rendered as GetTranslation renders it.
              const bool recovered = provenance && provenance->provenance != evtkit::win32::Provenance::kLive;
              messages::RenderRecordMessage(recovered ? nullptr : log, record, showsSource ? &messageSource : nullptr);
              if (filter.NeedsRendering() && !filter.AcceptsRendered(record)) return;
              RecordContext context;
              if (showsSource) context.messageSource = &messageSource;
              context.origin = &source.origin;
              if (!source.isFile) context.logName = source.log;
              context.log = log;
              context.times = timesOf(source);
              context.provenance = provenance;
              printer->Print(record, context);
            });
        printer->End();
        const int written = FinishOutput(stdout);
        return read ? written : kExitFailure;
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
