// evtkit translate: reads a log as `read` does and translates every record, oldest first, with
// a translation function of the rule modules in the program's directory.
#include <cstdio>
#include <memory>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/record_filter.h"
#include "host/translation_output.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "rules/trans.h"

namespace evtkit::host {
namespace {

struct TranslateOptions {
  std::string server;
  std::string log;
  std::string function;
  std::string format = "text";
  FilterOptions filters;
};

int RunTranslate(const TranslateOptions& options, const GlobalOptions& global) {
  if (!ApplyMachineOptions(global)) return kExitFailure;
  auto times = ChooseTimeWriter(global, options.server);
  if (!times) return kExitUsage;
  // The translator would give every record the hex dump for a name that no module supplies;
  // a misspelt name is told before the log is read.
  CTrans translator;
  if (void* unused = nullptr;
      !options.function.empty() && !translator.GetFunctionTable().Lookup(options.function.c_str(), unused)) {
    TerminalPrintf(stderr, "evtkit: translate: no rule module supplies the function \"%s\" (see `evtkit functions`)\n",
                 options.function.c_str());
    return kExitFailure;
  }
  RecordFilter filter;
  if (std::string problem; !filter.Configure(options.filters, problem)) {
    TerminalPrintf(stderr, "evtkit: translate: %s\n", problem.c_str());
    return kExitUsage;
  }
  auto source = ReadWholeLog(options.server, options.log);
  if (!source) return kExitFailure;
  const bool json = options.format == "json";
  POSITION position = nullptr;
  if (filter.NeedsNewestTime()) {
    // The list runs oldest first: its last record is the newest.
    source->GetOldestEventPosition(position);
    for (CEvtStruct* record = nullptr; source->GetEvent(record, position);)
      if (!position && record) filter.SetNewestTime(record->GetTimeGenerated());
  }
  source->GetOldestEventPosition(position);
  for (CEvtStruct* record = nullptr; source->GetEvent(record, position);) {
    if (!record || !record->GetEvent() || !filter.AcceptsFixed(*record->GetEvent())) continue;
    if (filter.NeedsRendering() && !filter.AcceptsRendered(*record)) continue;
    CEvtInfo info;
    try {
      translator.Translate(record, info, CString(options.function.c_str()));
    } catch (const CString& failure) {
      std::fflush(stdout);
      TerminalPrintf(stderr, "evtkit: record %u: %s\n", record->GetRecordNumber(), failure.GetString());
      return kExitFailure;
    }
    if (json)
      std::printf("%s\n", TranslationJson(record->GetRecordNumber(), info, *times).dump().c_str());
    else
      PrintTranslationText(record->GetRecordNumber(), info, stdout, *times);
  }
  return FinishOutput(stdout);
}

const CommandRegistration kTranslate{{
    "translate",
    "read a log and translate its records into fields with the rule modules",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<TranslateOptions>();
      sub.add_option("--server", options->server, "server whose log to read (default: the local machine)");
      sub.add_option("LOG", options->log, "the log's name: System, Application, Security, ...")->required();
      sub.add_option("--function", options->function,
                     "translation function (default: the generic module's TranslateHeader; see `evtkit functions`)");
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember({"text", "json"}))
          ->capture_default_str();
      AddFilterOptions(sub, options->filters);
      sub.footer(
          "Exit codes: 0 success, 1 the log could not be read or no rule module has the function, 2 wrong usage.");
      return [options, &global] { return RunTranslate(*options, global); };
    },
}};

}  // namespace
}  // namespace evtkit::host
