#pragma once
// Carving: the records of event logs found in any bytes (an image of unallocated space, a disk
// or memory image, a page file, a log whose header is gone) by their signatures, at any byte
// offset: .evt records, .evtx chunks and .evtx records. Each record found is checked and
// decoded as the log readers check and decode a live one, and given with where it was found
// (provenance kCarved). What looked like a record and failed its checks is a fragment.
//
// The bytes are read twice, front to back: the first pass finds the signatures and keeps, per
// record found, its place, its size and a hash of its bytes, and per template definition its
// identity; the second decodes. Memory grows with the number of records found, not with the
// bytes' size. FORMAT.md says what is looked for and what is checked.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formats/recovered_record.h"
#include "support/export.h"
#include "support/random_access_file.h"

namespace evtkit::win32::carve {

struct CarveOptions {
  std::string fileLabel;  // names the bytes in records and fragments (RecoveredRecord::file)
  // Told every few megabytes how far the scan has come, of `total` (both passes).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Told of each stretch of the bytes that the scan is done with for now: a mapped file's pages
  // may be given back (the scan may read them again later).
  std::function<void(std::uint64_t offset, std::uint64_t length)> release;
  // The first pass's stride (0: 8 MiB). A file is read in windows of this much and the largest
  // record after it, so that memory is bounded by the window; smaller windows find the same.
  std::size_t blockSize = 0;
};

// What a scan found besides its records.
struct CarveCounts {
  std::size_t evtRecords = 0;       // places of .evt records that passed their checks
  std::size_t evtxRecords = 0;      // places of .evtx records that decoded
  std::size_t evtxChunks = 0;       // chunk headers found
  std::size_t borrowedTemplates = 0;  // records decoded with a template from another chunk
};

struct CarveResult {
  RecoveryReport report;  // records in the order of their offsets, each once; fragments in order
  CarveCounts counts;
  // When the file could not be read to its end (it shrank while it was scanned, or a read
  // failed): what happened, naming the file and the offset. The scan stopped there; what it
  // found before is kept.
  std::string readError;
  std::uint64_t readErrorOffset = 0;
};

// Carves the bytes. Never reads outside them; allocates with what it finds.
EVTKIT_INTERNAL CarveResult CarveBytes(std::span<const std::uint8_t> bytes, const CarveOptions& options = {});
// Carves a file read through `file` in windows (never mapped): the same records and fragments
// as CarveBytes of its bytes. A file that shrinks during the scan ends it with readError.
EVTKIT_INTERNAL CarveResult CarveFile(const RandomAccessFile& file, const CarveOptions& options = {});

// The offsets at which two consecutive bytes are "Lf", "**" or "El" (where the signatures
// `LfLe` of a .evt record, `**\0\0` of an .evtx record and `ElfChnk\0` of a chunk begin), in
// [begin, end - 1), in order: the scan's inner loop (SSE2 where the target has it), and its
// scalar reference.
EVTKIT_INTERNAL void FindSignatureStarts(const std::uint8_t* bytes, std::size_t begin, std::size_t end,
                                         std::vector<std::size_t>& out);
EVTKIT_INTERNAL void FindSignatureStartsScalar(const std::uint8_t* bytes, std::size_t begin, std::size_t end,
                                               std::vector<std::size_t>& out);

}  // namespace evtkit::win32::carve
