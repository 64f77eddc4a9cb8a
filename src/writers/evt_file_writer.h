#pragma once
// Writer of NT event log files (.evt): records laid out as the event-log service lays them
// out, in a clean file, or, to reproduce what copies of real logs look like, in a ring that
// has wrapped around the end of the file or with the stale header of a log still open.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/log_file.h"

namespace evtkit::win32 {

struct EvtFileLayout {
  // Size of the file; 0 makes it exactly as large as the header, the records and the
  // end-of-file record need.
  std::uint32_t fileSize = 0;
  // Where the oldest record begins (0x30 is right after the header). Records that do not fit
  // before the end of the file continue after the header, split where the end falls.
  std::uint32_t startOffset = 0x30;
  // false: a record that does not fit before the end of the file is not split; the rest of
  // the file is filled with the word 0x00000027 and the record starts after the header.
  bool splitAtEnd = true;
  // A dirty file: header flag 1, and the header's offsets and record numbers describe the log
  // before its newest `staleRecords` records were written.
  bool dirty = false;
  std::uint32_t staleRecords = 1;
};

// A log as the service leaves it after writing records one after the other into a ring of a
// fixed size: when the next record and the end-of-file record do not fit in the free space, the
// oldest records are dropped until they do, and a dropped record's bytes stay in the file
// until newer ones are written over them.
struct EvtRingLayout {
  std::uint32_t fileSize = 0;
  // When the ring is full, it frees this many bytes more than the next record needs, dropping
  // whole records: the free space then holds dropped records whole, besides the remains of
  // the one partly written over.
  std::uint32_t dropAhead = 0;
  // A dirty file: header flag 1, and the header's offsets and record numbers describe the ring
  // before its newest `staleRecords` records were written.
  bool dirty = false;
  std::uint32_t staleRecords = 1;
};

// Where one record was written, and what became of it.
struct EvtWrittenRecord {
  std::size_t index = 0;  // in the records given to the writer
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  bool live = false;    // still one of the log's records
  bool intact = false;  // none of its bytes written over since
};

// A written file and where its parts lie.
struct EvtImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> recordOffsets;  // oldest first
  std::uint32_t eofOffset = 0;
  // BuildEvtRing: every record written, in the order written.
  std::vector<EvtWrittenRecord> written;
};

// One record as the file holds it: the fixed part, the names, the SID aligned to 4 bytes,
// the strings, the data, padding to 4 bytes and the closing length.
std::vector<std::uint8_t> EncodeEvtRecord(const DecodedLogRecord& record);

// The records, oldest first, with their own record numbers. Throws std::invalid_argument when
// the layout cannot hold them.
EvtImage BuildEvtFile(const std::vector<DecodedLogRecord>& records, const EvtFileLayout& layout = {});
// The records, oldest first, written in turn into a ring (see EvtRingLayout). Throws
// std::invalid_argument when a record and the end-of-file record do not fit in the ring.
EvtImage BuildEvtRing(const std::vector<DecodedLogRecord>& records, const EvtRingLayout& layout);
// Writes an image to a file; throws std::runtime_error naming the file when that fails.
void WriteEvtFile(const std::filesystem::path& path, const EvtImage& image);

}  // namespace evtkit::win32
