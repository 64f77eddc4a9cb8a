#pragma once
// How the commands write a time: ISO 8601 with its offset. UTC ("Z") unless the command line
// chose a zone (--tz).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace evtkit::win32 {
class Machine;
}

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

// A writer of local times: each time carries the offset that the zone gives it, "+01:00".
class OffsetTimeWriter : public TimeWriter {
 public:
  std::string Write(std::int64_t secondsSince1970) const override;
  std::string WriteFileTime(std::uint64_t fileTime) const override;
  // Minutes east of UTC at that UTC time.
  virtual std::int32_t OffsetMinutes(std::int64_t utcSeconds) const = 0;
};

// The writer that --tz names: "UTC" (the default, "Z"), "machine" (the zone that the registry
// of `machine` gives, with its daylight-saving rules) or an IANA zone ("Europe/Berlin", from
// the system's zoneinfo). Null, with the reason in `problem`, for a name that is no zone.
// What the machine's time-zone values had wrong goes to `warnings`.
std::unique_ptr<TimeWriter> MakeTimeWriter(const std::string& zone, const evtkit::win32::Machine& machine,
                                           std::string& problem, std::vector<std::string>& warnings);

// ISO 8601 UTC: "2006-01-02T03:04:05Z" (the UTC writer's text).
std::string IsoTime(std::int64_t secondsSince1970);

}  // namespace evtkit::host
