#pragma once
// A machine's time zone as its registry keeps it: the rules of the TimeZoneInformation key of
// SYSTEM\CurrentControlSet\Control and, from Vista on, the per-year rules of its zone's
// "Dynamic DST" key below SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones. Pure
// computation once read: given a UTC time, the offset of the machine's local time.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace evtkit::win32 {

// A transition date as SYSTEMTIME holds it. With year 0 it recurs every year ("day-in-month":
// day is which occurrence 1..5 of dayOfWeek in the month, 5 the last); otherwise it is the one
// date year-month-day. month 0: no transition.
struct TimeZoneTransition {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;  // 0 Sunday .. 6 Saturday
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// One set of rules (the REG_TZI_FORMAT layout): biases in minutes, UTC = local time + bias,
// each kept within a day when read.
// Daylight time starts at daylightDate (local standard time) and ends at standardDate (local
// daylight time).
struct TimeZoneRule {
  std::int32_t bias = 0;
  std::int32_t standardBias = 0;
  std::int32_t daylightBias = 0;
  TimeZoneTransition standardDate;
  TimeZoneTransition daylightDate;

  bool HasDaylightTime() const { return standardDate.month != 0 && daylightDate.month != 0; }
};

// The 16 bytes of a SYSTEMTIME (eight little-endian WORDs); nullopt when the size is not 16.
EVTKIT_INTERNAL std::optional<TimeZoneTransition> ParseTransition(std::span<const std::uint8_t> bytes);
// The 44 bytes of a REG_TZI_FORMAT (Bias, StandardBias, DaylightBias, StandardDate,
// DaylightDate); nullopt when the size is not 44.
EVTKIT_INTERNAL std::optional<TimeZoneRule> ParseTziRule(std::span<const std::uint8_t> bytes);

class EVTKIT_INTERNAL MachineTimeZone {
 public:
  // UTC all year (no rules read).
  MachineTimeZone() = default;
  // The rule's biases must lie within a day (as Read and ParseTziRule keep them).
  explicit MachineTimeZone(TimeZoneRule rule) : rule_(rule) {}

  // Reads the machine's zone. Missing values count as 0; a value of the wrong size or type is
  // passed over with a warning naming its key and value.
  static MachineTimeZone Read(const Machine& machine, std::vector<std::string>* warnings = nullptr);

  // Per-year rules: the rule of `year` is that of the latest year at or before it, the first
  // year's rule before the first year.
  void SetYearRules(std::map<int, TimeZoneRule> rules) { yearRules_ = std::move(rules); }
  const TimeZoneRule& RuleForYear(int year) const;

  // Minutes east of UTC of the local time at that UTC time (-60 for UTC-1, 60 for Berlin in
  // winter).
  std::int32_t OffsetMinutes(std::int64_t utcSeconds) const;

  const std::string& StandardName() const { return standardName_; }
  const std::string& DaylightName() const { return daylightName_; }
  // TimeZoneKeyName (Vista and later): the zone's key below Time Zones; empty before.
  const std::string& KeyName() const { return keyName_; }
  bool HasYearRules() const { return !yearRules_.empty(); }

 private:
  TimeZoneRule rule_;
  std::map<int, TimeZoneRule> yearRules_;
  std::string standardName_;
  std::string daylightName_;
  std::string keyName_;
};

// The UTC time (seconds since 1970) of a transition in the given year, its local wall-clock time
// read with the given bias (minutes); nullopt when it does not occur that year (month 0, month
// or day out of range, an absolute date of another year).
EVTKIT_INTERNAL std::optional<std::int64_t> TransitionUtcSeconds(const TimeZoneTransition& when, int year,
                                                                 std::int32_t biasMinutes);

}  // namespace evtkit::win32
