#pragma once
// A log read through the event-log service one record at a time, so that a record can be
// printed as soon as it is read and memory stays bounded whatever the log's size.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::host {

class LogStream {
 public:
  LogStream() = default;
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  ~LogStream();

  // Opens a log by name on the local machine or a server; false, with what failed on standard
  // error, when it cannot be opened. A log that the event-log service does not know by that
  // name (a channel, "Microsoft-Windows-Sysmon/Operational") is opened through its file, as the
  // machine's channel table and log folder name it.
  bool OpenLog(const std::string& server, const std::string& log);
  // Opens a log file by its host path, .evt or .evtx as its content says.
  bool OpenFile(const std::string& path);
  // Failures to open are not printed (a second look at a log reported elsewhere).
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // Reading starts at the newest record instead of the oldest; set before the first Next.
  void SetNewestFirst(bool newestFirst) { newestFirst_ = newestFirst; }
  // Only records numbered `first` to `last` are wanted: the first read seeks to the range's
  // start (its end, newest first), and reading ends once the numbers have passed it. Records
  // outside the range may still be served (a log whose numbers do not ascend); set before the
  // first Next.
  void LimitToRecords(DWORD first, DWORD last);

  // The next record, or null at the end of the log or on a read error (Failed tells).
  const EVENTLOGRECORD* Next();
  bool Failed() const { return failed_; }

  // The time generated of the newest record, read on its own; nullopt for an empty log.
  std::optional<std::uint32_t> NewestTimeGenerated();
  // The number of records the service counts.
  DWORD RecordCount() const;

  HANDLE Handle() const { return handle_; }
  // What is being read, for messages: `log "System"`, `log file x.evt`.
  const std::string& Label() const { return label_; }

  // Prints to standard error what the service skipped or found wrong in the log.
  void ReportProblems() const;

 private:
  bool Fill();
  bool PassedWantedRecords(DWORD number);
  bool OpenFailed(const std::string& what);

  HANDLE handle_ = nullptr;
  std::string label_;
  bool newestFirst_ = false;
  bool quiet_ = false;
  bool failed_ = false;
  bool ended_ = false;
  bool positionMoved_ = false;  // a seek moved the service's position away from the start
  bool limited_ = false;
  DWORD firstWanted_ = 0;
  DWORD lastWanted_ = 0;
  bool seekPending_ = false;      // the first read seeks into the wanted range
  bool numbersInOrder_ = true;     // every record so far numbered after (newest first: before) the last
  std::optional<DWORD> lastNumber_;
  std::vector<unsigned char> buffer_;
  DWORD filled_ = 0;
  DWORD at_ = 0;
};

}  // namespace evtkit::host
