#include "host/log_stream.h"

#include <cstdio>

#include "win32/advapi32/eventlog.h"
#include "host/terminal_text.h"

namespace evtkit::host {

bool LogStream::Opened(bool opened) {
  if (!opened && !quiet_) TerminalPrintf(stderr, "evtkit: %s\n", ErrorMessage().c_str());
  return opened;
}

bool LogStream::OpenLog(const std::string& server, const std::string& log) {
  return Opened(LogRecordStream::OpenLog(server, log));
}

bool LogStream::OpenFile(const std::string& path) { return Opened(LogRecordStream::OpenFile(path)); }

const EVENTLOGRECORD* LogStream::Next() {
  const EVENTLOGRECORD* record = LogRecordStream::Next();
  if (!record && Failed() && Handle() && !readErrorReported_) {
    readErrorReported_ = true;
    TerminalPrintf(stderr, "evtkit: %s\n", ErrorMessage().c_str());
  }
  return record;
}

void LogStream::ReportProblems() const {
  evtkit::win32::EventLogProblems problems;
  if (!Handle() || !evtkit::win32::GetEventLogProblems(Handle(), &problems)) return;
  for (const auto& skipped : problems.skipped)
    TerminalPrintf(stderr, "evtkit: warning: %s: offset %llu: record skipped: %s\n", skipped.file.c_str(),
                 static_cast<unsigned long long>(skipped.offset), skipped.reason.c_str());
  for (const auto& warning : problems.warnings) TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
}

}  // namespace evtkit::host
