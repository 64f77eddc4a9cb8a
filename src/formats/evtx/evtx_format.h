#pragma once
// The fixed structures of an EVTX file: signatures, sizes and field offsets of the file header,
// the 64 KiB chunks and the records, with bounds-checked little-endian reads over the bytes of
// an untrusted file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/byte_reader.h"
#include "support/export.h"

namespace evtkit::win32::evtx {

inline constexpr char kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};
inline constexpr char kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', '\0'};
inline constexpr std::uint32_t kRecordSignature = 0x00002a2a;  // "**\0\0"

inline constexpr std::size_t kFileHeaderBlockSize = 4096;
inline constexpr std::size_t kFileHeaderSize = 128;
inline constexpr std::size_t kFileHeaderChecksummedSize = 120;
inline constexpr std::size_t kChunkSize = 65536;
inline constexpr std::size_t kChunkHeaderSize = 512;
inline constexpr std::size_t kRecordHeaderSize = 24;  // signature, size, identifier, written time
inline constexpr std::size_t kMinimumRecordSize = kRecordHeaderSize + 4;

// File header fields.
inline constexpr std::size_t kFileFirstChunkNumber = 8;
inline constexpr std::size_t kFileLastChunkNumber = 16;
inline constexpr std::size_t kFileNextRecordId = 24;
inline constexpr std::size_t kFileHeaderSizeField = 32;
inline constexpr std::size_t kFileMinorVersion = 36;
inline constexpr std::size_t kFileMajorVersion = 38;
inline constexpr std::size_t kFileHeaderBlockSizeField = 40;
inline constexpr std::size_t kFileChunkCount = 42;
inline constexpr std::size_t kFileFlags = 120;
inline constexpr std::size_t kFileChecksum = 124;

// File header flags.
inline constexpr std::uint32_t kFileFlagDirty = 0x1;  // the log was open for writing when copied
inline constexpr std::uint32_t kFileFlagFull = 0x2;   // the log reached its maximum size

// Chunk header fields.
inline constexpr std::size_t kChunkFirstRecordNumber = 8;
inline constexpr std::size_t kChunkLastRecordNumber = 16;
inline constexpr std::size_t kChunkFirstRecordId = 24;
inline constexpr std::size_t kChunkLastRecordId = 32;
inline constexpr std::size_t kChunkHeaderSizeField = 40;
inline constexpr std::size_t kChunkLastRecordOffset = 44;
inline constexpr std::size_t kChunkFreeSpaceOffset = 48;
inline constexpr std::size_t kChunkRecordsChecksum = 52;
inline constexpr std::size_t kChunkFlags = 120;
inline constexpr std::size_t kChunkHeaderChecksum = 124;
inline constexpr std::size_t kChunkStringTable = 128;   // 64 offsets of common names
inline constexpr std::size_t kChunkStringBuckets = 64;
inline constexpr std::size_t kChunkTemplateTable = 384;  // 32 offsets of template definitions
inline constexpr std::size_t kChunkTemplateBuckets = 32;

// A structure of the file that cannot be read: where, and what was wrong.
class FormatError : public std::runtime_error {
 public:
  FormatError(std::uint64_t offset, const std::string& what) : std::runtime_error(what), offset_(offset) {}
  std::uint64_t Offset() const { return offset_; }

 private:
  std::uint64_t offset_;
};

// Little-endian reads inside [data, data + size) (support::ByteView's bounds, LoadLe's reads);
// a read past the end throws FormatError naming the offset (relative to data, as the chunk's
// own offsets are).
class ByteView {
 public:
  ByteView(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}
  const std::uint8_t* Data() const { return bytes_.data(); }
  std::size_t Size() const { return bytes_.size(); }
  bool Contains(std::size_t offset, std::size_t length) const { return bytes_.Contains(offset, length); }
  void Require(std::size_t offset, std::size_t length, const char* what) const {
    if (!Contains(offset, length)) {
      throw FormatError(offset, std::string(what) + " runs past the end of its block");
    }
  }
  std::uint8_t U8(std::size_t offset) const {
    Require(offset, 1, "a byte field");
    return Data()[offset];
  }
  std::uint16_t U16(std::size_t offset) const {
    Require(offset, 2, "a 16-bit field");
    return support::LoadLe16(Data() + offset);
  }
  std::uint32_t U32(std::size_t offset) const {
    Require(offset, 4, "a 32-bit field");
    return support::LoadLe32(Data() + offset);
  }
  std::uint64_t U64(std::size_t offset) const {
    // Two 32-bit fields, as before: a value cut by the end fails at the first missing half.
    return static_cast<std::uint64_t>(U32(offset)) | (static_cast<std::uint64_t>(U32(offset + 4)) << 32);
  }
  bool Matches(std::size_t offset, const char* bytes, std::size_t length) const {
    return Contains(offset, length) && std::memcmp(Data() + offset, bytes, length) == 0;
  }

 private:
  support::ByteView bytes_;
};

}  // namespace evtkit::win32::evtx
