#pragma once
// Choosing records: the options --event-id, --source, --level/--type, --since/--until,
// --record and --contains, combined with AND. The read loop asks the fixed record first, before
// anything is rendered, and the rendered record only when a filter needs its text.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/evt_struct.h"
#include "win32/win32_types.h"

namespace evtkit::host {

// The options as the command line gave them.
struct FilterOptions {
  std::vector<std::string> eventIds;
  std::vector<std::string> sources;
  std::vector<std::string> levels;  // --level
  std::vector<std::string> types;   // --type, the same names
  std::string since;
  std::string until;
  std::string now;
  std::string records;
  std::vector<std::string> contains;
};

void AddFilterOptions(CLI::App& command, FilterOptions& options);

// Record numbers from `first` to `last`, both included.
struct RecordRange {
  DWORD first = 0;
  DWORD last = 0xFFFFFFFF;
};

class RecordFilter {
 public:
  // False, with the reason in `problem` (naming the option and its value), when an option
  // cannot be read.
  bool Configure(const FilterOptions& options, std::string& problem);

  // Whether a relative --since/--until needs the newest record's time of the logs read,
  // which the read loop then passes to SetNewestTime before the first record. Given for
  // several logs, the newest of the times counts.
  bool NeedsNewestTime() const;
  void SetNewestTime(std::uint32_t secondsSince1970);

  // The record numbers --record asks for, so that a reader can seek to the first and stop
  // after the last; nullopt without --record.
  std::optional<RecordRange> WantedRecords() const;

  // The fixed part of the record (event id, source, type, times, number) passes. `record`
  // heads a record of record.Length bytes (the source name is read inside them).
  bool AcceptsFixed(const EVENTLOGRECORD& record) const;
  // Whether AcceptsRendered has anything to check (the message text is needed).
  bool NeedsRendering() const;
  bool AcceptsRendered(CEvtStruct& record) const;

 private:
  struct TimeBound {
    bool relative = false;
    std::int64_t seconds = 0;  // since 1970, or back from the newest record
  };
  std::optional<std::int64_t> Resolve(const std::optional<TimeBound>& bound) const;

  std::vector<bool> eventCodes_;  // by the low 16 bits; empty: any
  std::vector<std::string> sources_;  // case-folded UTF-8
  std::vector<WORD> eventTypes_;  // empty: any
  std::optional<TimeBound> since_;
  std::optional<TimeBound> until_;
  std::optional<std::int64_t> now_;  // --now, or the newest record's time once set
  bool nowGiven_ = false;
  std::optional<RecordRange> records_;
  std::vector<std::string> contains_;  // case-folded UTF-8
};

// The option's values read on their own (for the filter and its tests). Each returns false,
// with the reason in `why`, for a value it cannot read.

// "4624", "4624,4625", "4624-4634", or lists of these; codes 0 to 65535.
bool ParseEventCodes(std::string_view text, std::vector<bool>& codes, std::string& why);
// A level or type name; the event types of the record form it selects.
bool ParseEventTypes(std::string_view text, std::vector<WORD>& types, std::string& why);
// ISO 8601: "2024-01-05", "2024-01-05T10:00", "2024-01-05T10:00:00.5Z", "... 10:00:00+02:00"
// (a time without an offset is UTC). Seconds since 1970; a date alone is its midnight, or with
// `endOfDay` the day's last second.
bool ParseIsoTime(std::string_view text, bool endOfDay, std::int64_t& seconds, std::string& why);
// "90s", "30m", "2h", "7d", "1w": a span in seconds.
bool ParseRelativeSpan(std::string_view text, std::int64_t& seconds);
// "FROM-TO", "FROM-", "-TO" or a single number.
bool ParseRecordRange(std::string_view text, RecordRange& range, std::string& why);

}  // namespace evtkit::host
