#include "sources/log_record_stream.h"

#include "machine/machine.h"
#include "sources/machine_logs.h"
#include "support/text_case.h"
#include "win32/advapi32/eventlog.h"
#include "win32/error_text.h"
#include "win32/kernel32/last_error.h"

namespace evtkit::sources {
namespace {

// Large enough for a few hundred records a read; grown when one record needs more.
constexpr DWORD kReadBufferSize = 64 * 1024;

}  // namespace

LogRecordStream::~LogRecordStream() {
  if (handle_) CloseEventLog(handle_);
}

bool LogRecordStream::OpenLog(const std::string& server, const std::string& log) {
  label_ = "log \"" + log + "\"" + (server.empty() ? std::string() : " of server \"" + server + "\"");
  handle_ = OpenEventLogA(server.empty() ? nullptr : server.c_str(), log.c_str());
  if (handle_) return true;
  const DWORD error = GetLastError();
  const std::string detail = evtkit::win32::LastEventLogOpenFailure();
  // The service knows the logs of the EventLog key; a channel of WINEVT\Channels, or a file
  // of winevt\Logs that neither names, is read through its file.
  if (error == ERROR_FILE_NOT_FOUND) {
    DWORD serverError = 0;
    if (const auto* machine = evtkit::win32::FindServerMachine(server.c_str(), &serverError)) {
      for (const auto& known : FindMachineLogs(*machine)) {
        if (!known.inFiles || (!evtkit::win32::EqualsNoCase(known.name, log) &&
                            !evtkit::win32::EqualsNoCase(known.channel, log)))
          continue;
        // Through the machine's files: what is read is what was listed, with or without a host path.
        handle_ = evtkit::win32::OpenEventLogFileOfMachine(*machine, *known.inFiles);
        if (handle_) return true;
        const DWORD fileError = GetLastError();
        return OpenFailed(fileError, evtkit::win32::ErrorText(fileError) + " - " + evtkit::win32::LastEventLogOpenFailure());
      }
    }
  }
  return OpenFailed(error, evtkit::win32::ErrorText(error) + (detail.empty() ? "" : " - ") + detail);
}

bool LogRecordStream::OpenFile(const std::string& path) {
  label_ = "log file " + path;
  // The host's own file, by its host path: no Windows path or code page stands between.
  handle_ = evtkit::win32::OpenEventLogFile(path);
  if (handle_) return true;
  const DWORD error = GetLastError();
  std::string detail = evtkit::win32::LastEventLogOpenFailure();
  // The service's text names the file already.
  if (const std::string prefix = label_ + ": "; detail.rfind(prefix, 0) == 0) detail.erase(0, prefix.size());
  return OpenFailed(error, evtkit::win32::ErrorText(error) + (detail.empty() ? "" : " - ") + detail);
}

bool LogRecordStream::OpenFailed(DWORD error, const std::string& what) {
  failed_ = true;
  error_ = error;
  errorMessage_ = "cannot open " + label_ + ": " + what;
  return false;
}

void LogRecordStream::LimitToRecords(DWORD first, DWORD last) {
  limited_ = true;
  seekPending_ = true;
  firstWanted_ = first;
  lastWanted_ = last;
}

bool LogRecordStream::Fill() {
  if (ended_ || failed_ || !handle_) return false;
  if (buffer_.empty()) buffer_.resize(kReadBufferSize);
  // After a seek elsewhere (NewestTimeGenerated), the first read seeks back to the start; with
  // a range of records wanted, to the range's start.
  DWORD flags = newestFirst_ ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ;
  DWORD start = 0;
  DWORD logStart = 0;  // where a read of the whole log starts
  if (positionMoved_ || seekPending_) {
    DWORD oldest = 0, count = 0;
    if (!GetOldestEventLogRecord(handle_, &oldest) || !GetNumberOfEventLogRecords(handle_, &count) || count == 0) {
      ended_ = true;
      return false;
    }
    const DWORD newest = oldest + count - 1;
    logStart = newestFirst_ ? newest : oldest;
    start = logStart;
    if (seekPending_) {
      if (newestFirst_ ? lastWanted_ < oldest : firstWanted_ > newest) {
        ended_ = true;  // the log holds no record of the range
        return false;
      }
      const DWORD wanted = newestFirst_ ? lastWanted_ : firstWanted_;
      if (wanted > oldest && wanted < newest) start = wanted;
    }
    flags |= EVENTLOG_SEEK_READ;
  } else {
    flags |= EVENTLOG_SEQUENTIAL_READ;
  }
  for (;;) {
    DWORD bytesRead = 0, bytesNeeded = 0;
    if (ReadEventLogA(handle_, flags, start, buffer_.data(), static_cast<DWORD>(buffer_.size()), &bytesRead,
                      &bytesNeeded)) {
      positionMoved_ = false;
      seekPending_ = false;
      filled_ = bytesRead;
      at_ = 0;
      return bytesRead != 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER && bytesNeeded > buffer_.size()) {
      buffer_.resize(bytesNeeded);
      continue;
    }
    // Only a log whose numbers do not ascend lacks a number inside its range: it is read
    // whole, to its end.
    if (error == ERROR_INVALID_PARAMETER && seekPending_ && start != logStart) {
      start = logStart;
      numbersInOrder_ = false;
      continue;
    }
    if (error == ERROR_HANDLE_EOF) {
      ended_ = true;
      return false;
    }
    failed_ = true;
    error_ = error;
    errorMessage_ = "reading " + label_ + " failed: " + evtkit::win32::ErrorText(error);
    return false;
  }
}

const EVENTLOGRECORD* LogRecordStream::Next() {
  for (;;) {
    if (at_ + sizeof(EVENTLOGRECORD) <= filled_) {
      const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer_.data() + at_);
      // The service serves whole records only; anything else ends this buffer.
      if (record->Length >= sizeof(EVENTLOGRECORD) && record->Length <= filled_ - at_) {
        at_ += record->Length;
        if (limited_ && PassedWantedRecords(record->RecordNumber)) {
          ended_ = true;
          at_ = filled_;
          return nullptr;
        }
        return record;
      }
    }
    if (!Fill()) return nullptr;
  }
}

bool LogRecordStream::PassedWantedRecords(DWORD number) {
  // A log's records are numbered in the order they were written: once the numbers have passed
  // the range, no later record is in it. A log whose numbers have not kept that order so far
  // is read to its end.
  if (lastNumber_ && (newestFirst_ ? number >= *lastNumber_ : number <= *lastNumber_)) numbersInOrder_ = false;
  lastNumber_ = number;
  return numbersInOrder_ && (newestFirst_ ? number < firstWanted_ : number > lastWanted_);
}

std::optional<std::uint32_t> LogRecordStream::NewestTimeGenerated() {
  DWORD oldest = 0, count = 0;
  if (!handle_ || !GetOldestEventLogRecord(handle_, &oldest) || !GetNumberOfEventLogRecords(handle_, &count) ||
      count == 0)
    return std::nullopt;
  std::vector<unsigned char> buffer(kReadBufferSize);
  positionMoved_ = true;
  for (;;) {
    DWORD bytesRead = 0, bytesNeeded = 0;
    if (ReadEventLogA(handle_, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, oldest + count - 1, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &bytesRead, &bytesNeeded)) {
      if (bytesRead < sizeof(EVENTLOGRECORD)) return std::nullopt;
      return reinterpret_cast<const EVENTLOGRECORD*>(buffer.data())->TimeGenerated;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytesNeeded <= buffer.size()) return std::nullopt;
    buffer.resize(bytesNeeded);
  }
}

DWORD LogRecordStream::RecordCount() const {
  DWORD count = 0;
  return handle_ && GetNumberOfEventLogRecords(handle_, &count) ? count : 0;
}


}  // namespace evtkit::sources
