#pragma once
// What `evtkit read` reads: the logs and log files that its arguments name, on each machine and
// server named. Each source is read with its own machine as the local machine (its registry
// and modules render its records); sources are read one after another, or merged by the time
// generated, one record of each held at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/log_stream.h"
#include "host/record_filter.h"
#include "host/record_printer.h"

namespace evtkit::host {

// Which machine is the local machine while a source is read.
struct SourceMachine {
  enum class Kind {
    kDefault,  // EVTKIT_MACHINE, else the bundled sample machine
    kFolder,   // a machine folder named by --machine
    kNone,     // no machine at all: a lone log file read without the machine it came from
  };
  Kind kind = Kind::kDefault;
  std::string folder;
  bool operator==(const SourceMachine&) const = default;
};

struct ReadSource {
  SourceMachine machine;
  std::string server;  // the server whose log is read; empty: the local machine's
  std::string log;     // a log's name, or (when isFile) a log file's host path
  bool isFile = false;
  RecordOrigin origin;
};

// An argument of `read`, after globs are expanded: a log's name or a log file.
struct LogArgument {
  std::string text;
  bool isFile = false;
};

// Expands the arguments: with `filesOnly` every argument names files; otherwise an argument
// names a file when the machine has no log of that name (`isMachineLog`) and a file of that name
// exists. An argument with *, ? or [ that names no existing file is a glob, its matches sorted.
// False with the reason in `problem` when a glob matches nothing or cannot be read.
bool ExpandLogArguments(const std::vector<std::string>& arguments, bool filesOnly,
                        const std::function<bool(const std::string&)>& isMachineLog, std::vector<LogArgument>& out,
                        std::string& problem);

// Whether a machine names a log (by its name, its channel or its file's name) on the server
// given (empty: the local machine).
bool MachineHasLog(const std::string& server, const std::string& log);

// Makes the source's machine the local machine, unless it already is.
void UseSourceMachine(const SourceMachine& machine);

// The order in which records are printed.
struct ReadOrder {
  bool newestFirst = false;  // the newest record first: the whole output reversed
  bool byTime = false;       // merged by the time generated, ties in the order of the sources
  // The record numbers wanted (--record): each log seeks to the first and stops after the last.
  std::optional<RecordRange> wantedRecords;
  // Also the records of each log's file outside its live records: after its live records (or
  // merged by time, after all the live records), in the order of their offsets. Newest first
  // reverses these too: they come first, the last offset first.
  bool recovered = false;
  // Called after a log's last record is handed on, before the log is closed and its problems
  // are reported (merged by time: once, after the last record of all): a host that renders
  // records on other threads finishes those it was handed, while their logs are open.
  std::function<void()> logsDone;
  // Set by a host that decodes .evtx records on other threads: an .evtx log read one log after
  // another, oldest first and without a range of records, is handed on as the places of its
  // records (GetEventLogRecordPlaces), a block at a time from the record at `fromIndex`, in
  // the order ReadEventLogA serves them, instead of record by record; the filters are then the
  // host's to apply.
  std::function<void(const ReadSource& source, HANDLE log, std::size_t fromIndex,
                     const std::vector<evtkit::win32::LogRecordPlace>& places,
                     const evtkit::win32::RecoveredRecord* provenance)>
      placesSink;
};

// One record, with the source it came from, the open log (for the printer's context) and, in a
// read of recovered records, where it was found (a live record's provenance is kLive); null
// in a read of live records only.
using SourceRecordSink = std::function<void(const EVENTLOGRECORD& record, const ReadSource& source, HANDLE log,
                                            const evtkit::win32::RecoveredRecord* provenance)>;

// Reads the sources in the order asked, handing each record to `sink` with its machine as the
// local machine. A source that cannot be opened or read is reported on standard error and the
// others are still read; false when any failed. `newestTime`, when set, receives the time
// generated of the newest record of all the sources before the first record is handed on.
// Shows a progress bar on standard error when it is a terminal and standard output is not.
bool ReadSources(const std::vector<ReadSource>& sources, const ReadOrder& order,
                 const std::function<void(std::uint32_t)>* newestTime, const SourceRecordSink& sink);

// The provenance of a live record in a read of recovered records.
const evtkit::win32::RecoveredRecord& LiveProvenance();

// Hands on the recovered records of an open log (GetEventLogRecovered), in the order of their
// offsets, or reversed; says on standard error, naming the log by `label`, what could not be served (fragments) or why
// none could be read. False when they could not be read.
bool ReadRecoveredRecords(HANDLE log, const std::string& label, bool newestFirst,
                          const std::function<void(const EVENTLOGRECORD&, const evtkit::win32::RecoveredRecord&)>& sink);

}  // namespace evtkit::host
