#pragma once
// A log file opened by the event-log service, whatever its format (.evt or .evtx): its records,
// decoded and checked, by position from the oldest, and what was skipped on the way. A reader
// reads its file only as far as the records asked for: HasRecordAt reads on to that record,
// while RecordCount, Skipped and Warnings read the file to its end. Its reading state is not
// guarded: one thread at a time, or a lock around it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::win32 {

namespace evtx {
struct Element;
}

// One record as the file holds it, before conversion to the single-byte EVENTLOGRECORD form.
struct DecodedLogRecord {
  DWORD recordNumber = 0;
  DWORD timeGenerated = 0;
  DWORD timeWritten = 0;
  DWORD eventId = 0;
  WORD eventType = 0;
  WORD eventCategory = 0;
  WORD reservedFlags = 0;
  DWORD closingRecordNumber = 0;
  std::u16string sourceName;
  std::u16string computerName;
  std::vector<std::uint8_t> sid;  // binary SID, empty when the record has none
  std::vector<std::u16string> strings;
  std::vector<std::uint8_t> data;
};

// A record (or chunk) that the reader refused: where it lay and why.
struct SkippedRecord {
  std::string file;
  std::uint64_t offset = 0;
  std::string reason;
};

// The whole event of a record of a log that keeps one (.evtx): its document, and the record
// header's identifier and time written, which stand in for what the document lacks.
struct LogRecordEvent {
  std::shared_ptr<const evtx::Element> document;
  std::uint64_t headerRecordId = 0;
  std::uint64_t writtenTime = 0;  // FILETIME
};

struct RecoveryReport;  // recovered_record.h

// Where a record lies in its file, for a decoding on another thread (LogFile::DecodeAt): found
// by the file's reader, under whatever guards it.
struct LogRecordPlace {
  std::uint64_t chunkOffset = 0;   // of the chunk that holds the record
  std::uint32_t recordOffset = 0;  // of the record inside it
  DWORD recordNumber = 0;
};

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Number of records served; index 0 is the oldest.
  virtual std::size_t RecordCount() const = 0;
  // Whether the file serves a record at this index, reading it no further than that record.
  virtual bool HasRecordAt(std::size_t index) const { return index < RecordCount(); }
  virtual DecodedLogRecord Record(std::size_t index) const = 0;
  // Record number of the record at an index (cheap: used for seeks).
  virtual DWORD RecordNumberAt(std::size_t index) const = 0;
  // The whole event of the record at an index; null document for a format whose records are
  // no events (.evt) or a record that could not be read again.
  virtual LogRecordEvent RecordEvent(std::size_t /*index*/) const { return {}; }
  // The place of the record at an index (reading the file as far as HasRecordAt does), for a
  // format whose records can be decoded apart from the reading state (.evtx); nullopt for
  // others.
  virtual std::optional<LogRecordPlace> PlaceAt(std::size_t /*index*/) const { return std::nullopt; }
  // The record at a place, decoded as Record and RecordEvent decode it; safe on several threads
  // at once and beside the file's reader (it reads the file and touches no reading state).
  // False when the record could not be decoded there (the file changed): Record then says why.
  virtual bool DecodeAt(const LogRecordPlace& /*place*/, DecodedLogRecord& /*record*/,
                        LogRecordEvent& /*event*/) const {
    return false;
  }
  // Damaged records and chunks that were not served, and other warnings (checksums).
  virtual const std::vector<SkippedRecord>& Skipped() const = 0;
  virtual const std::vector<std::string>& Warnings() const = 0;
  // The records of the file outside its live records (provenance kSlack), in the order of
  // their offsets; a record equal to a live one (number, times and content) is left out.
  // Reads the whole file. Formats that recover nothing give an empty report.
  virtual RecoveryReport Recovered() const;
};

}  // namespace evtkit::win32
