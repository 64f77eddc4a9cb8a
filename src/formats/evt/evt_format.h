#pragma once
// The on-disk layout of an NT event log file (.evt): a 48-byte header, a ring of records that
// may wrap around the end of the file back to the first byte after the header, and a 40-byte
// end-of-file record after the newest record. All values are little-endian.
#include <cstdint>

#include "formats/log_file.h"
#include "support/byte_reader.h"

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

// Field offsets of a record's fixed part (EVENTLOGRECORD).
struct RecordField {
  static constexpr std::uint32_t Length = 0;
  static constexpr std::uint32_t Signature = 4;
  static constexpr std::uint32_t RecordNumber = 8;
  static constexpr std::uint32_t TimeGenerated = 12;
  static constexpr std::uint32_t TimeWritten = 16;
  static constexpr std::uint32_t EventId = 20;
  static constexpr std::uint32_t EventType = 24;
  static constexpr std::uint32_t NumStrings = 26;
  static constexpr std::uint32_t EventCategory = 28;
  static constexpr std::uint32_t ReservedFlags = 30;
  static constexpr std::uint32_t ClosingRecordNumber = 32;
  static constexpr std::uint32_t StringOffset = 36;
  static constexpr std::uint32_t UserSidLength = 40;
  static constexpr std::uint32_t UserSidOffset = 44;
  static constexpr std::uint32_t DataLength = 48;
  static constexpr std::uint32_t DataOffset = 52;
};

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
  support::StoreLe32(fixed + RecordField::RecordNumber, record.recordNumber);
  support::StoreLe32(fixed + RecordField::TimeGenerated, record.timeGenerated);
  support::StoreLe32(fixed + RecordField::TimeWritten, record.timeWritten);
  support::StoreLe32(fixed + RecordField::EventId, record.eventId);
  support::StoreLe16(fixed + RecordField::EventType, record.eventType);
  support::StoreLe16(fixed + RecordField::EventCategory, record.eventCategory);
  support::StoreLe16(fixed + RecordField::ReservedFlags, record.reservedFlags);
  support::StoreLe32(fixed + RecordField::ClosingRecordNumber, record.closingRecordNumber);
}

// Fills the fixed part of a record and its closing copy of Length, the same in the file's
// UTF-16 form and in the single-byte form that ReadEventLogA delivers.
inline void WriteFixedPart(std::uint8_t* fixed, const DecodedLogRecord& record, const RecordPlaces& places) {
  support::StoreLe32(fixed + RecordField::Length, places.length);
  support::StoreLe32(fixed + RecordField::Signature, kSignature);
  WriteRecordFields(fixed, record);
  support::StoreLe16(fixed + RecordField::NumStrings, std::uint16_t(record.strings.size()));
  support::StoreLe32(fixed + RecordField::StringOffset, places.stringOffset);
  support::StoreLe32(fixed + RecordField::UserSidLength, std::uint32_t(record.sid.size()));
  support::StoreLe32(fixed + RecordField::UserSidOffset, places.sidOffset);
  support::StoreLe32(fixed + RecordField::DataLength, std::uint32_t(record.data.size()));
  support::StoreLe32(fixed + RecordField::DataOffset, places.dataOffset);
  support::StoreLe32(fixed + places.length - 4, places.length);
}

}  // namespace evtkit::win32::evt
