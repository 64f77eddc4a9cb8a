#pragma once
// Choosing records: the options --event-id, --source, --level/--type, --since/--until,
// --record and --contains, combined with AND. The read loop asks the fixed record first, before
// anything is rendered, and the rendered record only when a filter needs its text.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/evt_struct.h"
#include "win32/win32_types.h"

namespace evtkit::host {

// The options as the command line gave them.
struct FilterOptions {
  std::vector<std::string> eventIds;
  std::vector<std::string> sources;
  std::vector<std::string> levels;
  std::string since;
  std::string until;
  std::string now;
  std::string records;
  std::vector<std::string> contains;
};

void AddFilterOptions(CLI::App& command, FilterOptions& options);

class RecordFilter {
 public:
  // False, with the reason in `problem` (naming the option), when an option cannot be read.
  bool Configure(const FilterOptions& options, std::string& problem);

  // Whether a relative --since/--until needs the newest record's time of the logs read,
  // which the read loop then passes to SetNewestTime before the first record.
  bool NeedsNewestTime() const;
  void SetNewestTime(std::uint32_t secondsSince1970);

  // The fixed part of the record (event id, source, type, times, number) passes.
  bool AcceptsFixed(const EVENTLOGRECORD& record) const;
  // Whether AcceptsRendered has anything to check (the message text is needed).
  bool NeedsRendering() const;
  bool AcceptsRendered(CEvtStruct& record) const;
};

}  // namespace evtkit::host
