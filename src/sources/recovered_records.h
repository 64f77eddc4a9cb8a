#pragma once
// Records outside a log's live records, for a host: those found in the unused space of a log's
// file (slack) and those found by a scan of any file (carved), each as a record copy with where
// it was found. Reading a log as CEvtSrc does serves the live records only, as Windows serves
// them; these are asked for apart.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/evt_struct.h"
#include "support/export.h"

namespace evtkit::sources {

struct RecoveredEventRecord {
  std::unique_ptr<CEvtStruct> record;  // the record copy, rendered on the local machine when asked
  std::string provenance;              // "slack" or "carved"
  std::string file;                    // the file it was found in
  std::uint64_t offset = 0;            // where its first byte lies in that file
  std::vector<std::uint64_t> otherOffsets;  // where else the same record was found
  int checksumsHeld = -1;              // .evtx: 1 its chunk's checksums held, 0 they did not; -1 .evt
};

struct RecoveredEventRecords {
  std::vector<RecoveredEventRecord> records;  // in the order of their offsets
  // What looked like a record and failed its checks: "FILE: offset N: why".
  std::vector<std::string> fragments;
};

// The records in the file of a log (of a server; empty: the local machine) outside its live
// records. False, with the Windows error code and why in `problem`, when the log cannot be opened.
EVTKIT_API bool ReadRecoveredRecords(const std::string& server, const std::string& log, RecoveredEventRecords& out,
                                     std::uint32_t& error, std::string& problem);

// The records of event logs found at any offset of a file (an image of unallocated space, a page
// file, a log with its header destroyed), each once with every place. False, with why in
// `problem`, when the file cannot be read; when it could not be read to its end (it shrank
// while it was scanned), `out` holds what was found before and `problem` names the offset.
EVTKIT_API bool CarveRecords(const std::string& path, RecoveredEventRecords& out, std::string& problem);

}  // namespace evtkit::sources
