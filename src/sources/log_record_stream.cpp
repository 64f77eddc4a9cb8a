#include "sources/log_record_stream.h"

#include "machine/machine.h"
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
  return FinishOpen();
}

bool LogRecordStream::OpenFile(const std::string& hostPath) {
  label_ = "log file " + hostPath;
  const std::string windowsPath = evtkit::win32::WindowsPathOfHostPath(hostPath);
  handle_ = OpenBackupEventLogA(nullptr, windowsPath.c_str());
  return FinishOpen();
}

bool LogRecordStream::FinishOpen() {
  if (handle_) return true;
  error_ = GetLastError();
  const std::string detail = evtkit::win32::LastEventLogOpenFailure();
  errorMessage_ = "cannot open " + label_ + ": " + evtkit::win32::ErrorText(error_) + (detail.empty() ? "" : " - ") +
                  detail;
  failed_ = true;
  return false;
}

bool LogRecordStream::Fill() {
  if (ended_ || failed_ || !handle_) return false;
  if (buffer_.empty()) buffer_.resize(kReadBufferSize);
  // After a seek elsewhere (NewestTimeGenerated), the first read seeks back to the start.
  DWORD flags = newestFirst_ ? EVENTLOG_BACKWARDS_READ : EVENTLOG_FORWARDS_READ;
  DWORD start = 0;
  if (positionMoved_) {
    DWORD oldest = 0, count = 0;
    if (!GetOldestEventLogRecord(handle_, &oldest) || !GetNumberOfEventLogRecords(handle_, &count) || count == 0) {
      ended_ = true;
      return false;
    }
    flags |= EVENTLOG_SEEK_READ;
    start = newestFirst_ ? oldest + count - 1 : oldest;
  } else {
    flags |= EVENTLOG_SEQUENTIAL_READ;
  }
  for (;;) {
    DWORD bytesRead = 0, bytesNeeded = 0;
    if (ReadEventLogA(handle_, flags, start, buffer_.data(), static_cast<DWORD>(buffer_.size()), &bytesRead,
                      &bytesNeeded)) {
      positionMoved_ = false;
      filled_ = bytesRead;
      at_ = 0;
      return bytesRead != 0;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER && bytesNeeded > buffer_.size()) {
      buffer_.resize(bytesNeeded);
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
        return record;
      }
    }
    if (!Fill()) return nullptr;
  }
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

}  // namespace evtkit::sources
