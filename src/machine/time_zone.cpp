#include "machine/time_zone.h"

#include <algorithm>
#include <iterator>

namespace evtkit::win32 {
namespace {

constexpr const char* kTimeZoneKey = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr const char* kTimeZonesKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\";
// The years a SYSTEMTIME can name; a Dynamic DST key's range is clamped to them.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::int32_t Long(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A bias beyond a day is damage; kept within a day, sums of biases never overflow.
std::int32_t ClampBias(std::int32_t minutes) { return std::clamp(minutes, -24 * 60, 24 * 60); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The civil year of a time in seconds since 1970.
int YearOf(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  if (seconds % 86400 < 0) --days;
  // The year whose first day is at or before `days`: estimated, then corrected.
  std::int64_t year = 1970 + days / 366;
  while (DaysFromCivil(year + 1, 1, 1) <= days) ++year;
  while (DaysFromCivil(year, 1, 1) > days) --year;
  return static_cast<int>(std::clamp<std::int64_t>(year, -1000000, 1000000));
}

// What a value of the time-zone keys holds, read with a warning when it is there but unusable.
struct ValueReader {
  const Machine& machine;
  std::vector<std::string>* warnings;

  void Warn(const std::string& key, const std::string& name, const std::string& problem) const {
    if (warnings) warnings->push_back(key + ": value \"" + name + "\": " + problem);
  }

  std::optional<std::int32_t> Dword(const std::string& key, const std::string& name) const {
    auto value = machine.QueryValue(key, name);
    if (!value) return std::nullopt;
    if (value->type != REG_DWORD || value->data.size() != 4) {
      Warn(key, name, "not a DWORD (type " + std::to_string(value->type) + ", " + std::to_string(value->data.size()) +
                          " bytes); passed over");
      return std::nullopt;
    }
    return Long(value->data, 0);
  }

  std::optional<TimeZoneTransition> Transition(const std::string& key, const std::string& name) const {
    auto value = machine.QueryValue(key, name);
    if (!value) return std::nullopt;
    auto transition = ParseTransition(value->data);
    if (!transition) Warn(key, name, std::to_string(value->data.size()) + " bytes, not the 16 of a SYSTEMTIME; passed over");
    return transition;
  }

  std::optional<TimeZoneRule> Tzi(const std::string& key, const std::string& name) const {
    auto value = machine.QueryValue(key, name);
    if (!value) return std::nullopt;
    auto rule = ParseTziRule(value->data);
    if (!rule) Warn(key, name, std::to_string(value->data.size()) + " bytes, not the 44 of a time-zone rule; passed over");
    return rule;
  }
};

}  // namespace

std::optional<TimeZoneTransition> ParseTransition(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return std::nullopt;
  TimeZoneTransition t;
  t.year = Word(bytes, 0);
  t.month = Word(bytes, 2);
  t.dayOfWeek = Word(bytes, 4);
  t.day = Word(bytes, 6);
  t.hour = Word(bytes, 8);
  t.minute = Word(bytes, 10);
  t.second = Word(bytes, 12);
  t.milliseconds = Word(bytes, 14);
  return t;
}

std::optional<TimeZoneRule> ParseTziRule(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 44) return std::nullopt;
  TimeZoneRule rule;
  rule.bias = ClampBias(Long(bytes, 0));
  rule.standardBias = ClampBias(Long(bytes, 4));
  rule.daylightBias = ClampBias(Long(bytes, 8));
  rule.standardDate = *ParseTransition(bytes.subspan(12, 16));
  rule.daylightDate = *ParseTransition(bytes.subspan(28, 16));
  return rule;
}

std::optional<std::int64_t> TransitionUtcSeconds(const TimeZoneTransition& when, int year, std::int32_t biasMinutes) {
  if (when.month < 1 || when.month > 12) return std::nullopt;
  unsigned day = 0;
  if (when.year != 0) {
    if (when.year != year || when.day < 1 || when.day > DaysInMonth(year, when.month)) return std::nullopt;
    day = when.day;
  } else {
    if (when.day < 1 || when.day > 5 || when.dayOfWeek > 6) return std::nullopt;
    const std::int64_t first = DaysFromCivil(year, when.month, 1);
    // 1970-01-01 was a Thursday (4).
    const auto firstWeekday = static_cast<unsigned>(((first % 7) + 7 + 4) % 7);
    day = 1 + (when.dayOfWeek + 7 - firstWeekday) % 7 + (when.day - 1u) * 7;
    while (day > DaysInMonth(year, when.month)) day -= 7;  // 5: the last in the month
  }
  // A time of day out of range (a damaged value) is taken as written; 23:59:59.999, the end of
  // the year in some rules, counts as the next second.
  std::int64_t seconds = DaysFromCivil(year, when.month, day) * 86400 + std::int64_t(std::min<unsigned>(when.hour, 24)) * 3600 +
                         std::int64_t(std::min<unsigned>(when.minute, 59)) * 60 + std::min<unsigned>(when.second, 59) +
                         (when.milliseconds > 0 ? 1 : 0);
  return seconds + std::int64_t(biasMinutes) * 60;
}

const TimeZoneRule& MachineTimeZone::RuleForYear(int year) const {
  if (yearRules_.empty()) return rule_;
  auto after = yearRules_.upper_bound(year);
  if (after == yearRules_.begin()) return after->second;
  return std::prev(after)->second;
}

std::int32_t MachineTimeZone::OffsetMinutes(std::int64_t utcSeconds) const {
  // The year as the local clock shows it in standard time.
  const TimeZoneRule& base = RuleForYear(YearOf(utcSeconds));
  const int year = YearOf(utcSeconds - (std::int64_t(base.bias) + base.standardBias) * 60);
  const TimeZoneRule& rule = RuleForYear(year);
  if (!rule.HasDaylightTime()) return -rule.bias;
  const auto daylightStart = TransitionUtcSeconds(rule.daylightDate, year, rule.bias + rule.standardBias);
  const auto daylightEnd = TransitionUtcSeconds(rule.standardDate, year, rule.bias + rule.daylightBias);
  if (!daylightStart || !daylightEnd) return -(rule.bias + rule.standardBias);
  // North of the equator daylight time lies inside the year; south of it, across its turn.
  const bool daylight = *daylightStart < *daylightEnd ? utcSeconds >= *daylightStart && utcSeconds < *daylightEnd
                                                      : utcSeconds >= *daylightStart || utcSeconds < *daylightEnd;
  return -(rule.bias + (daylight ? rule.daylightBias : rule.standardBias));
}

MachineTimeZone MachineTimeZone::Read(const Machine& machine, std::vector<std::string>* warnings) {
  const ValueReader read{machine, warnings};
  const std::string key = kTimeZoneKey;
  MachineTimeZone zone;
  const auto bias = read.Dword(key, "Bias");
  zone.rule_.bias = ClampBias(bias.value_or(0));
  zone.rule_.standardBias = ClampBias(read.Dword(key, "StandardBias").value_or(0));
  zone.rule_.daylightBias = ClampBias(read.Dword(key, "DaylightBias").value_or(0));
  zone.rule_.standardDate = read.Transition(key, "StandardStart").value_or(TimeZoneTransition{});
  zone.rule_.daylightDate = read.Transition(key, "DaylightStart").value_or(TimeZoneTransition{});
  zone.standardName_ = machine.QueryText(key, "StandardName").value_or("");
  zone.daylightName_ = machine.QueryText(key, "DaylightName").value_or("");
  zone.keyName_ = machine.QueryText(key, "TimeZoneKeyName").value_or("");
  // The name ends at its first NUL; a key name never holds a backslash.
  zone.keyName_ = zone.keyName_.substr(0, zone.keyName_.find('\0'));
  if (zone.keyName_.empty() || zone.keyName_.find('\\') != std::string::npos) {
    zone.keyName_.clear();
    return zone;
  }
  const std::string zoneKey = kTimeZonesKey + zone.keyName_;
  // The zone's own rule stands in when the machine's key lacks its bias.
  if (!bias)
    if (auto own = read.Tzi(zoneKey, "TZI")) zone.rule_ = *own;
  // "Automatically adjust for daylight saving time" off: the fixed rule alone.
  if (read.Dword(key, "DynamicDaylightTimeDisabled").value_or(0) != 0) return zone;
  const std::string dynamicKey = zoneKey + "\\Dynamic DST";
  if (!machine.KeyExists(dynamicKey)) return zone;
  const auto firstEntry = read.Dword(dynamicKey, "FirstEntry");
  const auto lastEntry = read.Dword(dynamicKey, "LastEntry");
  if (!firstEntry || !lastEntry) {
    read.Warn(dynamicKey, !firstEntry ? "FirstEntry" : "LastEntry", "absent; the per-year rules are passed over");
    return zone;
  }
  const int first = std::max(*firstEntry, kFirstYear);
  const int last = std::min(*lastEntry, kLastYear);
  std::map<int, TimeZoneRule> years;
  for (int year = first; year <= last; ++year)
    if (auto rule = read.Tzi(dynamicKey, std::to_string(year))) years[year] = *rule;
  zone.yearRules_ = std::move(years);
  return zone;
}

}  // namespace evtkit::win32
