#pragma once
// Reading a log the way a host does: CEvtSrc, OpenLog, ReadLog with a callback that drives a
// progress bar on a terminal, and warnings for what the event-log service skipped.
#include <memory>
#include <string>

#include "host/command_registry.h"
#include "sources/evt_src.h"

namespace evtkit::host {

// Points the platform at the machine folders that the global options name; false (with the
// reason on standard error) when a named folder does not exist.
bool ApplyMachineOptions(const GlobalOptions& global);

// The system's message for an error code ("The system cannot find the file specified."), or
// its number when the system has none.
std::string SystemMessage(DWORD code);

// Reads a log into a new source; on failure prints what failed (server, log, code, message)
// to standard error and returns null.
std::unique_ptr<CEvtSrc> ReadWholeLog(const std::string& server, const std::string& log);

}  // namespace evtkit::host
