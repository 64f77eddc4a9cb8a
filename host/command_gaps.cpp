// evtkit gaps: what a reviewer of a log looks for first: breaks in the record numbers, the time
// written going backwards, the log-cleared events, and with --recovered which breaks the records
// recovered from the log's file fill.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/command_registry.h"
#include "host/log_gaps.h"
#include "host/log_reading.h"
#include "host/log_sources.h"
#include "host/log_stream.h"
#include "host/record_fields.h"
#include "host/record_output.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

// Feeds the records of each log to a LogGapFinder and prints its findings as text or as one JSON
// object a line. For each LOG argument the command picks the machine, then the time writer, then
// opens a LogStream and hands over its live records; with --recovered, the records found outside
// them follow, read through the stream while it is still open. PrintText and PrintJson get the
// finished LogGaps and only read it. A log that fails to open or read does not end the loop: it
// turns the exit code to failure and the next log is taken.
struct GapsOptions {
  std::vector<std::string> logs;
  std::string server;
  bool files = false;
  bool recovered = false;
  std::string format = "text";
};

// The source name of a record of the single-byte form, read within its length, in UTF-8.
std::string SourceNameOf(const EVENTLOGRECORD& record) {
  constexpr std::size_t kFixed = sizeof(EVENTLOGRECORD);
  // The name starts right after the fixed part of 56 bytes. A record of 56 bytes or fewer has no
  // room for one and gives an empty name; the test also keeps the subtraction below from wrapping
  // round to a huge length.
  if (record.Length <= kFixed) return {};
  const char* name = reinterpret_cast<const char*>(&record) + kFixed;
  // The search stops at the record's end, so a name without its closing zero gives an empty text
  // instead of a read into the memory behind the record.
  const void* end = std::memchr(name, 0, record.Length - kFixed);
  if (!end) return {};
  return evtkit::win32::Utf8FromAnsi(std::string_view(name, static_cast<const char*>(end) - name));
}

// Runs 5 to 5 and 7 to 9 become "#5, #7-#9": a run of one number is written without its end. No
// runs give "none", so PrintText tests for an empty list first where it wants to leave the part
// out.
std::string RunsText(const std::vector<NumberRun>& runs) {
  std::string text;
  for (const auto& run : runs) {
    if (!text.empty()) text += ", ";
    text += '#' + std::to_string(run.first);
    if (run.last != run.first) text += "-#" + std::to_string(run.last);
  }
  return text.empty() ? "none" : text;
}

nlohmann::ordered_json RunsJson(const std::vector<NumberRun>& runs) {
  // Starting from array() makes an empty list print as [] and not as null, and makes push_back
  // append each pair of fields as one object.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& run : runs) list.push_back({{"first", run.first}, {"last", run.last}});
  return list;
}

// Used for file offsets in the text output; the JSON output gives the same offset as a plain
// number.
std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Builds the whole report of one log in a string and writes it at the end with one call. The label
// and the source names pass through TerminalText because they come from arguments and log data.
void PrintText(const std::string& label, const LogGaps& gaps, const TimeWriter& times) {
  std::string out = "log " + TerminalText(label) + ": " + std::to_string(gaps.liveRecords) + (gaps.liveRecords == 1 ? " record" : " records");
  if (gaps.liveRecords) out += ", numbers #" + std::to_string(gaps.oldestNumber) + " to #" + std::to_string(gaps.newestNumber);
  out += '\n';
  for (const auto& gap : gaps.breaks) {
    // Nothing missing marks an entry where the numbers go back instead of skipping ahead. It has
    // no hole to fill, so the recovered part below is passed over.
    if (gap.Missing() == 0) {
      out += "  numbers go back: #" + std::to_string(gap.next) + " follows #" + std::to_string(gap.previous) + '\n';
      continue;
    }
    out += "  break: " + std::to_string(gap.Missing()) + (gap.Missing() == 1 ? " record" : " records") +
           " missing between #" + std::to_string(gap.previous) + " and #" + std::to_string(gap.next);
    // With 3 missing between #4 and #8 and the run 5 to 6 recovered, the line ends "; recovered 2
    // of them: #5-#6". "(filled)" is added when the recovered count equals the missing count.
    if (gaps.recoveredAsked)
      out += gap.recoveredCount == 0 ? "; none recovered"
                                     : "; recovered " + std::to_string(gap.recoveredCount) + " of them: " +
                                           RunsText(gap.recovered) + (gap.recoveredCount == gap.Missing() ? " (filled)" : "");
    out += '\n';
  }
  for (const auto& reversal : gaps.timeReversals)
    out += "  time written goes backwards: #" + std::to_string(reversal.number) + " written " +
           times.Write(reversal.timeWritten) + ", after #" + std::to_string(reversal.previousNumber) + " written " +
           times.Write(reversal.previousTimeWritten) + '\n';
  for (const auto& cleared : gaps.cleared) {
    out += "  log cleared: #" + std::to_string(cleared.number) + " " + times.Write(cleared.timeGenerated) + " " +
           TerminalText(cleared.source) + " " + std::to_string(cleared.eventCode);
    // A live event needs no origin. For one found elsewhere in the file, the kind of place and the
    // offset let a reader find the bytes again.
    if (cleared.provenance != evtkit::win32::Provenance::kLive)
      out += std::string(" (recovered: ") + evtkit::win32::ProvenanceName(cleared.provenance) + " offset " +
             Hex(cleared.offset) + ")";
    out += '\n';
  }
  // Recovered records alone do not suppress this line: it looks at the three lists of findings,
  // and the recovered totals follow separately.
  if (gaps.breaks.empty() && gaps.timeReversals.empty() && gaps.cleared.empty())
    out += "  no break in the record numbers, no time going backwards, no log-cleared event\n";
  if (gaps.recoveredAsked) {
    out += "  recovered: " + std::to_string(gaps.recoveredRecords) + (gaps.recoveredRecords == 1 ? " record, " : " records, ") +
           std::to_string(gaps.recoveredInBreaks) + " in the breaks";
    // The recovered numbers that lie in no break are split into three groups, and a group without
    // numbers is left out of the line.
    if (!gaps.recoveredBeforeOldest.empty()) out += "; older than the oldest live record: " + RunsText(gaps.recoveredBeforeOldest);
    if (!gaps.recoveredAfterNewest.empty()) out += "; newer than the newest: " + RunsText(gaps.recoveredAfterNewest);
    if (!gaps.recoveredElsewhere.empty()) out += "; numbers of live records or of no break: " + RunsText(gaps.recoveredElsewhere);
    out += '\n';
  }
  std::fputs(out.c_str(), stdout);
}

// Gives the findings of PrintText under fixed keys. Unlike the text, it has no sentence for a log
// without findings: the three lists are then present and empty.
void PrintJson(const std::string& label, const LogGaps& gaps, const TimeWriter& times) {
  nlohmann::ordered_json json;
  json["log"] = ValidUtf8(label);
  json["records"] = gaps.liveRecords;
  // A log without live records has no oldest or newest number, so the two keys are absent rather
  // than 0.
  if (gaps.liveRecords) {
    json["oldest_record"] = gaps.oldestNumber;
    json["newest_record"] = gaps.newestNumber;
  }
  nlohmann::ordered_json breaks = nlohmann::ordered_json::array();
  for (const auto& gap : gaps.breaks) {
    nlohmann::ordered_json entry{{"previous_record", gap.previous}, {"next_record", gap.next}, {"missing", gap.Missing()}};
    // Where the numbers go back, both counts could be 0 and "filled" would come out true for a
    // break that has nothing to fill. The keys are therefore left out there, as they are without
    // --recovered.
    if (gaps.recoveredAsked && gap.Missing() > 0) {
      entry["recovered"] = RunsJson(gap.recovered);
      entry["recovered_count"] = gap.recoveredCount;
      entry["filled"] = gap.recoveredCount == gap.Missing();
    }
    breaks.push_back(std::move(entry));
  }
  json["breaks"] = std::move(breaks);
  nlohmann::ordered_json reversals = nlohmann::ordered_json::array();
  for (const auto& reversal : gaps.timeReversals)
    reversals.push_back({{"record", reversal.number},
                         {"time_written", times.Write(reversal.timeWritten)},
                         {"previous_record", reversal.previousNumber},
                         {"previous_time_written", times.Write(reversal.previousTimeWritten)}});
  json["time_reversals"] = std::move(reversals);
  nlohmann::ordered_json cleared = nlohmann::ordered_json::array();
  for (const auto& event : gaps.cleared) {
    nlohmann::ordered_json entry{{"record", event.number},
                                 {"time_generated", times.Write(event.timeGenerated)},
                                 {"event_code", event.eventCode},
                                 {"source", ValidUtf8(event.source)},
                                 {"provenance", evtkit::win32::ProvenanceName(event.provenance)}};
    if (event.provenance != evtkit::win32::Provenance::kLive) entry["provenance_offset"] = event.offset;
    cleared.push_back(std::move(entry));
  }
  json["cleared"] = std::move(cleared);
  if (gaps.recoveredAsked)
    json["recovered"] = {{"records", gaps.recoveredRecords},
                         {"in_breaks", gaps.recoveredInBreaks},
                         {"before_oldest", RunsJson(gaps.recoveredBeforeOldest)},
                         {"after_newest", RunsJson(gaps.recoveredAfterNewest)},
                         {"elsewhere", RunsJson(gaps.recoveredElsewhere)}};
  // Indent -1 keeps the object on one line, which the one-object-a-line format depends on. The
  // replace handler swaps bytes that are not valid UTF-8 for a substitute character, where the
  // default handler would throw.
  const std::string line = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
  std::fputs(line.c_str(), stdout);
}

const CommandRegistration kGaps{{
    "gaps",
    "report breaks in the record numbers, time going backwards and log-cleared events of logs or log files",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      // The option parser writes into this object after the lambda has returned, and the callback
      // reads it later still; the callback's copy of the shared pointer keeps it alive. The global
      // options are held by reference and must outlive the callback.
      auto options = std::make_shared<GapsOptions>();
      sub.add_option("LOG", options->logs,
                     "a log's name (System, Security) or a log file (.evt or .evtx), as read takes them")
          ->required();
      sub.add_option("--server", options->server, "server whose logs to look at (default: the local machine)");
      sub.add_flag("--file", options->files, "every LOG names a log file, even where the machine has such a log");
      sub.add_flag("--recovered", options->recovered,
                   "also the records found in each log's file outside its live records: which breaks they fill");
      sub.add_option("--format", options->format, "text, or json (one object a line for each log)")
          ->check(CLI::IsMember({"text", "json"}))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success (whatever was found), 1 a log could not be opened or read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        std::vector<LogArgument> arguments;
        if (std::string problem; !ExpandLogArguments(
                options->logs, options->files,
                [&](const std::string& log) { return MachineHasLog(options->server, log); }, arguments, problem)) {
          TerminalPrintf(stderr, "evtkit: gaps: %s\n", problem.c_str());
          return kExitFailure;
        }
        const char* named = std::getenv("EVTKIT_MACHINE");
        // An EVTKIT_MACHINE that is set but empty counts as not set.
        const bool machineNamed = !global.machines.empty() || (named && *named);
        UseLargeOutputBuffer(stdout);
        bool ok = true;
        for (const auto& argument : arguments) {
          SourceMachine machine;
          // Only the first --machine folder is used here. The next line cannot undo this choice,
          // since machineNamed is true whenever a folder was given.
          if (!global.machines.empty()) machine = {SourceMachine::Kind::kFolder, global.machines.front()};
          if (argument.isFile && !machineNamed) machine = {SourceMachine::Kind::kNone, {}};
          UseSourceMachine(machine);
          // A log file belongs to no server, so --server is dropped for it, both for the time zone
          // and in the label.
          const std::string server = argument.isFile ? std::string() : options->server;
          // Made anew for each log and after UseSourceMachine, because the zone may be that of the
          // machine just chosen.
          auto times = ChooseTimeWriter(global, server);
          if (!times) return kExitUsage;
          LogStream stream;
          if (!(argument.isFile ? stream.OpenFile(argument.text) : stream.OpenLog(server, argument.text))) {
            ok = false;
            continue;
          }
          LogGapFinder finder;
          while (const EVENTLOGRECORD* record = stream.Next())
            finder.AddLive(record->RecordNumber, record->TimeWritten, record->TimeGenerated, record->EventID,
                           SourceNameOf(*record));
          // Next() returns null at the end and on a failure alike; Failed() tells them apart. The
          // records read until then are still reported, and only the exit code shows the failure.
          if (stream.Failed()) ok = false;
          if (options->recovered) {
            // Set even if no record is then recovered, so that the output can say "none recovered"
            // instead of staying silent.
            finder.AskedForRecovered();
            if (!ReadRecoveredRecords(stream.Handle(), stream.Label(), false,
                                      [&](const EVENTLOGRECORD& record, const evtkit::win32::RecoveredRecord& found) {
                                        finder.AddRecovered(record.RecordNumber, record.TimeGenerated,
                                                            record.EventID, SourceNameOf(record), found);
                                      }))
              ok = false;
          }
          stream.ReportProblems();
          // For the log System on the server HISTSRV01 the label is "System of HISTSRV01".
          const std::string label = server.empty() ? argument.text : argument.text + " of " + server;
          if (options->format == "json")
            PrintJson(label, finder.Gaps(), *times);
          else
            PrintText(label, finder.Gaps(), *times);
        }
        // The output is finished before the exit code is chosen, so a failed log does not keep the
        // other logs' results from being written out. An error in writing shows in the code only
        // when every log was read.
        const int written = FinishOutput(stdout);
        return ok ? written : kExitFailure;
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
