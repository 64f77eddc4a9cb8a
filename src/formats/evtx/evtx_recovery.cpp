#include "formats/evtx/evtx_recovery.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "formats/evtx/evtx_binary_xml.h"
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

// A chain of a template table that loops or runs long is not followed further.
constexpr std::size_t kMaxTemplatesPerChunk = 4096;

struct TemplatePlace {
  std::size_t block;
  std::uint32_t offset;
  bool operator<(const TemplatePlace& other) const {
    return std::tie(block, offset) < std::tie(other.block, other.offset);
  }
};

bool HasChunkSignature(const std::vector<std::uint8_t>& block) {
  return std::equal(std::begin(kChunkSignature), std::end(kChunkSignature), block.begin());
}

// Whether the chunk's header and record checksums are set and match.
bool ChecksumsHold(const std::vector<std::uint8_t>& block) {
  if (!HasChunkSignature(block)) return false;
  const ByteView chunk(block.data(), block.size());
  const std::uint32_t freeSpace = chunk.U32(kChunkFreeSpaceOffset);
  if (freeSpace < kChunkHeaderSize || freeSpace > kChunkSize) return false;
  const std::uint32_t headerChecksum = chunk.U32(kChunkHeaderChecksum);
  const std::uint32_t recordsChecksum = chunk.U32(kChunkRecordsChecksum);
  return headerChecksum != 0 && headerChecksum == ChunkHeaderChecksum(block.data()) && recordsChecksum != 0 &&
         recordsChecksum == Crc32(block.data() + kChunkHeaderSize, freeSpace - kChunkHeaderSize);
}

class Recovery {
 public:
  explicit Recovery(const EvtxRecoveryInput& input) : input_(input) {
    blockCount_ = input.fileSize <= kFileHeaderBlockSize
                      ? 0
                      : static_cast<std::size_t>((input.fileSize - kFileHeaderBlockSize + kChunkSize - 1) / kChunkSize);
    live_ = input.liveRecordOffsets;
    std::sort(live_.begin(), live_.end());
  }

  RecoveryReport Run() {
    std::vector<std::uint8_t> block(kChunkSize);
    for (std::size_t index = 0; index < blockCount_; ++index) {
      const std::size_t available = LoadBlock(index, block);
      if (available == 0) continue;
      IndexTemplates(index, block);
      NoteLiveRecords(index, block, available);
    }
    for (std::size_t index = 0; index < blockCount_; ++index) {
      const std::size_t available = LoadBlock(index, block);
      if (available != 0) ScanBlock(index, block, available);
    }
    return std::move(report_);
  }

 private:
  std::uint64_t BlockOffset(std::size_t index) const { return kFileHeaderBlockSize + std::uint64_t{kChunkSize} * index; }

  // The block's bytes, zeros past the end of the file; how many came from the file.
  std::size_t LoadBlock(std::size_t index, std::vector<std::uint8_t>& block) const {
    std::fill(block.begin(), block.end(), 0);
    const std::uint64_t offset = BlockOffset(index);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, input_.fileSize - offset));
    return input_.read(offset, block.data(), wanted);
  }

  // The template definitions that the chunk's template table leads to, by identifier.
  void IndexTemplates(std::size_t index, const std::vector<std::uint8_t>& block) {
    if (!HasChunkSignature(block)) return;
    const ByteView chunk(block.data(), block.size());
    std::set<std::uint32_t> seen;
    for (std::size_t bucket = 0; bucket < kChunkTemplateBuckets; ++bucket) {
      std::uint32_t offset = chunk.U32(kChunkTemplateTable + 4 * bucket);
      while (offset >= kChunkHeaderSize && chunk.Contains(offset, 24) && seen.size() < kMaxTemplatesPerChunk &&
             seen.insert(offset).second) {
        templatesById_[chunk.U32(offset + 4)].push_back({index, offset});
        offset = chunk.U32(offset);
      }
    }
  }

  // A record's bytes, as the copies of live records are recognised by.
  static std::uint64_t RecordHash(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
  }

  // The live records of the block, by size and hash: a byte-for-byte copy of one elsewhere is
  // that record (Windows starts a new chunk over a copy of the last one's bytes, so that a
  // chunk's unused space often holds the previous chunk's records at the same offsets, where
  // this chunk's names and templates no longer apply to them).
  void NoteLiveRecords(std::size_t index, const std::vector<std::uint8_t>& block, std::size_t available) {
    const std::uint64_t blockOffset = BlockOffset(index);
    const ByteView chunk(block.data(), block.size());
    for (auto it = std::lower_bound(live_.begin(), live_.end(), blockOffset);
         it != live_.end() && *it < blockOffset + available; ++it) {
      const std::size_t offset = static_cast<std::size_t>(*it - blockOffset);
      if (offset + kMinimumRecordSize > available) continue;
      const std::uint32_t size = chunk.U32(offset + 4);
      if (size < kMinimumRecordSize || size > available - offset) continue;
      liveCopies_.insert({size, RecordHash(block.data() + offset, size)});
    }
  }

  // A definition of the template identifier: from the record's own chunk first, then from
  // the other chunks in the order of the file.
  std::shared_ptr<const Element> ResolveTemplate(std::uint32_t templateId, std::size_t ownBlock,
                                                 BinaryXmlParser& ownParser) {
    const auto found = templatesById_.find(templateId);
    if (found == templatesById_.end()) return nullptr;
    std::vector<TemplatePlace> places = found->second;
    std::stable_partition(places.begin(), places.end(), [ownBlock](const TemplatePlace& p) { return p.block == ownBlock; });
    for (const TemplatePlace& place : places) {
      if (place.block == ownBlock) {
        try {
          if (auto definition = ownParser.TemplateDefinitionAt(place.offset)) return definition;
        } catch (const FormatError&) {
        }
        continue;
      }
      if (auto cached = otherTemplates_.find(place); cached != otherTemplates_.end()) {
        if (cached->second) return cached->second;
        continue;
      }
      std::shared_ptr<const Element> definition;
      try {
        definition = OtherChunkParser(place.block).TemplateDefinitionAt(place.offset);
      } catch (const FormatError&) {
      }
      otherTemplates_[place] = definition;
      if (definition) return definition;
    }
    return nullptr;
  }

  // A parser of another chunk, for its template definitions; the last one is kept.
  BinaryXmlParser& OtherChunkParser(std::size_t index) {
    if (!otherParser_ || otherBlockIndex_ != index) {
      otherBlock_.resize(kChunkSize);
      LoadBlock(index, otherBlock_);
      otherParser_ = std::make_unique<BinaryXmlParser>(ByteView(otherBlock_.data(), otherBlock_.size()));
      otherBlockIndex_ = index;
    }
    return *otherParser_;
  }

  bool IsLive(std::uint64_t fileOffset) const { return std::binary_search(live_.begin(), live_.end(), fileOffset); }

  void ScanBlock(std::size_t index, const std::vector<std::uint8_t>& block, std::size_t available) {
    const ByteView chunk(block.data(), block.size());
    const bool chunkLike = HasChunkSignature(block);
    const bool checksumsHeld = ChecksumsHold(block);
    const std::uint64_t blockOffset = BlockOffset(index);
    const std::string where = (chunkLike ? "chunk " : "block ") + std::to_string(index) + " at offset " + Hex(blockOffset);
    BinaryXmlParser parser(chunk);
    parser.ReadForRecovery(
        [this, index, &parser](std::uint32_t templateId) { return ResolveTemplate(templateId, index, parser); });
    std::size_t offset = chunkLike ? kChunkHeaderSize : 0;
    while (offset + kMinimumRecordSize <= available) {
      const std::uint32_t size = chunk.U32(offset + 4);
      const bool framed = chunk.U32(offset) == kRecordSignature && size >= kMinimumRecordSize &&
                          size <= available - offset && chunk.U32(offset + size - 4) == size;
      if (!framed) {
        offset += 8;
        continue;
      }
      const std::size_t next = offset + ((size + 7) & ~std::uint32_t{7});
      if (IsLive(blockOffset + offset) || liveCopies_.count({size, RecordHash(block.data() + offset, size)}) != 0) {
        offset = next;
        continue;
      }
      try {
        const Element event = parser.ParseDocument(offset + kRecordHeaderSize, offset + size - 4);
        RecoveredRecord recovered;
        recovered.record = MapEventToLogRecord(event, chunk.U64(offset + 8), chunk.U64(offset + 16));
        if (!input_.equalsLive || !input_.equalsLive(recovered.record)) {
          recovered.provenance = Provenance::kSlack;
          recovered.file = input_.fileName;
          recovered.offset = blockOffset + offset;
          recovered.checksumsHeld = checksumsHeld;
          report_.records.push_back(std::move(recovered));
        }
        offset = next;
      } catch (const FormatError& error) {
        report_.fragments.push_back({input_.fileName, blockOffset + offset,
                                     where + ": record " + std::to_string(chunk.U64(offset + 8)) + " outside the live records: " +
                                         error.what()});
        offset += 8;
      }
    }
  }

  const EvtxRecoveryInput& input_;
  std::size_t blockCount_ = 0;
  std::vector<std::uint64_t> live_;
  std::set<std::pair<std::uint32_t, std::uint64_t>> liveCopies_;  // size and hash of each live record
  std::map<std::uint32_t, std::vector<TemplatePlace>> templatesById_;
  std::map<TemplatePlace, std::shared_ptr<const Element>> otherTemplates_;
  std::vector<std::uint8_t> otherBlock_;
  std::unique_ptr<BinaryXmlParser> otherParser_;
  std::size_t otherBlockIndex_ = 0;
  RecoveryReport report_;
};

}  // namespace

RecoveryReport RecoverEvtxRecords(const EvtxRecoveryInput& input) { return Recovery(input).Run(); }

bool SameLogRecord(const DecodedLogRecord& a, const DecodedLogRecord& b) {
  return a.recordNumber == b.recordNumber && a.timeGenerated == b.timeGenerated && a.timeWritten == b.timeWritten &&
         a.eventId == b.eventId && a.eventType == b.eventType && a.eventCategory == b.eventCategory &&
         a.reservedFlags == b.reservedFlags && a.closingRecordNumber == b.closingRecordNumber &&
         a.sourceName == b.sourceName && a.computerName == b.computerName && a.sid == b.sid && a.strings == b.strings &&
         a.data == b.data;
}

}  // namespace evtkit::win32::evtx
