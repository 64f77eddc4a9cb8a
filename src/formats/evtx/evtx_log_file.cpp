#include "formats/evtx/evtx_log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_chunk.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_format.h"

namespace evtkit::win32 {
namespace {

using namespace evtx;

std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

struct RecordEntry {
  std::uint64_t chunkOffset;
  std::uint64_t headerRecordId;
  std::uint32_t recordOffset;
  DWORD recordNumber;
};

class EvtxLogFile final : public LogFile {
 public:
  EvtxLogFile(std::filesystem::path path, std::ifstream stream, std::uint64_t fileSize)
      : path_(std::move(path)), name_(path_.string()), stream_(std::move(stream)), fileSize_(fileSize) {}

  // Reads the header and every chunk; false (with the reason) when the file is no EVTX file.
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
      warnings_.push_back(name_ + ": file header checksum left zero");
    } else if (storedChecksum != checksum) {
      warnings_.push_back(name_ + ": file header checksum " + Hex(storedChecksum) + " does not match " + Hex(checksum));
    }
    header_.flags = view.U32(kFileFlags);
    header_.firstChunkNumber = view.U64(kFileFirstChunkNumber);
    header_.lastChunkNumber = view.U64(kFileLastChunkNumber);
    if (view.U16(kFileMajorVersion) != 3) {
      warnings_.push_back(name_ + ": unknown format version " + std::to_string(view.U16(kFileMajorVersion)) + "." +
                          std::to_string(view.U16(kFileMinorVersion)));
    }
    if (view.U16(kFileHeaderBlockSizeField) != kFileHeaderBlockSize) {
      warnings_.push_back(name_ + ": header block size " + std::to_string(view.U16(kFileHeaderBlockSizeField)) +
                          " read as 4096");
    }

    // Every chunk that the file holds is read, also beyond the header's chunk count, which a
    // log left dirty may not have brought up to date.
    const std::size_t headerChunkCount = view.U16(kFileChunkCount);
    std::vector<std::uint8_t> chunk(kChunkSize);
    std::size_t chunkIndex = 0;
    for (std::uint64_t offset = kFileHeaderBlockSize; offset < fileSize_; offset += kChunkSize, ++chunkIndex) {
      std::fill(chunk.begin(), chunk.end(), 0);
      const std::size_t available = ReadAt(offset, chunk.data(), chunk.size());
      if (available == 0) break;
      if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t byte) { return byte == 0; })) continue;
      // Blocks past the header's chunk count without a chunk signature are unused file space.
      if (chunkIndex >= headerChunkCount && !ByteView(chunk.data(), chunk.size()).Matches(0, kChunkSignature, 8)) {
        continue;
      }
      BinaryXmlParser parser(ByteView(chunk.data(), chunk.size()));
      ChunkScan scan = ScanChunk(chunk.data(), available, offset, chunkIndex, name_, parser, warnings_, skipped_);
      for (const auto& record : scan.records) {
        entries_.push_back({offset, record.headerRecordId, record.offset, record.recordNumber});
      }
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const RecordEntry& a, const RecordEntry& b) {
      return a.headerRecordId < b.headerRecordId;
    });
    return true;
  }

  std::size_t RecordCount() const override { return entries_.size(); }

  DecodedLogRecord Record(std::size_t index) const override {
    const LogRecordEvent event = RecordEvent(index);
    if (event.document) {
      try {
        return MapEventToLogRecord(*event.document, event.headerRecordId, event.writtenTime);
      } catch (const FormatError& error) {
        warnings_.push_back(name_ + ": record at offset " + Hex(entries_[index].chunkOffset + entries_[index].recordOffset) +
                            " changed since the log was opened: " + error.what());
      }
    }
    // The file changed under the open log: the record keeps its number and loses its content.
    DecodedLogRecord record;
    record.recordNumber = entries_[index].recordNumber;
    return record;
  }

  LogRecordEvent RecordEvent(std::size_t index) const override {
    if (index >= entries_.size()) throw std::out_of_range(name_ + ": no record at index " + std::to_string(index));
    KeptEvent& kept = keptEvents_[index % kKeptEvents];
    if (kept.index == index) return kept.event;
    const RecordEntry& entry = entries_[index];
    CachedChunk& cached = ChunkOf(entry);
    LogRecordEvent event;
    event.headerRecordId = entry.headerRecordId;
    try {
      event.document =
          std::make_shared<const Element>(DecodeChunkEvent(cached.bytes.data(), *cached.parser, entry.recordOffset));
      event.writtenTime = ByteView(cached.bytes.data(), cached.bytes.size()).U64(entry.recordOffset + 16);
    } catch (const FormatError& error) {
      warnings_.push_back(name_ + ": record at offset " + Hex(entry.chunkOffset + entry.recordOffset) +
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
    if (index >= entries_.size()) throw std::out_of_range(name_ + ": no record at index " + std::to_string(index));
    return entries_[index].recordNumber;
  }

  const std::vector<SkippedRecord>& Skipped() const override { return skipped_; }
  const std::vector<std::string>& Warnings() const override { return warnings_; }
  const EvtxHeaderState& Header() const { return header_; }

 private:
  struct CachedChunk {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<BinaryXmlParser> parser;
  };

  // The chunk of a record, read into the buffer that is kept from one chunk to the next; its
  // parser, which holds the chunk's names and templates, is made anew for each chunk.
  CachedChunk& ChunkOf(const RecordEntry& entry) const {
    if (!cachedChunk_ || !cachedChunk_->parser || cachedChunkOffset_ != entry.chunkOffset) {
      if (!cachedChunk_) {
        cachedChunk_ = std::make_unique<CachedChunk>();
        cachedChunk_->bytes.resize(kChunkSize);
      }
      CachedChunk& cached = *cachedChunk_;
      cached.parser.reset();
      const std::size_t got = ReadAt(entry.chunkOffset, cached.bytes.data(), kChunkSize);
      std::fill(cached.bytes.begin() + static_cast<std::ptrdiff_t>(got), cached.bytes.end(), 0);
      cached.parser = std::make_unique<BinaryXmlParser>(ByteView(cached.bytes.data(), cached.bytes.size()));
      cachedChunkOffset_ = entry.chunkOffset;
    }
    return *cachedChunk_;
  }

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const {
    if (offset >= fileSize_) return 0;
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(stream_.gcount());
  }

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

  std::filesystem::path path_;
  std::string name_;
  mutable std::ifstream stream_;
  std::uint64_t fileSize_;
  EvtxHeaderState header_;
  std::vector<RecordEntry> entries_;
  std::vector<SkippedRecord> skipped_;
  mutable std::vector<std::string> warnings_;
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
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    Report(error, message, ERROR_ACCESS_DENIED, path.string() + ": cannot be opened: " + std::strerror(errno));
    return nullptr;
  }
  auto file = std::make_unique<EvtxLogFile>(path, std::move(stream), fileSize);
  std::string reason;
  if (!file->Load(reason)) {
    Report(error, message, ERROR_EVENTLOG_FILE_CORRUPT, reason);
    return nullptr;
  }
  Report(error, message, ERROR_SUCCESS, {});
  return file;
}

}  // namespace evtkit::win32
