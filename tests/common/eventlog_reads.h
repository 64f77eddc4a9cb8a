#pragma once
// Reads a log through ReadEventLogA the way a reader does, for tests of the event-log service.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"

namespace evtkit::testing {

// The record numbers that reads deliver, from a first read with `flags` on, with a buffer of
// `bufferSize` bytes grown when a record needs more.
inline std::vector<DWORD> ReadAllRecordNumbers(HANDLE log, DWORD flags, DWORD recordOffset, DWORD bufferSize) {
  std::vector<DWORD> numbers;
  std::vector<std::uint8_t> buffer(bufferSize);
  DWORD nextFlags = flags;
  for (int reads = 0; reads < 1000; ++reads) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogA(log, nextFlags, recordOffset, buffer.data(), DWORD(buffer.size()), &read, &needed)) {
      const DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        EXPECT_GT(needed, buffer.size());
        buffer.resize(needed);
        continue;
      }
      EXPECT_EQ(error, ERROR_HANDLE_EOF);
      break;
    }
    for (DWORD at = 0; at < read;) {
      const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
      numbers.push_back(record->RecordNumber);
      at += record->Length;
    }
    nextFlags = EVENTLOG_SEQUENTIAL_READ | (flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ));
  }
  return numbers;
}

}  // namespace evtkit::testing
