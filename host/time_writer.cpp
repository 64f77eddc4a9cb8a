#include "host/time_writer.h"

namespace evtkit::host {
namespace {

// The civil date of a day count (days since 1970, negative before), computed directly: this
// runs twice for every record printed.
struct CivilDate {
  long long year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t dayOfEra = z - era * 146097;
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  unsigned day = unsigned(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  unsigned month = unsigned(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// "YYYY-MM-DDTHH:MM:SS" of a time in seconds since 1970.
std::string DateAndTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400, secondsOfDay = seconds % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  char text[] = "0000-00-00T00:00:00";
  auto put = [&](int at, unsigned long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = char('0' + value % 10);
  };
  put(0, static_cast<unsigned long long>(date.year < 0 ? 0 : date.year), 4);
  put(5, date.month, 2);
  put(8, date.day, 2);
  put(11, static_cast<unsigned long long>(secondsOfDay / 3600), 2);
  put(14, static_cast<unsigned long long>(secondsOfDay / 60 % 60), 2);
  put(17, static_cast<unsigned long long>(secondsOfDay % 60), 2);
  return std::string(text, sizeof text - 1);
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochSeconds = 11644473600LL;

}  // namespace

std::string TimeWriter::Write(std::int64_t secondsSince1970) const { return DateAndTime(secondsSince1970) + "Z"; }

std::string TimeWriter::WriteFileTime(std::uint64_t fileTime) const {
  const auto seconds = static_cast<std::int64_t>(fileTime / 10000000) - kFileTimeEpochSeconds;
  auto fraction = static_cast<unsigned>(fileTime % 10000000);
  std::string text = DateAndTime(seconds) + ".0000000Z";
  for (int i = 6; i >= 0; --i, fraction /= 10) text[20 + static_cast<std::size_t>(i)] = char('0' + fraction % 10);
  return text;
}

const TimeWriter& TimeWriter::Utc() {
  static const TimeWriter utc;
  return utc;
}

std::string IsoTime(std::int64_t secondsSince1970) { return DateAndTime(secondsSince1970) + "Z"; }

}  // namespace evtkit::host
