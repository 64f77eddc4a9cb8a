#pragma once
// The records of an EVTX file outside its live ones: left in each chunk's unused space after its
// last live record (and among damaged records of its used space), in chunks that the log no
// longer serves (past a clean header's chunk count, a damaged chunk header), and in the file's
// space after its last chunk. Each is found by its framing (the record signature, a size and
// its copy), decoded as a live record is, and kept only when its binary XML holds an event.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/log_file.h"
#include "formats/recovered_record.h"
#include "support/export.h"

namespace evtkit::win32::evtx {

struct EvtxRecoveryInput {
  std::string fileName;
  std::uint64_t fileSize = 0;
  // Reads up to size bytes at offset of the file; how many it read.
  std::function<std::size_t(std::uint64_t offset, std::uint8_t* buffer, std::size_t size)> read;
  // Where the live records begin in the file: they are passed over.
  std::vector<std::uint64_t> liveRecordOffsets;
  // Whether a recovered record equals a live one (then it is left out).
  std::function<bool(const DecodedLogRecord&)> equalsLive;
};

// Reads the file twice, one chunk at a time: first the template tables of every chunk, then
// each 64 KiB block after the file header, in steps of eight bytes. A recovered record whose
// template definition was overwritten takes a definition of the same template identifier from
// its own chunk's template table, else from another chunk's. Records in the order of their
// offsets; fragments (a sound framing whose binary XML fails) with the reason.
EVTKIT_INTERNAL RecoveryReport RecoverEvtxRecords(const EvtxRecoveryInput& input);

// Same record number, times and content (event, type, category, source, computer, SID,
// strings, data).
EVTKIT_INTERNAL bool SameLogRecord(const DecodedLogRecord& a, const DecodedLogRecord& b);

}  // namespace evtkit::win32::evtx
