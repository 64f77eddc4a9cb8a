#pragma once
// Reader of NT event log files (.evt). Opening a file walks its ring of records once, checks
// every record and keeps only where each valid one lies; records are decoded when asked for.
// A damaged record is skipped and recorded with its offset and the reason; so is damage to
// the ring itself. A dirty file (copied from a running system, its header stale) is read
// from the end-of-file record, found by scanning the file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/evt/event_record_view.h"
#include "formats/log_file.h"

namespace evtkit::win32 {

// The ring's state as the file describes it (from the header, or from the end-of-file
// record when the header is stale).
struct EvtRingState {
  std::uint32_t startOffset = 0;  // where the oldest record begins
  std::uint32_t endOffset = 0;    // where the end-of-file record begins
  DWORD currentRecordNumber = 0;  // the number the next record written would get
  DWORD oldestRecordNumber = 0;
};

class EvtLogFile final : public LogFile {
 public:
  // Opens and indexes a file. On failure returns null with *error set (ERROR_FILE_NOT_FOUND,
  // ERROR_ACCESS_DENIED, ERROR_EVENTLOG_FILE_CORRUPT when it is no event log file) and
  // *message naming the file and what was wrong.
  static std::unique_ptr<EvtLogFile> Open(const std::filesystem::path& path, DWORD* error,
                                          std::string* message = nullptr);
  // The same from bytes in memory; fileLabel names them in reports.
  static std::unique_ptr<EvtLogFile> FromBytes(std::vector<std::uint8_t> bytes, std::string fileLabel,
                                               DWORD* error, std::string* message = nullptr);
  // Whether the first bytes of a file are an .evt header.
  static bool HasSignature(std::span<const std::uint8_t> head);

  ~EvtLogFile() override;
  EvtLogFile(const EvtLogFile&) = delete;
  EvtLogFile& operator=(const EvtLogFile&) = delete;

  std::size_t RecordCount() const override;
  DecodedLogRecord Record(std::size_t index) const override;
  // The record's own bytes in the file, checked at opening, for a reader that converts them
  // without decoding them first: in place when the record lies in one piece in the file, else
  // copied into `scratch`.
  evt::EventRecordView RecordViewAt(std::size_t index, std::vector<std::uint8_t>& scratch) const {
    const RecordPlace place = places_.at(index);
    if (std::uint64_t(place.offset) + place.length <= size_)
      return evt::EventRecordView(data_ + place.offset, place.length, evt::TextWidth::kUtf16);
    return SplitRecordViewAt(place.offset, place.length, scratch);
  }
  DWORD RecordNumberAt(std::size_t index) const override;
  const std::vector<SkippedRecord>& Skipped() const override;
  const std::vector<std::string>& Warnings() const override;

  // Where the record at an index begins in the file, and its length on disk.
  std::uint32_t RecordOffsetAt(std::size_t index) const;
  std::uint32_t RecordLengthAt(std::size_t index) const;
  // The header's flags, and the ring state that the reader followed.
  std::uint32_t HeaderFlags() const;
  const EvtRingState& Ring() const;
  const std::string& FileLabel() const;

 private:
  struct Storage;
  explicit EvtLogFile(std::unique_ptr<Storage> storage, std::string fileLabel);
  bool Index(DWORD* error, std::string* message);
  evt::EventRecordView SplitRecordViewAt(std::uint32_t offset, std::uint32_t length,
                                         std::vector<std::uint8_t>& scratch) const;

  std::unique_ptr<Storage> storage_;
  const std::uint8_t* data_ = nullptr;  // the storage's bytes
  std::uint32_t size_ = 0;
  std::string fileLabel_;
  std::uint32_t headerFlags_ = 0;
  EvtRingState ring_;
  struct RecordPlace {
    std::uint32_t offset;  // where the record begins in the file
    std::uint32_t length;  // its length on disk
  };
  std::vector<RecordPlace> places_;
  std::vector<DWORD> numbers_;
  std::vector<SkippedRecord> skipped_;
  std::vector<std::string> warnings_;

  friend class EvtRingWalker;
};

}  // namespace evtkit::win32
