#pragma once
// Reading a log the way a host does: CEvtSrc, OpenLog, ReadLog with a callback that drives a
// progress bar on a terminal, and warnings for what the event-log service skipped.
#include <cstdio>
#include <memory>
#include <string>

#include "host/command_registry.h"
#include "host/time_writer.h"
#include "sources/evt_src.h"

namespace evtkit::host {

// Points the platform at the machine folders that the global options name (the first of
// several --machine as the local machine); false (with the reason on standard error) when a
// named folder does not exist or is something else, or when several machines are named to a
// command that reads one.
bool ApplyMachineOptions(const GlobalOptions& global, bool severalMachines = false);

// The writer of times that --tz asks for; "machine" takes the zone of the named server, or of
// the local machine. Null (with the reason on standard error) for an unknown zone: a usage
// error. What the machine's time-zone values had wrong is told as warnings.
std::unique_ptr<TimeWriter> ChooseTimeWriter(const GlobalOptions& global, const std::string& server);

// evtkit's own words for an error code that the Windows services set, after its number
// ("error 2: not found"); never the text of the machine being read, which may be in another
// language or missing.
std::string ErrorText(DWORD code);

// Ends a command's output: flushes `out` and, when anything written to it was lost (a full
// disk, a closed pipe), says so on standard error. Returns the command's exit code.
int FinishOutput(std::FILE* out);

// Prints to standard error what was wrong with the local machine's artefacts and, when a
// server is named, with the server's.
void ReportMachineWarnings(const std::string& server);

// Reads a log into a new source; on failure prints what failed (server, log, code, message)
// to standard error and returns null.
std::unique_ptr<CEvtSrc> ReadWholeLog(const std::string& server, const std::string& log);

}  // namespace evtkit::host
