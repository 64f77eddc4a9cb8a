// evtkit read: reads a log of a machine and prints its records, oldest first.
#include <cstdio>

#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/record_output.h"

namespace evtkit::host {
namespace {

struct ReadOptions {
  std::string server;
  std::string log;
  std::string format = "text";
};

const CommandRegistration kRead{{
    "read",
    "read a log and print its records, oldest first",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<ReadOptions>();
      sub.add_option("--server", options->server, "server whose log to read (default: the local machine)");
      sub.add_option("LOG", options->log, "the log's name: System, Application, Security, ...")->required();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success, 1 the log could not be opened or read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        auto source = ReadWholeLog(options->server, options->log);
        if (!source) return kExitFailure;
        PrintRecords(*source, RecordFormatFromName(options->format), stdout);
        return FinishOutput(stdout);
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
