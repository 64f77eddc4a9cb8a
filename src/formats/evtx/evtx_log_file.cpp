#include "formats/evtx/evtx_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_chunk.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_recovery.h"
#include "formats/recovered_record.h"
#include "support/host_file.h"

namespace evtkit::win32 {
namespace {

using namespace evtx;

std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A served record: which chunk (its place in chunks_), where in it, and its number.
struct RecordEntry {
  DWORD recordNumber;
  std::uint32_t chunk;
  std::uint16_t recordOffset;  // a record lies inside its 64 KiB chunk
};

// A chunk of the file as its header describes it, and what reading it found.
struct ChunkPlace {
  std::uint64_t offset = 0;
  std::size_t index = 0;  // the chunk's index in the file
  // Its header has the signature, a free space offset inside the chunk and records before it:
  // the only chunks that can serve records, found by their identifiers' range.
  bool holdsRecords = false;
  std::uint64_t firstRecordId = 0;
  std::uint64_t lastRecordId = 0;
  bool scanned = false;
  std::vector<std::string> warnings;
  std::vector<SkippedRecord> skipped;
};

// An EVTX file indexed from its chunk headers at opening. When the record-holding chunks'
// identifier ranges do not overlap (as a log's chunks do, also once it has wrapped), the
// records are served chunk by chunk in the order of those ranges, each chunk read and checked
// when the first of its records is asked for: the same records in the same order as reading
// every chunk first and sorting all records by identifier. A file whose ranges overlap, or a
// chunk that turns out to hold a record outside its header's range, is read whole and sorted.
class EvtxLogFile final : public LogFile {
 public:
  EvtxLogFile(std::unique_ptr<RandomAccessFile> file, std::uint64_t fileSize)
      : file_(std::move(file)), name_(file_->DisplayName()), fileSize_(fileSize) {}
  EvtxLogFile(const EvtxLogFile&) = delete;
  EvtxLogFile& operator=(const EvtxLogFile&) = delete;

  // Reads the header and every chunk's header; false (with the reason) when the file is no
  // EVTX file.
  bool Load(std::string& message) {
    std::vector<std::uint8_t> header(kFileHeaderBlockSize, 0);
    const std::size_t headerBytes = ReadAt(0, header.data(), header.size());
    const ByteView view(header.data(), header.size());
    if (headerBytes < kFileHeaderSize || !view.Matches(0, kFileSignature, sizeof kFileSignature)) {
      message = name_ + ": not an EVTX file (no ElfFile signature at offset 0)";
      return false;
    }
    const std::uint32_t storedChecksum = view.U32(kFileChecksum);
    const std::uint32_t checksum = Crc32(header.data(), kFileHeaderChecksummedSize);
    if (storedChecksum == 0) {
      headerWarnings_.push_back(name_ + ": file header checksum left zero");
    } else if (storedChecksum != checksum) {
      headerWarnings_.push_back(name_ + ": file header checksum " + Hex(storedChecksum) + " does not match " +
                                Hex(checksum));
    }
    header_.flags = view.U32(kFileFlags);
    header_.firstChunkNumber = view.U64(kFileFirstChunkNumber);
    header_.lastChunkNumber = view.U64(kFileLastChunkNumber);
    if (view.U16(kFileMajorVersion) != 3) {
      headerWarnings_.push_back(name_ + ": unknown format version " + std::to_string(view.U16(kFileMajorVersion)) +
                                "." + std::to_string(view.U16(kFileMinorVersion)));
    }
    if (view.U16(kFileHeaderBlockSizeField) != kFileHeaderBlockSize) {
      headerWarnings_.push_back(name_ + ": header block size " +
                                std::to_string(view.U16(kFileHeaderBlockSizeField)) + " read as 4096");
    }

    // Every chunk that the file holds is read, also beyond the header's chunk count, which a
    // log left dirty may not have brought up to date; blocks past that count without a chunk
    // signature are unused file space. A clean header's count holds: chunks past it are left
    // over (a cleared log leaves its old chunks behind), their records recovered, not served.
    const std::size_t headerChunkCount = view.U16(kFileChunkCount);
    const bool countHolds = (header_.flags & kFileFlagDirty) == 0;
    std::uint8_t chunkHeader[kChunkHeaderSize];
    std::size_t chunkIndex = 0;
    for (std::uint64_t offset = kFileHeaderBlockSize; offset < fileSize_; offset += kChunkSize, ++chunkIndex) {
      std::fill(std::begin(chunkHeader), std::end(chunkHeader), 0);
      if (ReadAt(offset, chunkHeader, sizeof chunkHeader) == 0) break;
      const ByteView chunk(chunkHeader, sizeof chunkHeader);
      const bool hasSignature = chunk.Matches(0, kChunkSignature, sizeof kChunkSignature);
      if (chunkIndex >= headerChunkCount && (!hasSignature || countHolds)) continue;
      ChunkPlace place;
      place.offset = offset;
      place.index = chunkIndex;
      const std::uint32_t freeSpace = chunk.U32(kChunkFreeSpaceOffset);
      place.holdsRecords = hasSignature && freeSpace > kChunkHeaderSize && freeSpace <= kChunkSize;
      place.firstRecordId = chunk.U64(kChunkFirstRecordId);
      place.lastRecordId = chunk.U64(kChunkLastRecordId);
      chunks_.push_back(std::move(place));
    }

    for (std::uint32_t i = 0; i < chunks_.size(); ++i)
      if (chunks_[i].holdsRecords) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return chunks_[a].firstRecordId < chunks_[b].firstRecordId;
    });
    bool rangesApart = true;
    for (std::size_t i = 0; i < order_.size() && rangesApart; ++i) {
      const ChunkPlace& chunk = chunks_[order_[i]];
      rangesApart = chunk.firstRecordId <= chunk.lastRecordId &&
                    (i + 1 == order_.size() || chunk.lastRecordId < chunks_[order_[i + 1]].firstRecordId);
    }
    if (!rangesApart) {
      ReadWhole();
    } else if (!order_.empty()) {
      // The oldest chunk is read at once: its first record is the log's oldest.
      ScanNextInOrder();
    }
    return true;
  }

  std::size_t RecordCount() const override {
    while (nextInOrder_ < order_.size()) ScanNextInOrder();
    return entries_.size();
  }

  bool HasRecordAt(std::size_t index) const override {
    while (index >= entries_.size() && nextInOrder_ < order_.size()) ScanNextInOrder();
    return index < entries_.size();
  }

  DecodedLogRecord Record(std::size_t index) const override {
    if (!HasRecordAt(index)) throw std::out_of_range(name_ + ": no record at index " + std::to_string(index));
    const LogRecordEvent event = RecordEvent(index);
    if (event.document) {
      try {
        return MapEventToLogRecord(*event.document, event.headerRecordId, event.writtenTime);
      } catch (const FormatError& error) {
        Warn(name_ + ": record at offset " + Hex(chunks_[entries_[index].chunk].offset + entries_[index].recordOffset) +
             " changed since the log was opened: " + error.what());
      }
    }
    // The file changed under the open log: the record keeps its number and loses its content.
    DecodedLogRecord record;
    record.recordNumber = entries_[index].recordNumber;
    return record;
  }

  LogRecordEvent RecordEvent(std::size_t index) const override {
    if (!HasRecordAt(index)) throw std::out_of_range(name_ + ": no record at index " + std::to_string(index));
    KeptEvent& kept = keptEvents_[index % kKeptEvents];
    if (kept.index == index) return kept.event;
    const RecordEntry& entry = entries_[index];
    CachedChunk& cached = ChunkOf(entry);
    LogRecordEvent event;
    // The record header: its identifier at +8, its time written at +16 (inside the chunk, as
    // the scan that listed the record checked).
    event.headerRecordId = ByteView(cached.bytes.data(), cached.bytes.size()).U64(entry.recordOffset + 8u);
    try {
      event.document =
          std::make_shared<const Element>(DecodeChunkEvent(cached.bytes.data(), *cached.parser, entry.recordOffset));
      event.writtenTime = ByteView(cached.bytes.data(), cached.bytes.size()).U64(entry.recordOffset + 16u);
    } catch (const FormatError& error) {
      Warn(name_ + ": record at offset " + Hex(chunks_[entry.chunk].offset + entry.recordOffset) +
           " changed since the log was opened: " + error.what());
    }
    // A record that failed is kept too: its warning is given once. What is kept is bounded by
    // the records' size too: past it, every kept event is let go.
    const std::uint32_t size = ByteView(cached.bytes.data(), cached.bytes.size()).U32(entry.recordOffset + 4);
    if (keptBytes_ + size > kKeptBytes) {
      for (KeptEvent& slot : keptEvents_) slot = KeptEvent{};
      keptBytes_ = 0;
    }
    keptBytes_ -= kept.size;
    kept.index = index;
    kept.event = event;
    kept.size = size;
    keptBytes_ += size;
    return event;
  }

  DWORD RecordNumberAt(std::size_t index) const override {
    if (!HasRecordAt(index)) throw std::out_of_range(name_ + ": no record at index " + std::to_string(index));
    return entries_[index].recordNumber;
  }

  const std::vector<SkippedRecord>& Skipped() const override {
    Complete();
    return skipped_;
  }
  const std::vector<std::string>& Warnings() const override {
    Complete();
    return warnings_;
  }
  const EvtxHeaderState& Header() const { return header_; }

  RecoveryReport Recovered() const override {
    evtx::EvtxRecoveryInput input;
    input.fileName = name_;
    input.fileSize = fileSize_;
    input.read = [this](std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
      return ReadAt(offset, buffer, size);
    };
    const std::size_t count = RecordCount();
    std::unordered_multimap<DWORD, std::size_t> liveByNumber;
    input.liveRecordOffsets.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
      input.liveRecordOffsets.push_back(chunks_[entries_[index].chunk].offset + entries_[index].recordOffset);
      liveByNumber.emplace(entries_[index].recordNumber, index);
    }
    input.equalsLive = [this, &liveByNumber](const DecodedLogRecord& record) {
      const auto [begin, end] = liveByNumber.equal_range(record.recordNumber);
      for (auto it = begin; it != end; ++it)
        if (evtx::SameLogRecord(Record(it->second), record)) return true;
      return false;
    };
    return evtx::RecoverEvtxRecords(input);
  }

 private:
  struct CachedChunk {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<BinaryXmlParser> parser;
  };

  // The chunk of a record, read into the buffer that is kept from one chunk to the next; its
  // parser, which holds the chunk's names and templates, is made anew for each chunk.
  CachedChunk& ChunkOf(const RecordEntry& entry) const {
    const std::uint64_t chunkOffset = chunks_[entry.chunk].offset;
    if (!cachedChunk_ || !cachedChunk_->parser || cachedChunkOffset_ != chunkOffset) {
      if (!cachedChunk_) {
        cachedChunk_ = std::make_unique<CachedChunk>();
        cachedChunk_->bytes.resize(kChunkSize);
      }
      CachedChunk& cached = *cachedChunk_;
      cached.parser.reset();
      const std::size_t got = ReadAt(chunkOffset, cached.bytes.data(), kChunkSize);
      std::fill(cached.bytes.begin() + static_cast<std::ptrdiff_t>(got), cached.bytes.end(), 0);
      cached.parser = std::make_unique<BinaryXmlParser>(ByteView(cached.bytes.data(), cached.bytes.size()));
      cachedChunkOffset_ = chunkOffset;
    }
    return *cachedChunk_;
  }

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    if (offset >= fileSize_) return 0;
    // A read error or a file that shrank reads as its end: the chunk's checks then fail.
    const std::int64_t got = file_->ReadAt(offset, buffer, size);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }

  // Reads and checks one chunk, its warnings and skipped records kept with it; the records it
  // serves, in the order of the file.
  std::vector<ChunkRecord> ScanChunkAt(std::uint32_t ordinal) const {
    ChunkPlace& place = chunks_[ordinal];
    place.scanned = true;
    if (scanBuffer_.empty()) scanBuffer_.resize(kChunkSize);
    std::fill(scanBuffer_.begin(), scanBuffer_.end(), 0);
    const std::size_t available = ReadAt(place.offset, scanBuffer_.data(), scanBuffer_.size());
    if (available == 0 || std::all_of(scanBuffer_.begin(), scanBuffer_.end(), [](std::uint8_t b) { return b == 0; }))
      return {};
    BinaryXmlParser parser(ByteView(scanBuffer_.data(), scanBuffer_.size()));
    ChunkScan scan = ScanChunk(scanBuffer_.data(), available, place.offset, place.index, name_, parser,
                               place.warnings, place.skipped);
    return std::move(scan.records);
  }

  // Reads the next record-holding chunk in the order of the identifiers and appends its records.
  void ScanNextInOrder() const {
    const std::uint32_t ordinal = order_[nextInOrder_++];
    std::vector<ChunkRecord> records = ScanChunkAt(ordinal);
    const ChunkPlace& place = chunks_[ordinal];
    for (const auto& record : records) {
      if (record.headerRecordId < place.firstRecordId || record.headerRecordId > place.lastRecordId) {
        // The header misstates the chunk's records: their order is found by reading every chunk.
        ReadWhole();
        return;
      }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const ChunkRecord& a, const ChunkRecord& b) { return a.headerRecordId < b.headerRecordId; });
    for (const auto& record : records)
      entries_.push_back({record.recordNumber, ordinal, static_cast<std::uint16_t>(record.offset)});
  }

  // Reads every chunk and sorts all records by their identifiers.
  void ReadWhole() const {
    entries_.clear();
    // The indexes change: what was kept by index no longer stands.
    for (KeptEvent& slot : keptEvents_) slot = KeptEvent{};
    keptBytes_ = 0;
    struct Sorted {
      std::uint64_t headerRecordId;
      RecordEntry entry;
    };
    std::vector<Sorted> sorted;
    for (std::uint32_t ordinal = 0; ordinal < chunks_.size(); ++ordinal) {
      chunks_[ordinal].warnings.clear();
      chunks_[ordinal].skipped.clear();
      for (const auto& record : ScanChunkAt(ordinal))
        sorted.push_back({record.headerRecordId,
                          {record.recordNumber, ordinal, static_cast<std::uint16_t>(record.offset)}});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Sorted& a, const Sorted& b) { return a.headerRecordId < b.headerRecordId; });
    entries_.reserve(sorted.size());
    for (const auto& record : sorted) entries_.push_back(record.entry);
    nextInOrder_ = order_.size();
  }

  // Reads what is left of the file, and gathers the warnings and skipped records in the order
  // of the file, those of reading records after them.
  void Complete() const {
    if (complete_) return;
    while (nextInOrder_ < order_.size()) ScanNextInOrder();
    for (std::uint32_t ordinal = 0; ordinal < chunks_.size(); ++ordinal)
      if (!chunks_[ordinal].scanned) ScanChunkAt(ordinal);
    warnings_ = headerWarnings_;
    for (ChunkPlace& chunk : chunks_) {
      warnings_.insert(warnings_.end(), chunk.warnings.begin(), chunk.warnings.end());
      skipped_.insert(skipped_.end(), chunk.skipped.begin(), chunk.skipped.end());
      chunk.warnings = {};
      chunk.skipped = {};
    }
    warnings_.insert(warnings_.end(), lateWarnings_.begin(), lateWarnings_.end());
    lateWarnings_ = {};
    complete_ = true;
  }

  void Warn(std::string text) const { (complete_ ? warnings_ : lateWarnings_).push_back(std::move(text)); }

  // The events decoded last, by index: a host reads a record's legacy form and then its whole
  // event (evtkit read --format json), records coming in buffers of many, and each event is
  // decoded once.
  static constexpr std::size_t kKeptEvents = 1024;      // a 64 KiB read buffer holds fewer records
  static constexpr std::uint64_t kKeptBytes = 2 << 20;  // of records as the file holds them
  struct KeptEvent {
    std::size_t index = static_cast<std::size_t>(-1);
    LogRecordEvent event;
    std::uint32_t size = 0;  // the record's size in the file
  };

  std::unique_ptr<RandomAccessFile> file_;
  std::string name_;
  std::uint64_t fileSize_;
  EvtxHeaderState header_;
  std::vector<std::string> headerWarnings_;
  // The reading state: guarded, as LogFile says, by whoever shares the file.
  mutable std::vector<ChunkPlace> chunks_;   // in the order of the file
  std::vector<std::uint32_t> order_;         // the record-holding chunks, oldest first
  mutable std::size_t nextInOrder_ = 0;      // the first of order_ not yet read
  mutable std::vector<RecordEntry> entries_;
  mutable std::vector<std::uint8_t> scanBuffer_;
  mutable bool complete_ = false;
  mutable std::vector<SkippedRecord> skipped_;
  mutable std::vector<std::string> warnings_;
  mutable std::vector<std::string> lateWarnings_;  // from records read before the file was read whole
  mutable std::unique_ptr<CachedChunk> cachedChunk_;
  mutable std::vector<KeptEvent> keptEvents_ = std::vector<KeptEvent>(kKeptEvents);
  mutable std::uint64_t keptBytes_ = 0;
  mutable std::uint64_t cachedChunkOffset_ = 0;
};

void Report(DWORD* error, std::string* message, DWORD code, std::string text) {
  if (error) *error = code;
  if (message) *message = std::move(text);
}

}  // namespace

std::optional<EvtxHeaderState> EvtxHeaderStateOf(const LogFile& file) {
  const auto* evtx = dynamic_cast<const EvtxLogFile*>(&file);
  if (!evtx) return std::nullopt;
  return evtx->Header();
}

bool HasEvtxSignature(std::span<const std::uint8_t> head) {
  return head.size() >= sizeof kFileSignature && std::memcmp(head.data(), kFileSignature, sizeof kFileSignature) == 0;
}

bool HasEvtxSignature(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  char signature[sizeof kFileSignature] = {};
  if (!stream.read(signature, sizeof signature)) return false;
  return std::memcmp(signature, kFileSignature, sizeof signature) == 0;
}

std::unique_ptr<LogFile> OpenEvtxLogFile(const std::filesystem::path& path, DWORD* error, std::string* message) {
  std::error_code status;
  if (!std::filesystem::is_regular_file(path, status)) {
    Report(error, message, ERROR_FILE_NOT_FOUND, path.string() + ": no such log file");
    return nullptr;
  }
  const std::uint64_t fileSize = std::filesystem::file_size(path, status);
  if (status) {
    Report(error, message, ERROR_ACCESS_DENIED, path.string() + ": " + status.message());
    return nullptr;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    Report(error, message, ERROR_ACCESS_DENIED, path.string() + ": cannot be opened: " + std::strerror(errno));
    return nullptr;
  }
  std::string problem;
  auto opened = HostFileOfDescriptor(descriptor, path.string(), &problem);
  if (!opened) {
    Report(error, message, ERROR_FILE_NOT_FOUND, path.string() + ": " + problem);
    return nullptr;
  }
  auto file = std::make_unique<EvtxLogFile>(std::move(opened), fileSize);
  std::string reason;
  if (!file->Load(reason)) {
    Report(error, message, ERROR_EVENTLOG_FILE_CORRUPT, reason);
    return nullptr;
  }
  Report(error, message, ERROR_SUCCESS, {});
  return file;
}

std::unique_ptr<LogFile> OpenEvtxLogFile(std::unique_ptr<RandomAccessFile> opened, DWORD* error,
                                         std::string* message) {
  const std::uint64_t fileSize = opened->Size();
  auto file = std::make_unique<EvtxLogFile>(std::move(opened), fileSize);
  std::string reason;
  if (!file->Load(reason)) {
    Report(error, message, ERROR_EVENTLOG_FILE_CORRUPT, reason);
    return nullptr;
  }
  Report(error, message, ERROR_SUCCESS, {});
  return file;
}

}  // namespace evtkit::win32
