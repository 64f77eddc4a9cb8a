#include "host/time_writer.h"

#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "machine/machine.h"
#include "machine/time_zone.h"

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

// "+01:00", "-03:30", "+00:00".
std::string OffsetText(std::int32_t minutes) {
  minutes = std::clamp(minutes, -(24 * 60 - 1), 24 * 60 - 1);
  const unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  char text[] = "+00:00";
  text[0] = minutes < 0 ? '-' : '+';
  text[1] = char('0' + magnitude / 600);
  text[2] = char('0' + magnitude / 60 % 10);
  text[4] = char('0' + magnitude % 60 / 10);
  text[5] = char('0' + magnitude % 10);
  return text;
}

// The zone of a machine's registry.
class MachineTimeWriter final : public OffsetTimeWriter {
 public:
  explicit MachineTimeWriter(evtkit::win32::MachineTimeZone zone) : zone_(std::move(zone)) {}
  std::int32_t OffsetMinutes(std::int64_t utcSeconds) const override { return zone_.OffsetMinutes(utcSeconds); }

 private:
  evtkit::win32::MachineTimeZone zone_;
};

// An IANA zone of the system's zoneinfo. Records come in time order, so the span of the last
// offset found answers most times without a search. That span is kept per thread (records are
// printed on several at once), by the writer's own serial number, never reused.
class IanaTimeWriter final : public OffsetTimeWriter {
 public:
  explicit IanaTimeWriter(const date::time_zone* zone) : zone_(zone), serial_(NextSerial()) {}
  std::int32_t OffsetMinutes(std::int64_t utcSeconds) const override {
    thread_local Span span;
    if (!(span.writer == serial_ && utcSeconds >= span.begin && utcSeconds < span.end)) {
      const date::sys_info info = zone_->get_info(date::sys_seconds(std::chrono::seconds(utcSeconds)));
      span.writer = serial_;
      span.begin = info.begin.time_since_epoch().count();
      span.end = info.end.time_since_epoch().count();
      span.offsetMinutes = static_cast<std::int32_t>(info.offset.count() / 60);
    }
    return span.offsetMinutes;
  }

 private:
  struct Span {
    std::uint64_t writer = 0;  // 0: none yet
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int32_t offsetMinutes = 0;
  };
  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const date::time_zone* zone_;
  std::uint64_t serial_;
};

}  // namespace

std::string OffsetTimeWriter::Write(std::int64_t secondsSince1970) const {
  const std::int32_t offset = std::clamp(OffsetMinutes(secondsSince1970), -(24 * 60 - 1), 24 * 60 - 1);
  return DateAndTime(secondsSince1970 + std::int64_t(offset) * 60) + OffsetText(offset);
}

std::string OffsetTimeWriter::WriteFileTime(std::uint64_t fileTime) const {
  const auto seconds = static_cast<std::int64_t>(fileTime / 10000000) - kFileTimeEpochSeconds;
  const std::int32_t offset = std::clamp(OffsetMinutes(seconds), -(24 * 60 - 1), 24 * 60 - 1);
  auto fraction = static_cast<unsigned>(fileTime % 10000000);
  std::string text = DateAndTime(seconds + std::int64_t(offset) * 60) + ".0000000" + OffsetText(offset);
  for (int i = 6; i >= 0; --i, fraction /= 10) text[20 + static_cast<std::size_t>(i)] = char('0' + fraction % 10);
  return text;
}

std::unique_ptr<TimeWriter> MakeTimeWriter(const std::string& zone, const evtkit::win32::Machine& machine,
                                           std::string& problem, std::vector<std::string>& warnings) {
  if (zone.empty() || zone == "UTC") return std::make_unique<TimeWriter>();
  if (zone == "machine") {
    if (!machine.KeyExists("SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation"))
      warnings.push_back("SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation: absent; times are in UTC (+00:00)");
    return std::make_unique<MachineTimeWriter>(evtkit::win32::MachineTimeZone::Read(machine, &warnings));
  }
  try {
    return std::make_unique<IanaTimeWriter>(date::locate_zone(zone));
  } catch (const std::exception&) {
    problem = "--tz \"" + zone + "\": unknown time zone";
    return nullptr;
  }
}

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
