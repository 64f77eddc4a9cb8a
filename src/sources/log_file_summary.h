#pragma once
// What a log file holds, as `evtkit logs` lists it: its format (told by its content), its
// records' count, numbers and times, its size, and the state its header and its reader found.
#include <cstdint>
#include <filesystem>
#include <string>

#include "machine/machine.h"
#include "win32/win32_types.h"

namespace evtkit::sources {

struct LogFileSummary {
  std::string format;  // "evt", "evtx"; empty when the content is of no known format
  std::uint64_t size = 0;
  std::size_t records = 0;  // the records that can be read
  DWORD oldestRecord = 0, newestRecord = 0;  // numbers of the first and last of them (records > 0)
  std::uint32_t oldestTime = 0, newestTime = 0;  // their times generated
  bool dirty = false;    // the header says the log was open for writing when the file was copied
  bool wrapped = false;  // the records wrap around the end of the file (.evt flag; .evtx: the oldest
                         // chunk follows the newest)
  bool full = false;     // the header says the log was full
  bool damaged = false;  // records or chunks were skipped, or the file cannot be read as a log
  std::size_t skipped = 0;  // records and chunks skipped as damaged
  std::string error;        // why the file cannot be read as a log; empty when it can
};

// Opens the file with the reader its content calls for and sums it up.
LogFileSummary SummariseLogFile(const std::filesystem::path& file);
// The same for a file of a machine's files (a path of machine.Files()), opened through them.
LogFileSummary SummariseLogFile(const win32::Machine& machine, const std::string& inFiles);

}  // namespace evtkit::sources
