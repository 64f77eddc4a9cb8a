#include <vector>

#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {
namespace {

// Reads the log to its end in one direction and checks every buffer; returns the records read.
std::size_t ReadAll(HANDLE log, DWORD flags, DWORD firstNumber, DWORD bufferSize) {
  std::vector<std::uint8_t> buffer(bufferSize);
  std::size_t records = 0;
  bool seek = (flags & EVENTLOG_SEEK_READ) != 0;
  for (int reads = 0; reads < 100000; ++reads) {
    DWORD read = 0, needed = 0;
    const DWORD thisFlags = seek ? flags : ((flags & ~EVENTLOG_SEEK_READ) | EVENTLOG_SEQUENTIAL_READ);
    if (!ReadEventLogA(log, thisFlags, firstNumber, buffer.data(), DWORD(buffer.size()), &read, &needed)) {
      const DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        if (needed <= buffer.size() || needed > 0x10000000u) Broken("ERROR_INSUFFICIENT_BUFFER with no larger need");
        buffer.resize(needed);
        continue;
      }
      if (error != ERROR_HANDLE_EOF && error != ERROR_INVALID_PARAMETER) Broken("an unexpected read error");
      return records;
    }
    seek = false;
    if (read == 0 || read > buffer.size()) Broken("bytes read");
    for (DWORD at = 0; at < read;) {
      at += CheckEventLogRecord(buffer.data() + at, read - at);
      ++records;
    }
  }
  Broken("the reads never reach the end of the log");
}

}  // namespace

void ReadEventLogService(Input bytes) {
  const auto file = WriteScratchFile("log.evt", bytes);
  HANDLE log = win32::OpenEventLogFile(file);
  if (!log) return;
  DWORD count = 0, oldest = 0;
  const bool counted = GetNumberOfEventLogRecords(log, &count) && GetOldestEventLogRecord(log, &oldest);
  const std::size_t backwards = ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, 0x10000);
  const std::size_t forwards = ReadAll(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, 64);
  (void)forwards;
  if (counted && backwards > 0) {
    ReadAll(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest, 0x200);
    ReadAll(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, oldest + count / 2, 0x200);
  }
  win32::EventLogProblems problems;
  win32::GetEventLogProblems(log, &problems);
  CloseEventLog(log);
}

}  // namespace evtkit::fuzz
