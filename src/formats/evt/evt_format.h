#pragma once
// The on-disk layout of an NT event log file (.evt): a 48-byte header, a ring of records that
// may wrap around the end of the file back to the first byte after the header, and a 40-byte
// end-of-file record after the newest record. All values are little-endian.
#include <bit>
#include <cstdint>
#include <cstring>

#include "formats/log_file.h"
#include "win32/win32_types.h"

namespace evtkit::win32::evt {

constexpr std::uint32_t kHeaderSize = 0x30;
constexpr std::uint32_t kSignature = 0x654c664c;  // "LfLe"
constexpr std::uint32_t kMajorVersion = 1;
constexpr std::uint32_t kMinorVersion = 1;

// Header flags.
constexpr std::uint32_t kFlagDirty = 0x1;       // the log was open for writing: offsets stale
constexpr std::uint32_t kFlagWrapped = 0x2;     // records wrap around the end of the file
constexpr std::uint32_t kFlagLogFull = 0x4;     // a write failed because the log was full
constexpr std::uint32_t kFlagArchiveSet = 0x8;  // the archive attribute was set

// Field offsets of the header.
struct HeaderField {
  static constexpr std::uint32_t HeaderSize = 0;
  static constexpr std::uint32_t Signature = 4;
  static constexpr std::uint32_t MajorVersion = 8;
  static constexpr std::uint32_t MinorVersion = 12;
  static constexpr std::uint32_t StartOffset = 16;
  static constexpr std::uint32_t EndOffset = 20;
  static constexpr std::uint32_t CurrentRecordNumber = 24;
  static constexpr std::uint32_t OldestRecordNumber = 28;
  static constexpr std::uint32_t MaxSize = 32;
  static constexpr std::uint32_t Flags = 36;
  static constexpr std::uint32_t Retention = 40;
  static constexpr std::uint32_t EndHeaderSize = 44;
};

// The end-of-file record: its size, four marker words, then the ring's state.
constexpr std::uint32_t kEofRecordSize = 0x28;
constexpr std::uint32_t kEofMarkers[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
struct EofField {
  static constexpr std::uint32_t RecordSizeBeginning = 0;
  static constexpr std::uint32_t Markers = 4;
  static constexpr std::uint32_t BeginRecord = 20;
  static constexpr std::uint32_t EndRecord = 24;
  static constexpr std::uint32_t CurrentRecordNumber = 28;
  static constexpr std::uint32_t OldestRecordNumber = 32;
  static constexpr std::uint32_t RecordSizeEnd = 36;
};

// A record: the 56-byte fixed part of EVENTLOGRECORD with names and strings in UTF-16LE.
constexpr std::uint32_t kRecordFixedSize = 56;
// A writer that starts the next record over after the header, instead of splitting it across
// the end of the file, fills the unused tail with this word.
constexpr std::uint32_t kTailFiller = 0x00000027;

inline std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint16_t ReadU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline void WriteU32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);  // one store
    return;
  }
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
inline void WriteU16(std::uint8_t* p, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
    return;
  }
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

// Where the variable parts of a record lie, from its start.
struct RecordPlaces {
  std::uint32_t length;
  std::uint32_t stringOffset;
  std::uint32_t sidOffset;
  std::uint32_t dataOffset;
};

// The fields of the fixed part that the record itself gives (neither its length and signature
// nor its counts and offsets).
inline void WriteRecordFields(std::uint8_t* fixed, const DecodedLogRecord& record) {
  WriteU32(fixed + 8, record.recordNumber);
  WriteU32(fixed + 12, record.timeGenerated);
  WriteU32(fixed + 16, record.timeWritten);
  WriteU32(fixed + 20, record.eventId);
  WriteU16(fixed + 24, record.eventType);
  WriteU16(fixed + 28, record.eventCategory);
  WriteU16(fixed + 30, record.reservedFlags);
  WriteU32(fixed + 32, record.closingRecordNumber);
}

// Fills the fixed part of a record and its closing copy of Length, the same in the file's
// UTF-16 form and in the single-byte form that ReadEventLogA delivers.
inline void WriteFixedPart(std::uint8_t* fixed, const DecodedLogRecord& record, const RecordPlaces& places) {
  WriteU32(fixed + 0, places.length);
  WriteU32(fixed + 4, kSignature);
  WriteRecordFields(fixed, record);
  WriteU16(fixed + 26, std::uint16_t(record.strings.size()));
  WriteU32(fixed + 36, places.stringOffset);
  WriteU32(fixed + 40, std::uint32_t(record.sid.size()));
  WriteU32(fixed + 44, places.sidOffset);
  WriteU32(fixed + 48, std::uint32_t(record.data.size()));
  WriteU32(fixed + 52, places.dataOffset);
  WriteU32(fixed + places.length - 4, places.length);
}

}  // namespace evtkit::win32::evt
