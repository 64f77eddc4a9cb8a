#pragma once
// How the commands write a time: ISO 8601 with its offset. UTC ("Z") unless the command line
// chose a zone (--tz).
#include <cstdint>
#include <string>

namespace evtkit::host {

class TimeWriter {
 public:
  virtual ~TimeWriter() = default;
  // A time in seconds since 1970 (UTC): "2006-01-02T03:04:05Z", or with the zone's offset
  // "2006-01-02T04:04:05+01:00".
  virtual std::string Write(std::int64_t secondsSince1970) const;
  // A FILETIME (100-nanosecond intervals since 1601, UTC) to the 100 nanoseconds:
  // "2006-01-02T03:04:05.1234567Z".
  virtual std::string WriteFileTime(std::uint64_t fileTime) const;

  // The writer of UTC times, the default.
  static const TimeWriter& Utc();
};

// ISO 8601 UTC: "2006-01-02T03:04:05Z" (the UTC writer's text).
std::string IsoTime(std::int64_t secondsSince1970);

}  // namespace evtkit::host
