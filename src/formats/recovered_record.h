#pragma once
// Records found outside a log's live records: in the unused space of its file (slack) or by a
// scan of any file (carved), each with where it was found. A recovered record is decoded as a
// live one and passes the same checks; what looked like a record and did not pass is a
// fragment, reported (SkippedRecord) and not served.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/log_file.h"

namespace evtkit::win32 {

enum class Provenance {
  kLive,    // a record that the log serves
  kSlack,   // inside a log's file, outside its live records
  kCarved,  // found by a scan of a file, whatever the file
};

// "live", "slack", "carved": the words the outputs use.
inline const char* ProvenanceName(Provenance provenance) {
  switch (provenance) {
    case Provenance::kLive: return "live";
    case Provenance::kSlack: return "slack";
    case Provenance::kCarved: return "carved";
  }
  return "live";
}

struct RecoveredRecord {
  DecodedLogRecord record;
  Provenance provenance = Provenance::kSlack;
  std::string file;          // the file it was found in
  std::uint64_t offset = 0;  // where its first byte lies in that file
  // .evtx: whether the checksums of the chunk it lies in held; nullopt for .evt.
  std::optional<bool> checksumsHeld;
  // Where else the same record was found (a carve lists each place once, the record once).
  std::vector<std::uint64_t> otherOffsets;
};

struct RecoveryReport {
  std::vector<RecoveredRecord> records;  // in the order of their offsets
  std::vector<SkippedRecord> fragments;  // what looked like a record and failed its checks
};

}  // namespace evtkit::win32
