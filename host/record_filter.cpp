#include "host/record_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "classlib/string_table.h"
#include "host/record_output.h"
#include "resources/string_ids.h"
#include "support/ascii.h"
#include "support/text_case.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal number of at most `maxDigits` digits at the front of `text`, consumed.
bool TakeNumber(std::string_view& text, std::size_t maxDigits, std::uint64_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (digits < text.size() && IsDigit(text[digits])) {
    if (digits == maxDigits) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  return true;
}

// Exactly `count` digits at the front of `text`, consumed.
bool TakeDigits(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysSince1970(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

// The source name that follows the fixed part, inside the record's Length (whose last four
// bytes repeat the length, so a name runs at most to them).
std::string_view SourceNameOf(const EVENTLOGRECORD& record) {
  if (record.Length <= sizeof(EVENTLOGRECORD) + 4) return {};
  const char* name = reinterpret_cast<const char*>(&record) + sizeof(EVENTLOGRECORD);
  const std::size_t room = record.Length - sizeof(EVENTLOGRECORD) - 4;
  const void* end = std::memchr(name, 0, room);
  return {name, end ? static_cast<std::size_t>(static_cast<const char*>(end) - name) : room};
}

std::string FoldedUtf8OfAnsi(std::string_view ansi) {
  return evtkit::win32::FoldCase(evtkit::win32::Utf8FromAnsi(ansi));
}

// Whether an ASCII name equals a folded one; no copy is made for the common case.
bool AsciiEqualsFolded(std::string_view ascii, std::string_view folded) {
  if (ascii.size() != folded.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i)
    if (evtkit::support::AsciiUpper(ascii[i]) != folded[i]) return false;
  return true;
}

// Calls `each` with every comma-separated item of every value; false when one is empty.
template <typename Each>
bool ForEachItem(const std::vector<std::string>& values, Each each) {
  for (const std::string& value : values) {
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (!each(value, Trimmed(rest.substr(0, comma)))) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

std::string Quoted(std::string_view option, std::string_view value) {
  return std::string(option) + " \"" + std::string(value) + "\": ";
}

const char kTimeForms[] =
    "give an ISO 8601 date or date-time (2024-01-05, 2024-01-05T10:00:00Z, 2024-01-05T12:00:00+02:00)";

}  // namespace

bool ParseEventCodes(std::string_view text, std::vector<bool>& codes, std::string& why) {
  if (codes.empty()) codes.assign(0x10000, false);
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view item = Trimmed(rest.substr(0, comma));
    std::uint64_t low = 0, high = 0;
    if (!TakeNumber(item, 10, low)) {
      why = "not an event code: give numbers such as 4624, lists 4624,4625 or ranges 4624-4634";
      return false;
    }
    high = low;
    if (Take(item, '-') && !TakeNumber(item, 10, high)) item = "-";
    if (!item.empty()) {
      why = "not an event code: give numbers such as 4624, lists 4624,4625 or ranges 4624-4634";
      return false;
    }
    if (high > 0xFFFF) {
      why = "an event code is 0 to 65535 (the low 16 bits of the event identifier)";
      return false;
    }
    if (low > high) {
      why = "the range ends before it starts";
      return false;
    }
    for (std::uint64_t code = low; code <= high; ++code) codes[code] = true;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool ParseEventTypes(std::string_view text, std::vector<WORD>& types, std::string& why) {
  std::string name;
  for (char c : Trimmed(text)) {
    // "audit success", "audit-success", "audit_success" and "AuditSuccess" are one name.
    if (c == ' ' || c == '-' || c == '_') continue;
    name += evtkit::support::AsciiLower(c);
  }
  struct Level {
    const char* name;
    std::vector<WORD> types;
  };
  // The record form carries the event type only: critical is recorded as an error, verbose
  // (and the "log always" level 0 of .evtx) as information; type 0 (success) reads as
  // information too.
  static const Level kLevels[] = {
      {"critical", {EVENTLOG_ERROR_TYPE}},
      {"error", {EVENTLOG_ERROR_TYPE}},
      {"warning", {EVENTLOG_WARNING_TYPE}},
      {"information", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"info", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"verbose", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"success", {EVENTLOG_SUCCESS}},
      {"auditsuccess", {EVENTLOG_AUDIT_SUCCESS}},
      {"auditfailure", {EVENTLOG_AUDIT_FAILURE}},
  };
  for (const Level& level : kLevels) {
    if (name != level.name) continue;
    for (WORD type : level.types)
      if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    return true;
  }
  why = "not a level: give critical, error, warning, information, verbose, success, audit success or audit failure";
  return false;
}

bool ParseIsoTime(std::string_view text, bool endOfDay, std::int64_t& seconds, std::string& why) {
  std::string_view rest = Trimmed(text);
  int year = 0, month = 0, day = 0;
  if (!TakeDigits(rest, 4, year) || !Take(rest, '-') || !TakeDigits(rest, 2, month) || !Take(rest, '-') ||
      !TakeDigits(rest, 2, day)) {
    why = std::string("not a time: ") + kTimeForms;
    return false;
  }
  if (month < 1 || month > 12) {
    why = "the month is out of range (01 to 12)";
    return false;
  }
  if (day < 1 || day > DaysInMonth(year, month)) {
    why = "the day is out of range for its month";
    return false;
  }
  std::int64_t result = DaysSince1970(year, month, day) * kSecondsPerDay;
  if (rest.empty()) {
    seconds = endOfDay ? result + kSecondsPerDay - 1 : result;
    return true;
  }
  if (!Take(rest, 'T') && !Take(rest, 't') && !Take(rest, ' ')) {
    why = std::string("not a time: ") + kTimeForms;
    return false;
  }
  int hour = 0, minute = 0, second = 0;
  if (!TakeDigits(rest, 2, hour) || !Take(rest, ':') || !TakeDigits(rest, 2, minute)) {
    why = std::string("not a time: ") + kTimeForms;
    return false;
  }
  if (Take(rest, ':')) {
    if (!TakeDigits(rest, 2, second)) {
      why = std::string("not a time: ") + kTimeForms;
      return false;
    }
    // A fraction is dropped: the record form counts whole seconds.
    if (Take(rest, '.') || Take(rest, ',')) {
      std::uint64_t fraction = 0;
      if (!TakeNumber(rest, 9, fraction)) {
        why = "the fraction of a second has no digits (or more than nine)";
        return false;
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 60) {
    why = "the time of day is out of range (00:00:00 to 23:59:59)";
    return false;
  }
  second = std::min(second, 59);  // a leap second is the minute's last second
  result += hour * 3600 + minute * 60 + second;
  if (!rest.empty()) {
    if (Take(rest, 'Z') || Take(rest, 'z')) {
      // UTC
    } else if (rest.front() == '+' || rest.front() == '-') {
      const int sign = rest.front() == '-' ? -1 : 1;
      rest.remove_prefix(1);
      int offsetHours = 0, offsetMinutes = 0;
      if (!TakeDigits(rest, 2, offsetHours)) {
        why = "the offset is not +hh:mm or -hh:mm";
        return false;
      }
      if (!rest.empty()) {
        Take(rest, ':');
        if (!TakeDigits(rest, 2, offsetMinutes)) {
          why = "the offset is not +hh:mm or -hh:mm";
          return false;
        }
      }
      if (offsetHours > 23 || offsetMinutes > 59) {
        why = "the offset is out of range";
        return false;
      }
      result -= sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    if (!rest.empty()) {
      why = std::string("not a time: ") + kTimeForms;
      return false;
    }
  }
  seconds = result;
  return true;
}

bool ParseRelativeSpan(std::string_view text, std::int64_t& seconds) {
  std::string_view rest = Trimmed(text);
  std::uint64_t count = 0;
  // Nine digits of weeks stay far inside 64 bits.
  if (!TakeNumber(rest, 9, count) || rest.size() != 1) return false;
  std::int64_t unit = 0;
  switch (rest.front()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = kSecondsPerDay; break;
    case 'w': unit = 7 * kSecondsPerDay; break;
    default: return false;
  }
  seconds = static_cast<std::int64_t>(count) * unit;
  return true;
}

bool ParseRecordRange(std::string_view text, RecordRange& range, std::string& why) {
  const char kForms[] = "not a record range: give FROM-TO, FROM-, -TO or one number";
  std::string_view rest = Trimmed(text);
  range = RecordRange{};
  std::uint64_t number = 0;
  const bool hasFirst = !rest.empty() && IsDigit(rest.front());
  if (hasFirst) {
    if (!TakeNumber(rest, 10, number) || number > 0xFFFFFFFF) {
      why = rest.empty() || IsDigit(rest.front()) ? "a record number is 0 to 4294967295" : kForms;
      return false;
    }
    range.first = static_cast<DWORD>(number);
    if (rest.empty()) {
      range.last = range.first;
      return true;
    }
  }
  if (!Take(rest, '-')) {
    why = kForms;
    return false;
  }
  if (rest.empty()) {
    if (!hasFirst) {
      why = kForms;
      return false;
    }
    return true;
  }
  if (!TakeNumber(rest, 10, number) || !rest.empty()) {
    why = kForms;
    return false;
  }
  if (number > 0xFFFFFFFF) {
    why = "a record number is 0 to 4294967295";
    return false;
  }
  range.last = static_cast<DWORD>(number);
  if (range.last < range.first) {
    why = "the range ends before it starts";
    return false;
  }
  return true;
}

void AddFilterOptions(CLI::App& command, FilterOptions& options) {
  const std::string group = "Choosing records (combined with AND)";
  // One value an occurrence: a repeated option adds to the list, and the log's name that
  // follows is never taken for another value.
  command.add_option("--event-id", options.eventIds, "event codes (the low 16 bits): 4624, 4624,4625, 4624-4634")
      ->allow_extra_args(false)
      ->group(group);
  command.add_option("--source", options.sources, "source name, without regard to case")
      ->allow_extra_args(false)
      ->group(group);
  command
      .add_option("--level", options.levels,
                  "critical, error, warning, information, verbose, success, audit success, audit failure")
      ->allow_extra_args(false)
      ->group(group);
  command.add_option("--type", options.types, "the same as --level")->allow_extra_args(false)->group(group);
  command
      .add_option("--since", options.since,
                  "records generated at or after this time: ISO 8601, or 30m, 2h, 7d back from the newest record")
      ->group(group);
  command.add_option("--until", options.until, "records generated at or before this time (as --since)")->group(group);
  command.add_option("--now", options.now, "the time that 2h, 7d count back from (default: the newest record's)")
      ->group(group);
  command.add_option("--record", options.records, "record numbers: FROM-TO, FROM-, -TO or one number")->group(group);
  command
      .add_option("--contains", options.contains,
                  "text in the message or the strings, without regard to case (repeated: all must occur)")
      ->allow_extra_args(false)
      ->group(group);
}

bool RecordFilter::Configure(const FilterOptions& options, std::string& problem) {
  *this = RecordFilter();
  std::string why;
  for (const std::string& value : options.eventIds)
    if (!ParseEventCodes(value, eventCodes_, why)) {
      problem = Quoted("--event-id", value) + why;
      return false;
    }
  for (const std::string& value : options.sources) {
    if (Trimmed(value).empty()) {
      problem = Quoted("--source", value) + "the source name is empty";
      return false;
    }
    sources_.push_back(evtkit::win32::FoldCase(Trimmed(value)));
  }
  for (const auto* levels : {&options.levels, &options.types}) {
    const char* option = levels == &options.levels ? "--level" : "--type";
    const bool read = ForEachItem(*levels, [&](const std::string& value, std::string_view item) {
      if (ParseEventTypes(item, eventTypes_, why)) return true;
      problem = Quoted(option, value) + why;
      return false;
    });
    if (!read) return false;
  }
  if (!options.now.empty()) {
    std::int64_t now = 0;
    if (!ParseIsoTime(options.now, false, now, why)) {
      problem = Quoted("--now", options.now) + why;
      return false;
    }
    now_ = now;
    nowGiven_ = true;
  }
  auto readBound = [&](const char* option, const std::string& value, bool endOfDay,
                       std::optional<TimeBound>& bound) {
    if (value.empty()) return true;
    TimeBound parsed;
    if (ParseRelativeSpan(value, parsed.seconds)) {
      parsed.relative = true;
    } else if (!ParseIsoTime(value, endOfDay, parsed.seconds, why)) {
      // A value that starts as a span does not look like a date: say both forms.
      problem = Quoted(option, value) + why;
      if (why.rfind("not a time", 0) == 0) problem += " or a time back from the newest record (30m, 2h, 7d)";
      return false;
    }
    bound = parsed;
    return true;
  };
  if (!readBound("--since", options.since, false, since_) || !readBound("--until", options.until, true, until_))
    return false;
  if (since_ && until_ && since_->relative == until_->relative) {
    const bool empty = since_->relative ? since_->seconds < until_->seconds : since_->seconds > until_->seconds;
    if (empty) {
      problem = Quoted("--since", options.since) + "is later than --until \"" + options.until + "\"";
      return false;
    }
  }
  if (!options.records.empty()) {
    RecordRange range;
    if (!ParseRecordRange(options.records, range, why)) {
      problem = Quoted("--record", options.records) + why;
      return false;
    }
    records_ = range;
  }
  for (const std::string& value : options.contains) {
    if (value.empty()) {
      problem = Quoted("--contains", value) + "the text is empty";
      return false;
    }
    contains_.push_back(evtkit::win32::FoldCase(value));
  }
  return true;
}

bool RecordFilter::NeedsNewestTime() const {
  return !nowGiven_ && ((since_ && since_->relative) || (until_ && until_->relative));
}

void RecordFilter::SetNewestTime(std::uint32_t secondsSince1970) {
  if (nowGiven_) return;
  if (!now_ || *now_ < secondsSince1970) now_ = secondsSince1970;
}

std::optional<RecordRange> RecordFilter::WantedRecords() const { return records_; }

std::optional<std::int64_t> RecordFilter::Resolve(const std::optional<TimeBound>& bound) const {
  if (!bound->relative) return bound->seconds;
  if (!now_) return std::nullopt;
  return *now_ - bound->seconds;
}

bool RecordFilter::AcceptsFixed(const EVENTLOGRECORD& record) const {
  if (records_ && (record.RecordNumber < records_->first || record.RecordNumber > records_->last)) return false;
  if (!eventCodes_.empty() && !eventCodes_[record.EventID & 0xFFFF]) return false;
  if (!eventTypes_.empty() && std::find(eventTypes_.begin(), eventTypes_.end(), record.EventType) == eventTypes_.end())
    return false;
  if (since_ || until_) {
    const std::int64_t generated = record.TimeGenerated;
    // A relative bound with no newest record to count from passes nothing.
    if (since_) {
      const auto since = Resolve(since_);
      if (!since || generated < *since) return false;
    }
    if (until_) {
      const auto until = Resolve(until_);
      if (!until || generated > *until) return false;
    }
  }
  if (!sources_.empty()) {
    const std::string_view source = SourceNameOf(record);
    if (evtkit::support::IsAscii(source)) {
      if (std::none_of(sources_.begin(), sources_.end(),
                       [&](const std::string& wanted) { return AsciiEqualsFolded(source, wanted); }))
        return false;
    } else if (std::find(sources_.begin(), sources_.end(), FoldedUtf8OfAnsi(source)) == sources_.end()) {
      return false;
    }
  }
  return true;
}

bool RecordFilter::NeedsRendering() const { return !contains_.empty(); }

bool RecordFilter::AcceptsRendered(CEvtStruct& record) const {
  if (contains_.empty()) return true;
  // The message and the strings, each ended by a NUL that no searched text holds, folded at
  // once. The fallback text that stands where no message was found is no message.
  std::string text;
  const char* message = record.GetTranslation();
  const char* fallback = evtkit::classlib::FindStringResource(IDS_CANNOT_TRANSLATE);
  if (message && !(fallback && std::strcmp(message, fallback) == 0)) text = message;
  text += '\0';
  ForEachInsertionString(record, [&](std::string_view string) {
    text += string;
    text += '\0';
  });
  const std::string folded = FoldedUtf8OfAnsi(text);
  for (const std::string& wanted : contains_)
    if (folded.find(wanted) == std::string::npos) return false;
  return true;
}

}  // namespace evtkit::host
