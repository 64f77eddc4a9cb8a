#pragma once
// A log read through the event-log service one record at a time: a host that prints or hands
// on each record as it is read keeps memory bounded whatever the log's size. (CEvtSrc::ReadLog
// keeps the whole list of a source, by its contract.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::sources {

class LogRecordStream {
 public:
  LogRecordStream() = default;
  LogRecordStream(const LogRecordStream&) = delete;
  LogRecordStream& operator=(const LogRecordStream&) = delete;
  ~LogRecordStream();

  // Opens a log by name on the local machine (empty server) or a server, or a log file by its
  // host path. False when it cannot be opened; Error() and ErrorMessage() then say why.
  bool OpenLog(const std::string& server, const std::string& log);
  bool OpenFile(const std::string& hostPath);

  // Reading starts at the newest record instead of the oldest; set before the first Next.
  void SetNewestFirst(bool newestFirst) { newestFirst_ = newestFirst; }

  // The next record, or null at the end of the log or on a read error (Failed tells). The
  // record stays valid until the next call.
  const EVENTLOGRECORD* Next();
  bool Failed() const { return failed_; }

  // The time generated of the newest record, read on its own; nullopt for an empty log.
  std::optional<std::uint32_t> NewestTimeGenerated();

  HANDLE Handle() const { return handle_; }
  // What is being read: `log "System"`, `log "System" of server "HIST"`, `log file x.evt`.
  const std::string& Label() const { return label_; }
  // The error code of a failed open or read, and a sentence in evtkit's words that names what
  // failed: `cannot open log "Sys": error 2: not found - ...`.
  DWORD Error() const { return error_; }
  const std::string& ErrorMessage() const { return errorMessage_; }

 private:
  bool FinishOpen();
  bool Fill();

  HANDLE handle_ = nullptr;
  std::string label_;
  bool newestFirst_ = false;
  bool failed_ = false;
  bool ended_ = false;
  bool positionMoved_ = false;  // a seek moved the service's position away from the start
  DWORD error_ = 0;
  std::string errorMessage_;
  std::vector<unsigned char> buffer_;
  DWORD filled_ = 0;
  DWORD at_ = 0;
};

}  // namespace evtkit::sources
