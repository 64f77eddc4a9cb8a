// evtkit read: reads a log of a machine and prints its records as they are read, oldest first.
#include <unistd.h>

#include <cstdio>

#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/log_stream.h"
#include "host/record_filter.h"
#include "host/record_output.h"
#include "host/record_printer.h"

namespace evtkit::host {
namespace {

struct ReadOptions {
  std::string server;
  std::string log;
  std::string format = "text";
  bool newestFirst = false;
  FilterOptions filters;
};

// Reads the stream to its end, printing each record that the filter passes.
bool PrintStream(LogStream& stream, RecordFilter& filter, RecordPrinter& printer, const RecordContext& context) {
  while (const EVENTLOGRECORD* fixed = stream.Next()) {
    if (!filter.AcceptsFixed(*fixed)) continue;
    CEvtStruct record(fixed, fixed->Length);
    if (filter.NeedsRendering() && !filter.AcceptsRendered(record)) continue;
    printer.Print(record, context);
  }
  return !stream.Failed();
}

const CommandRegistration kRead{{
    "read",
    "read a log and print its records as they are read, oldest first",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<ReadOptions>();
      sub.add_option("--server", options->server, "server whose log to read (default: the local machine)");
      sub.add_option("LOG", options->log, "the log's name: System, Application, Security, ...")->required();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.add_flag("--newest-first", options->newestFirst, "print the newest record first");
      AddFilterOptions(sub, options->filters);
      sub.footer("Exit codes: 0 success, 1 the log could not be opened or read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        auto times = ChooseTimeWriter(global, options->server);
        if (!times) return kExitUsage;
        RecordFilter filter;
        if (std::string problem; !filter.Configure(options->filters, problem)) {
          std::fprintf(stderr, "evtkit: read: %s\n", problem.c_str());
          return kExitUsage;
        }
        LogStream stream;
        if (!stream.OpenLog(options->server, options->log)) return kExitFailure;
        stream.SetNewestFirst(options->newestFirst);
        if (filter.NeedsNewestTime())
          if (auto newest = stream.NewestTimeGenerated()) filter.SetNewestTime(*newest);
        UseLargeOutputBuffer(stdout);
        RecordOrigin origin;
        origin.server = options->server;
        OriginColumns columns;
        columns.server = !origin.server.empty();
        auto printer = MakeRecordPrinter(RecordFormatFromName(options->format), stdout, columns);
        RecordContext context;
        context.origin = &origin;
        context.logName = options->log;
        context.log = stream.Handle();
        context.times = times.get();
        printer->Begin();
        const bool read = PrintStream(stream, filter, *printer, context);
        printer->End();
        // What the service could not serve, and what was wrong with the machines' artefacts,
        // is reported, never dropped silently.
        stream.ReportProblems();
        ReportMachineWarnings(options->server);
        const int written = FinishOutput(stdout);
        return read ? written : kExitFailure;
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
