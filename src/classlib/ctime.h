#pragma once
// CTime: a point in time as 32-bit signed seconds since 1970-01-01 00:00 UTC.
#include <cstdint>

#include "classlib/cstring.h"

class EVTKIT_API CTime {
 public:
  CTime() = default;
  CTime(std::int32_t seconds) : time_(seconds) {}  // NOLINT: implicit, as in the class library
  static CTime GetCurrentTime();

  std::int32_t GetTime() const { return time_; }
  // strftime conversions applied to the local time ("%c" included); the format comes from
  // the program.
  CString Format(const char* format) const;
  // The same in UTC.
  CString FormatGmt(const char* format) const;

  bool operator==(const CTime& other) const { return time_ == other.time_; }
  bool operator!=(const CTime& other) const { return time_ != other.time_; }
  bool operator<(const CTime& other) const { return time_ < other.time_; }
  bool operator>(const CTime& other) const { return time_ > other.time_; }
  bool operator<=(const CTime& other) const { return time_ <= other.time_; }
  bool operator>=(const CTime& other) const { return time_ >= other.time_; }

 private:
  std::int32_t time_ = 0;
};
