// evtkit logs: lists the logs of a machine (or of named servers) with what their files hold.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "sources/log_file_summary.h"
#include "host/log_reading.h"
#include "sources/machine_logs.h"
#include "host/record_output.h"
#include "machine/machine.h"

namespace evtkit::host {
using evtkit::sources::FindMachineLogs;
using evtkit::sources::LogFileSummary;
using evtkit::sources::SummariseLogFile;
using evtkit::sources::MachineLog;
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Makes one JSON object for each log of the local machine or of the named servers, then prints
// them all as JSON lines, CSV or an aligned table. ListLogs finds the machines, LogJson summarises
// each log's file into an object, and PrintLogs picks the layout. The objects are the only link
// between gathering and printing: the printers look fields up by key in const objects, where
// nlohmann requires the key to exist, so LogJson sets every key, with null for what is unknown.
// Nothing goes to standard output until all machines have been gone through.
struct LogsOptions {
  std::vector<std::string> servers;
  std::string format = "text";
};

// The names that --format accepts. PrintLogs tests for json and csv and prints the table for
// anything else, so a name added here needs a branch there.
const std::vector<std::string>& LogsFormatNames() {
  static const std::vector<std::string> names = {"text", "json", "csv"};
  return names;
}

// Where a file lies in its machine's folder, with "/" between the names (by the names alone:
// a link in the folder is shown where it lies, not where it leads).
std::string PathInFolder(const evtkit::win32::Machine& machine, const fs::path& file) {
  // Makes a path absolute and folds "." and ".." by text alone, without following links. If the
  // current directory cannot be had, the path is folded as it was given.
  auto lexical = [](const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
  };
  fs::path found = lexical(file);
  // With the folder /m/a and the file /m/a/logs/System.evt this gives logs/System.evt. The result
  // is empty when no relative path can be formed, and the whole path is shown then.
  fs::path relative = found.lexically_relative(lexical(machine.Folder()));
  return (relative.empty() ? found : relative).generic_string();
}

// The fields of a log, in the order of the JSON objects and the CSV columns.
constexpr const char* kLogFields[] = {"server",        "name",        "channel",       "windows_file", "file",
                                      "missing",       "format",      "size",          "records",      "oldest_record",
                                      "oldest_time",   "newest_record", "newest_time", "dirty",        "wrapped",
                                      "full",          "damaged",     "skipped",       "error"};

// One log as the JSON and CSV outputs give it; the text table is made from the same fields.
Json LogJson(const evtkit::win32::Machine& machine, const std::string& server, const MachineLog& log,
             const TimeWriter& times) {
  Json json;
  // An empty text means "not known" here and becomes null, which the CSV shows as an empty cell
  // and the table as a dash.
  auto textOrNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  json["server"] = textOrNull(server);
  json["name"] = log.name;
  json["channel"] = textOrNull(log.channel);
  json["windows_file"] = textOrNull(log.windowsFile);
  // A machine's file without a host path (a disk image's) is shown as its file system names it.
  json["file"] = log.file      ? Json(PathInFolder(machine, *log.file))
                 : log.inFiles ? Json(log.displayName)
                               : Json(nullptr);
  json["missing"] = !log.inFiles;
  // A log with a host path is read from there, one inside an image through its machine. A log
  // without a file keeps the summary as constructed, so the fields below can be filled in the same
  // way for all three.
  LogFileSummary summary;
  if (log.file)
    summary = SummariseLogFile(*log.file);
  else if (log.inFiles)
    summary = SummariseLogFile(machine, *log.inFiles);
  // Without records the numbers and times in the summary mean nothing, so all four become null
  // together. RecordEnd relies on that when it tests the number alone.
  const bool hasRecords = summary.records > 0;
  json["format"] = textOrNull(summary.format);
  // Null sets a log without a file apart from a file whose size is 0.
  json["size"] = log.inFiles ? Json(summary.size) : Json(nullptr);
  json["records"] = summary.records;
  json["oldest_record"] = hasRecords ? Json(summary.oldestRecord) : Json(nullptr);
  json["oldest_time"] = hasRecords ? Json(times.Write(summary.oldestTime)) : Json(nullptr);
  json["newest_record"] = hasRecords ? Json(summary.newestRecord) : Json(nullptr);
  json["newest_time"] = hasRecords ? Json(times.Write(summary.newestTime)) : Json(nullptr);
  json["dirty"] = summary.dirty;
  json["wrapped"] = summary.wrapped;
  json["full"] = summary.full;
  json["damaged"] = summary.damaged;
  json["skipped"] = summary.skipped;
  json["error"] = textOrNull(summary.error);
  return json;
}

// Writes a value on one line, as the JSON output needs. Bytes that are not valid UTF-8 are
// replaced, so an odd file name cannot make the dump throw and end the listing.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A value as a cell of text or CSV: texts as they are, null empty, the rest as JSON writes it.
std::string Cell(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return Dump(value);
}


// The width of a UTF-8 text in characters (continuation bytes take no column).
std::size_t Columns(const std::string& text) {
  // A continuation byte has the bits 10 on top. The letter é is C3 A9: C3 masked with C0 gives C0
  // and counts, A9 gives 80 and does not, so the width is 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Joins the flags that are set, such as "dirty,full"; with none set the cell is a dash.
std::string StateText(const Json& log) {
  std::string state;
  auto add = [&state](const char* word) { state += state.empty() ? word : std::string(",") + word; };
  if (log["missing"].get<bool>()) add("missing");
  for (const char* flag : {"dirty", "wrapped", "full", "damaged"})
    if (log[flag].get<bool>()) add(flag);
  // A missing log is already marked as such, so "unreadable" is kept for a file that is there but
  // gave an error.
  if (!log["error"].is_null() && !log["missing"].get<bool>()) add("unreadable");
  return state.empty() ? "-" : state;
}

std::string RecordEnd(const Json& log, const char* number, const char* time) {
  if (log[number].is_null()) return "-";
  return "#" + Cell(log[number]) + " " + Cell(log[time]);
}

// Works in two passes, since a column's width is known only when every row has been made.
void PrintTable(const std::vector<Json>& logs, bool withServer, std::FILE* out) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading = {"LOG", "CHANNEL", "FORMAT", "RECORDS", "OLDEST", "NEWEST",
                                      "SIZE", "STATE", "FILE", "WINDOWS FILE"};
  // The heading and each row get the server column under the same flag. They must keep the same
  // number and order of cells, because widths is sized by the heading and indexed by the cells of
  // every row.
  if (withServer) heading.insert(heading.begin(), "SERVER");
  rows.push_back(heading);
  for (const auto& log : logs) {
    // Cells are made fit for the terminal before they are measured, so the widths match what is
    // printed.
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : TerminalLine(text); };
    std::vector<std::string> row = {orDash(Cell(log["name"])),
                                    orDash(Cell(log["channel"])),
                                    orDash(Cell(log["format"])),
                                    Cell(log["records"]),
                                    RecordEnd(log, "oldest_record", "oldest_time"),
                                    RecordEnd(log, "newest_record", "newest_time"),
                                    orDash(Cell(log["size"])),
                                    StateText(log),
                                    orDash(Cell(log["file"])),
                                    orDash(Cell(log["windows_file"]))};
    if (withServer) row.insert(row.begin(), orDash(Cell(log["server"])));
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> widths(heading.size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The width is the largest in its column, so the subtraction cannot go below zero. A cell of
      // 6 in a column of 11 gets 7 spaces, two of them the gap between columns; the last cell gets
      // none, which avoids trailing blanks.
      if (i + 1 < row.size()) line.append(widths[i] - Columns(row[i]) + 2, ' ');
    }
    line += '\n';
    std::fputs(line.c_str(), out);
  }
}

// For an empty list, JSON prints nothing, while CSV and the table still print their heading.
void PrintLogs(const std::vector<Json>& logs, const std::string& format, bool withServer, std::FILE* out) {
  if (format == "json") {
    for (const auto& log : logs) std::fprintf(out, "%s\n", Dump(log).c_str());
  } else if (format == "csv") {
    std::string header;
    for (const char* key : kLogFields) header += (header.empty() ? "" : ",") + std::string(key);
    std::fprintf(out, "%s\r\n", header.c_str());
    for (const auto& log : logs) {
      std::string line;
      for (const char* key : kLogFields) {
        // Comparing pointers is enough, since key is copied from this same array and equals its
        // first element on the first pass alone.
        if (key != kLogFields[0]) line += ',';
        line += CsvCell(Cell(log[key]));
      }
      std::fprintf(out, "%s\r\n", line.c_str());
    }
  } else {
    PrintTable(logs, withServer, out);
  }
}

// Resolves all servers before any log is read, so one unknown name ends the command with no
// partial listing. Machines are told apart by address, and the first spelling of a server's name
// is the one shown.
int ListLogs(const LogsOptions& options, const GlobalOptions& global) {
  std::vector<std::pair<std::string, evtkit::win32::Machine*>> machines;
  if (options.servers.empty()) machines.emplace_back("", &evtkit::win32::LocalMachine());
  for (const auto& server : options.servers) {
    DWORD error = 0;
    evtkit::win32::Machine* machine = evtkit::win32::FindServerMachine(server.c_str(), &error);
    if (!machine) {
      if (!error) error = RPC_S_SERVER_UNAVAILABLE;
      TerminalPrintf(stderr, "evtkit: server \"%s\": %s\n", server.c_str(), ErrorText(error).c_str());
      return kExitFailure;
    }
    // A server named twice ("HISTSRV01", "\\histsrv01") is listed once.
    if (std::none_of(machines.begin(), machines.end(), [machine](const auto& listed) { return listed.second == machine; }))
      machines.emplace_back(server, machine);
  }
  std::vector<Json> logs;
  for (const auto& [server, machine] : machines) {
    // Each machine's times in its own zone when --tz machine asks for it.
    auto times = ChooseTimeWriter(global, server);
    if (!times) return kExitUsage;
    for (const auto& warning : machine->Warnings()) TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
    // Times are turned into text inside LogJson, so the writer is not needed after its machine's
    // turn.
    for (const auto& log : FindMachineLogs(*machine)) logs.push_back(LogJson(*machine, server, log, *times));
  }
  PrintLogs(logs, options.format, !options.servers.empty(), stdout);
  return FinishOutput(stdout);
}

const CommandRegistration kLogs{{
    "logs",
    "list the logs of a machine: their files, formats, records and state",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<LogsOptions>();
      sub.add_option("--server", options->servers, "server whose logs to list (may be given more than once)");
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(LogsFormatNames()))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success, 1 a named server or folder does not exist, 2 wrong usage.");
      return [options, &global] {
        // The global machine options are applied first, since ListLogs asks for the local machine
        // and the servers straight away.
        if (!ApplyMachineOptions(global)) return kExitFailure;
        return ListLogs(*options, global);
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
