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

// A written file and where its parts lie.
struct EvtImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> recordOffsets;  // oldest first
  std::uint32_t eofOffset = 0;
};

// One record as the file holds it: the fixed part, the names, the SID aligned to 4 bytes,
// the strings, the data, padding to 4 bytes and the closing length.
std::vector<std::uint8_t> EncodeEvtRecord(const DecodedLogRecord& record);

// The records, oldest first, with their own record numbers. Throws std::invalid_argument when
// the layout cannot hold them.
EvtImage BuildEvtFile(const std::vector<DecodedLogRecord>& records, const EvtFileLayout& layout = {});
// Writes an image to a file; throws std::runtime_error naming the file when that fails.
void WriteEvtFile(const std::filesystem::path& path, const EvtImage& image);

}  // namespace evtkit::win32
