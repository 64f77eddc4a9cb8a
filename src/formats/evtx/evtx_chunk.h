#pragma once
// One 64 KiB chunk of an EVTX file: its header checked (signature, offsets, checksums) and its
// records found, each checked on its own (signature, size and its copy, binary XML) and mapped
// to the legacy record form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/evtx/evtx_binary_xml.h"
#include "formats/log_file.h"

namespace evtkit::win32::evtx {

// Where a served record lies and what it is called.
struct ChunkRecord {
  std::uint32_t offset = 0;           // in the chunk
  std::uint64_t headerRecordId = 0;   // the record header's identifier: the log's own order
  DWORD recordNumber = 0;             // low 32 bits of the event's EventRecordID
};

// The result of reading a chunk's header and records.
struct ChunkScan {
  bool usable = false;
  std::vector<ChunkRecord> records;
};

// Reads the chunk that starts at fileOffset of the file; chunk holds kChunkSize bytes (a
// truncated chunk padded with zeros, availableSize telling how many came from the file).
// Checksum mismatches and checksums left zero become warnings; records that fail their own
// checks, and a chunk whose structure is unusable, are reported in skipped. Records lying
// beyond the chunk's free space offset (slack space) are not looked at.
EVTKIT_INTERNAL ChunkScan ScanChunk(const std::uint8_t* chunk, std::size_t availableSize, std::uint64_t fileOffset,
                                    std::size_t chunkIndex, const std::string& fileName, BinaryXmlParser& parser,
                                    std::vector<std::string>& warnings, std::vector<SkippedRecord>& skipped);

// The legacy record of the record at offset of the chunk. Throws FormatError when it fails
// its checks.
EVTKIT_INTERNAL DecodedLogRecord DecodeChunkRecord(const std::uint8_t* chunk, BinaryXmlParser& parser,
                                                   std::size_t offset);

// The event document of the record at offset of the chunk, checked as DecodeChunkRecord
// checks it. Throws FormatError.
EVTKIT_INTERNAL Element DecodeChunkEvent(const std::uint8_t* chunk, BinaryXmlParser& parser, std::size_t offset);

}  // namespace evtkit::win32::evtx
