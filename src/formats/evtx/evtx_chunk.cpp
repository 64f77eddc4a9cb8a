#include "formats/evtx/evtx_chunk.h"

#include <algorithm>
#include <cstdio>

#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_format.h"

namespace evtkit::win32::evtx {
namespace {

std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// The record framing at offset, checked within [offset, limit): empty when sound, else why not.
std::string FramingFault(const ByteView& chunk, std::size_t offset, std::size_t limit) {
  if (limit - offset < kMinimumRecordSize) return "a record header runs past the chunk's used space";
  if (chunk.U32(offset) != kRecordSignature) return "no record signature";
  const std::uint32_t size = chunk.U32(offset + 4);
  if (size < kMinimumRecordSize) return "record size " + Hex(size) + " is too small";
  if (size > limit - offset) return "record size " + Hex(size) + " runs past the chunk's used space";
  const std::uint32_t copy = chunk.U32(offset + size - 4);
  if (copy != size) return "record size " + Hex(size) + " differs from its copy " + Hex(copy);
  return {};
}

bool AllZero(const std::uint8_t* begin, const std::uint8_t* end) {
  return std::all_of(begin, end, [](std::uint8_t byte) { return byte == 0; });
}

// The event document of the record at offset of the chunk, its framing checked; when checkOnly,
// only what CheckDocument keeps of it.
Element ParseChunkRecord(const ByteView& chunk, BinaryXmlParser& parser, std::size_t offset, bool checkOnly) {
  if (offset >= kChunkSize) throw FormatError(offset, "the record lies outside its chunk");
  if (std::string fault = FramingFault(chunk, offset, kChunkSize); !fault.empty()) throw FormatError(offset, fault);
  const std::uint32_t size = chunk.U32(offset + 4);
  const std::size_t begin = offset + kRecordHeaderSize;
  const std::size_t end = offset + size - 4;
  return checkOnly ? parser.CheckDocument(begin, end) : parser.ParseDocument(begin, end);
}

// The record number of the record at offset, checked as DecodeChunkRecord checks it.
DWORD CheckChunkRecord(const std::uint8_t* chunkBytes, BinaryXmlParser& parser, std::size_t offset) {
  const ByteView chunk(chunkBytes, kChunkSize);
  const Element event = ParseChunkRecord(chunk, parser, offset, true);
  return RecordNumberOfEvent(event, chunk.U64(offset + 8));
}

}  // namespace

DecodedLogRecord DecodeChunkRecord(const std::uint8_t* chunkBytes, BinaryXmlParser& parser, std::size_t offset) {
  const ByteView chunk(chunkBytes, kChunkSize);
  const Element event = ParseChunkRecord(chunk, parser, offset, false);
  return MapEventToLogRecord(event, chunk.U64(offset + 8), chunk.U64(offset + 16));
}

Element DecodeChunkEvent(const std::uint8_t* chunkBytes, BinaryXmlParser& parser, std::size_t offset) {
  return ParseChunkRecord(ByteView(chunkBytes, kChunkSize), parser, offset, false);
}

ChunkScan ScanChunk(const std::uint8_t* chunkBytes, std::size_t availableSize, std::uint64_t fileOffset,
                    std::size_t chunkIndex, const std::string& fileName, BinaryXmlParser& parser,
                    std::vector<std::string>& warnings, std::vector<SkippedRecord>& skipped) {
  const ByteView chunk(chunkBytes, kChunkSize);
  const std::string where = fileName + ": chunk " + std::to_string(chunkIndex) + " at offset " + Hex(fileOffset);
  ChunkScan scan;
  if (!chunk.Matches(0, kChunkSignature, sizeof kChunkSignature)) {
    skipped.push_back({fileName, fileOffset, "chunk " + std::to_string(chunkIndex) +
                                                 " has no ElfChnk signature; its records are not served"});
    return scan;
  }
  if (availableSize < kChunkSize) {
    warnings.push_back(where + ": the file ends " + std::to_string(kChunkSize - availableSize) +
                       " bytes before the chunk does");
  }
  const std::uint32_t freeSpace = chunk.U32(kChunkFreeSpaceOffset);
  if (freeSpace < kChunkHeaderSize || freeSpace > kChunkSize) {
    skipped.push_back({fileName, fileOffset, "chunk " + std::to_string(chunkIndex) + ": free space offset " +
                                                 Hex(freeSpace) + " lies outside the chunk; its records are not served"});
    return scan;
  }
  const std::uint32_t storedHeaderChecksum = chunk.U32(kChunkHeaderChecksum);
  const std::uint32_t headerChecksum = ChunkHeaderChecksum(chunkBytes);
  if (storedHeaderChecksum == 0) {
    warnings.push_back(where + ": header checksum left zero");
  } else if (storedHeaderChecksum != headerChecksum) {
    warnings.push_back(where + ": header checksum " + Hex(storedHeaderChecksum) + " does not match " + Hex(headerChecksum));
  }
  const std::uint32_t storedRecordsChecksum = chunk.U32(kChunkRecordsChecksum);
  const std::uint32_t recordsChecksum = Crc32(chunkBytes + kChunkHeaderSize, freeSpace - kChunkHeaderSize);
  if (storedRecordsChecksum == 0) {
    warnings.push_back(where + ": record data checksum left zero");
  } else if (storedRecordsChecksum != recordsChecksum) {
    warnings.push_back(where + ": record data checksum " + Hex(storedRecordsChecksum) + " does not match " +
                       Hex(recordsChecksum));
  }
  scan.usable = true;

  const std::uint64_t firstRecordId = chunk.U64(kChunkFirstRecordId);
  const std::uint64_t lastRecordId = chunk.U64(kChunkLastRecordId);
  bool resynchronised = false;  // true once a damaged record made us search for the next one
  std::size_t offset = kChunkHeaderSize;
  while (offset < freeSpace) {
    // Some writers set the free space offset to the chunk's end and fill the rest with zeros.
    if (AllZero(chunkBytes + offset, chunkBytes + freeSpace)) break;
    if (std::string fault = FramingFault(chunk, offset, freeSpace); !fault.empty()) {
      skipped.push_back({fileName, fileOffset + offset, "chunk " + std::to_string(chunkIndex) + ": " + fault});
      // Look for the next sound record in the chunk's used space.
      std::size_t next = (offset + 8) & ~std::size_t{7};
      while (next < freeSpace && !FramingFault(chunk, next, freeSpace).empty()) next += 8;
      offset = next;
      resynchronised = true;
      continue;
    }
    const std::uint32_t size = chunk.U32(offset + 4);
    const std::uint64_t recordId = chunk.U64(offset + 8);
    if (resynchronised && (recordId < firstRecordId || recordId > lastRecordId)) {
      // Found by searching, and not one of the chunk's records: left-over data, not served.
      offset += size;
      continue;
    }
    try {
      const DWORD recordNumber = CheckChunkRecord(chunkBytes, parser, offset);
      scan.records.push_back({static_cast<std::uint32_t>(offset), chunk.U64(offset + 8), recordNumber});
    } catch (const FormatError& error) {
      skipped.push_back({fileName, fileOffset + offset,
                         "chunk " + std::to_string(chunkIndex) + ": record " + std::to_string(chunk.U64(offset + 8)) +
                             ": " + error.what()});
    }
    offset += size;
  }
  return scan;
}

}  // namespace evtkit::win32::evtx
