#include "host/log_sources.h"

#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <queue>
#include <set>
#include <system_error>
#include <utility>

#include "host/terminal_text.h"
#include "host/log_reading.h"
#include "host/read_progress.h"
#include "sources/machine_logs.h"
#include "machine/machine.h"
#include "support/text_case.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"

namespace evtkit::host {
using evtkit::sources::FindMachineLogs;
namespace {

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool HasGlobCharacters(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// The files a pattern matches, sorted as glob(3) sorts them; false with the reason when none does.
bool ExpandGlob(const std::string& pattern, std::vector<LogArgument>& out, std::string& problem) {
  glob_t matches{};
  const int result = ::glob(pattern.c_str(), 0, nullptr, &matches);
  bool expanded = false;
  if (result == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
      if (!IsRegularFile(matches.gl_pathv[i])) continue;  // a folder that matches is no log file
      out.push_back(LogArgument{matches.gl_pathv[i], true});
      expanded = true;
    }
    if (!expanded) problem = pattern + ": the pattern matches no file, only folders";
  } else if (result == GLOB_NOMATCH) {
    problem = pattern + ": no file matches the pattern";
  } else if (result == GLOB_NOSPACE) {
    problem = pattern + ": too many files match the pattern";
  } else {
    problem = pattern + ": the pattern's folders cannot be read";
  }
  ::globfree(&matches);
  return expanded;
}

// The machine last made the local machine by UseSourceMachine; none before the first.
std::optional<SourceMachine>& CurrentSourceMachine() {
  static std::optional<SourceMachine> current;
  return current;
}

// The source as the progress bar names it: a file by its name alone, the bar stays short.
std::string SourceLabel(const ReadSource& source) {
  std::string label = source.isFile ? std::filesystem::path(source.log).filename().string() : source.log;
  if (!source.server.empty()) label += " of " + source.server;
  if (!source.origin.machine.empty()) label += " (" + source.origin.machine + ")";
  return label;
}

std::unique_ptr<LogStream> OpenSource(const ReadSource& source, const ReadOrder& order) {
  UseSourceMachine(source.machine);
  auto stream = std::make_unique<LogStream>();
  const bool opened = source.isFile ? stream->OpenFile(source.log) : stream->OpenLog(source.server, source.log);
  if (!opened) return nullptr;
  stream->SetNewestFirst(order.newestFirst);
  if (order.wantedRecords) stream->LimitToRecords(order.wantedRecords->first, order.wantedRecords->last);
  return stream;
}

// What the service skipped in each log, and what was wrong with each machine's artefacts (a
// damaged hive may be why a log cannot be opened), each machine and server reported once.
class ProblemReport {
 public:
  void Report(const ReadSource& source, const LogStream* stream) {
    UseSourceMachine(source.machine);
    if (stream) stream->ReportProblems();
    const std::string key = std::to_string(static_cast<int>(source.machine.kind)) + '\n' + source.machine.folder +
                            '\n' + source.server;
    if (reported_.insert(key).second) ReportMachineWarnings(source.server);
  }

 private:
  std::set<std::string> reported_;
};

bool ReadOneAfterAnother(const std::vector<ReadSource>& sources, const ReadOrder& order,
                         const SourceRecordSink& sink) {
  bool ok = true;
  ReadProgress progress;
  ProblemReport problems;
  for (std::size_t n = 0; n < sources.size(); ++n) {
    // Newest first reverses the whole output: the last source comes first.
    const ReadSource& source = sources[order.newestFirst ? sources.size() - 1 - n : n];
    auto stream = OpenSource(source, order);
    if (!stream) {
      ok = false;
      problems.Report(source, nullptr);
      continue;
    }
    progress.Start(stream->RecordCount(), sources.size() > 1 ? std::to_string(n + 1) + "/" +
                                                                  std::to_string(sources.size()) + " " +
                                                                  SourceLabel(source)
                                                            : SourceLabel(source));
    auto recovered = [&] {
      if (!order.recovered) return;
      if (!ReadRecoveredRecords(stream->Handle(), stream->Label(), order.newestFirst,
                                [&](const EVENTLOGRECORD& record, const evtkit::win32::RecoveredRecord& found) {
                                  sink(record, source, stream->Handle(), &found);
                                }))
        ok = false;
    };
    if (order.newestFirst) recovered();
    const evtkit::win32::RecoveredRecord* live = order.recovered ? &LiveProvenance() : nullptr;
    while (const EVENTLOGRECORD* record = stream->Next()) {
      progress.Advance();
      sink(*record, source, stream->Handle(), live);
    }
    progress.Finish();
    if (!order.newestFirst) recovered();
    if (stream->Failed()) ok = false;
    problems.Report(source, stream.get());
  }
  return ok;
}

bool ReadMergedByTime(const std::vector<ReadSource>& sources, const ReadOrder& order, const SourceRecordSink& sink,
                      std::vector<std::unique_ptr<LogStream>>& streams) {
  bool ok = true;
  ReadProgress progress;
  struct Head {
    DWORD time;
    std::size_t index;
    const EVENTLOGRECORD* record;
  };
  // The record printed next is the oldest (newest first: the newest), ties in the order of the
  // sources (newest first: reversed), so that --newest-first prints the same records reversed.
  auto after = [newestFirst = order.newestFirst](const Head& a, const Head& b) {
    if (a.time != b.time) return newestFirst ? a.time < b.time : a.time > b.time;
    return newestFirst ? a.index < b.index : a.index > b.index;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
  // The recovered records of every source, in the order of the sources, after the live ones
  // (newest first: before them, everything reversed).
  auto recovered = [&] {
    if (!order.recovered) return;
    for (std::size_t n = 0; n < sources.size(); ++n) {
      const std::size_t i = order.newestFirst ? sources.size() - 1 - n : n;
      if (!streams[i]) continue;
      UseSourceMachine(sources[i].machine);
      if (!ReadRecoveredRecords(streams[i]->Handle(), streams[i]->Label(), order.newestFirst,
                                [&](const EVENTLOGRECORD& record, const evtkit::win32::RecoveredRecord& found) {
                                  sink(record, sources[i], streams[i]->Handle(), &found);
                                }))
        ok = false;
    }
  };
  if (order.newestFirst) recovered();
  const evtkit::win32::RecoveredRecord* live = order.recovered ? &LiveProvenance() : nullptr;
  std::uint64_t total = 0;
  for (const auto& stream : streams)
    if (stream) total += stream->RecordCount();
  progress.Start(total, std::to_string(sources.size()) + " logs by time");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (!streams[i]) continue;
    UseSourceMachine(sources[i].machine);  // a record is read with its machine's code page
    if (const EVENTLOGRECORD* record = streams[i]->Next()) heads.push(Head{record->TimeGenerated, i, record});
  }
  while (!heads.empty()) {
    const Head head = heads.top();
    heads.pop();
    const ReadSource& source = sources[head.index];
    UseSourceMachine(source.machine);
    progress.Advance();
    sink(*head.record, source, streams[head.index]->Handle(), live);
    // The record handed on lives in its stream's buffer until that stream's next record.
    if (const EVENTLOGRECORD* next = streams[head.index]->Next()) heads.push(Head{next->TimeGenerated, head.index, next});
  }
  progress.Finish();
  if (!order.newestFirst) recovered();
  ProblemReport problems;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (streams[i] && streams[i]->Failed()) ok = false;
    problems.Report(sources[i], streams[i].get());
  }
  return ok;
}

}  // namespace

bool ExpandLogArguments(const std::vector<std::string>& arguments, bool filesOnly,
                        const std::function<bool(const std::string&)>& isMachineLog, std::vector<LogArgument>& out,
                        std::string& problem) {
  for (const auto& argument : arguments) {
    if (!filesOnly && isMachineLog(argument)) {
      out.push_back(LogArgument{argument, false});
    } else if (IsRegularFile(argument)) {
      out.push_back(LogArgument{argument, true});
    } else if (HasGlobCharacters(argument)) {
      if (!ExpandGlob(argument, out, problem)) return false;
    } else if (std::error_code error; std::filesystem::is_directory(argument, error)) {
      problem = argument + ": is a folder, not a log file (a machine's folder is named by --machine)";
      return false;
    } else {
      // Neither: opening it says what is missing, the log or the file.
      out.push_back(LogArgument{argument, filesOnly});
    }
  }
  return true;
}

bool MachineHasLog(const std::string& server, const std::string& log) {
  DWORD error = 0;
  const evtkit::win32::Machine* machine = evtkit::win32::FindServerMachine(server.c_str(), &error);
  if (!machine) return false;
  if (evtkit::win32::EventLogFileOf(*machine, log)) return true;
  for (const auto& known : FindMachineLogs(*machine))
    if (evtkit::win32::EqualsNoCase(known.name, log) || evtkit::win32::EqualsNoCase(known.channel, log)) return true;
  return false;
}

void UseSourceMachine(const SourceMachine& machine) {
  auto& current = CurrentSourceMachine();
  if (current == machine) return;
  switch (machine.kind) {
    case SourceMachine::Kind::kDefault: evtkit::win32::SetLocalMachineFolder({}); break;
    case SourceMachine::Kind::kFolder: evtkit::win32::SetLocalMachineFolder(machine.folder); break;
    case SourceMachine::Kind::kNone: evtkit::win32::UseNoLocalMachine(); break;
  }
  current = machine;
}

const evtkit::win32::RecoveredRecord& LiveProvenance() {
  static const evtkit::win32::RecoveredRecord live = [] {
    evtkit::win32::RecoveredRecord record;
    record.provenance = evtkit::win32::Provenance::kLive;
    return record;
  }();
  return live;
}

bool ReadRecoveredRecords(HANDLE log, const std::string& label, bool newestFirst,
                          const std::function<void(const EVENTLOGRECORD&, const evtkit::win32::RecoveredRecord&)>& sink) {
  evtkit::win32::EventLogRecovery recovery;
  if (!evtkit::win32::GetEventLogRecovered(log, &recovery)) {
    TerminalPrintf(stderr, "evtkit: %s: the records outside the live ones cannot be read: %s\n", label.c_str(),
                 ErrorText(::GetLastError()).c_str());
    return false;
  }
  const std::size_t count = recovery.records.size();
  for (std::size_t n = 0; n < count; ++n) {
    const auto& served = recovery.records[newestFirst ? count - 1 - n : n];
    // The service made the bytes a whole EVENTLOGRECORD, its storage aligned as new aligns it.
    sink(*reinterpret_cast<const EVENTLOGRECORD*>(served.record.data()), served.found);
  }
  for (const auto& fragment : recovery.fragments)
    TerminalPrintf(stderr, "evtkit: warning: %s: offset %llu: recovered fragment not served: %s\n",
                 fragment.file.c_str(), static_cast<unsigned long long>(fragment.offset), fragment.reason.c_str());
  return true;
}

bool ReadSources(const std::vector<ReadSource>& sources, const ReadOrder& order,
                 const std::function<void(std::uint32_t)>* newestTime, const SourceRecordSink& sink) {
  bool ok = true;
  std::vector<std::unique_ptr<LogStream>> streams;
  if (order.byTime) {
    for (const auto& source : sources) {
      streams.push_back(OpenSource(source, order));
      if (!streams.back()) ok = false;
    }
  }
  if (newestTime) {
    // A relative time counts from the newest record of all the logs read.
    std::optional<std::uint32_t> newest;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      std::unique_ptr<LogStream> own;
      LogStream* stream = order.byTime ? streams[i].get() : nullptr;
      if (!order.byTime) {
        // Opened again when it is read: one log open at a time. A failure is reported then.
        UseSourceMachine(sources[i].machine);
        own = std::make_unique<LogStream>();
        own->SetQuiet(true);
        if (sources[i].isFile ? own->OpenFile(sources[i].log) : own->OpenLog(sources[i].server, sources[i].log))
          stream = own.get();
      }
      if (!stream) continue;
      if (auto time = stream->NewestTimeGenerated(); time && (!newest || *time > *newest)) newest = time;
    }
    if (newest) (*newestTime)(*newest);
  }
  if (order.byTime) return ReadMergedByTime(sources, order, sink, streams) && ok;
  return ReadOneAfterAnother(sources, order, sink) && ok;
}

}  // namespace evtkit::host
