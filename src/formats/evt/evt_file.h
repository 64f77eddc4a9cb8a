#pragma once
// Reader of NT event log files (.evt). Opening a file reads its header and finds where the
// ring of records begins and ends; the ring is then walked as far as the records asked for
// (all of it for the count, the skipped records and the warnings), every record checked once
// and only where each valid one lies kept; records are decoded when asked for. A damaged
// record is skipped and recorded with its offset and the reason; so is damage to the ring
// itself. A dirty file (copied from a running system, its header stale) is read from the
// end-of-file record, found by scanning the file. A file is read a block at a time (64 KiB) and
// a few blocks are kept, so that reading a large log holds little memory; it is never mapped,
// so a file that shrinks while it is read ends the walk with a reported error (the records
// read before it are served) instead of a fault.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/evt/event_record_view.h"
#include "formats/log_file.h"
#include "support/random_access_file.h"

namespace evtkit::win32 {

// The ring's state as the file describes it (from the header, or from the end-of-file
// record when the header is stale).
struct EvtRingState {
  std::uint32_t startOffset = 0;  // where the oldest record begins
  std::uint32_t endOffset = 0;    // where the end-of-file record begins
  DWORD currentRecordNumber = 0;  // the number the next record written would get
  DWORD oldestRecordNumber = 0;
};

// The record that a view holds, decoded; the view must have passed its Damage().
DecodedLogRecord DecodeEvtRecord(const evt::EventRecordView& record);

class EvtLogFile final : public LogFile {
 public:
  // Opens and indexes a file. On failure returns null with *error set (ERROR_FILE_NOT_FOUND,
  // ERROR_ACCESS_DENIED, ERROR_EVENTLOG_FILE_CORRUPT when it is no event log file) and
  // *message naming the file and what was wrong.
  static std::unique_ptr<EvtLogFile> Open(const std::filesystem::path& path, DWORD* error,
                                          std::string* message = nullptr);
  // The same for a file opened already (of a machine's file system, or of the host).
  static std::unique_ptr<EvtLogFile> Open(std::unique_ptr<RandomAccessFile> file, DWORD* error,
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
  bool HasRecordAt(std::size_t index) const override;
  DecodedLogRecord Record(std::size_t index) const override;
  // The record's own bytes in the file, checked when the walk met them, for a reader that converts them
  // without decoding them first: in place when the record lies in one piece in the file, else
  // copied into `scratch`.
  evt::EventRecordView RecordViewAt(std::size_t index, std::vector<std::uint8_t>& scratch) const {
    if (index >= places_.size()) WalkTo(index);
    const RecordPlace place = places_.at(index);
    if (std::uint64_t(place.offset) + place.length <= size_) {
      if (memory_) return evt::EventRecordView(memory_ + place.offset, place.length, evt::TextWidth::kUtf16);
      return StoredRecordViewAt(place.offset, place.length, scratch);
    }
    return SplitRecordViewAt(place.offset, place.length, scratch);
  }
  DWORD RecordNumberAt(std::size_t index) const override;
  const std::vector<SkippedRecord>& Skipped() const override;
  const std::vector<std::string>& Warnings() const override;
  // The records in the ring outside the walk from the oldest record to the end-of-file record:
  // in its free space, which holds what is left of records dropped to make room (also behind a
  // dirty header's stale offsets), each checked as a live record is; a record split by the end
  // of the file is put together from its two parts. What carries the record signature and
  // fails the checks is a fragment. Reads the whole free space.
  RecoveryReport Recovered() const override;

  // Where the record at an index begins in the file, and its length on disk.
  std::uint32_t RecordOffsetAt(std::size_t index) const;
  std::uint32_t RecordLengthAt(std::size_t index) const;
  // The header's flags, and the ring state that the reader followed.
  std::uint32_t HeaderFlags() const;
  const EvtRingState& Ring() const;
  const std::string& FileLabel() const;
  // What went wrong reading the file after it was opened (it shrank, a read failed), naming the
  // file and the offset; the walk ended there, with a skipped entry saying so.
  std::optional<std::string> ReadFailure() const;

 private:
  struct Storage;
  explicit EvtLogFile(std::unique_ptr<Storage> storage, std::string fileLabel);
  bool Index(DWORD* error, std::string* message);
  // Walks the ring until the record at `index` is known, or to its end.
  void WalkTo(std::size_t index) const;
  void WalkToEnd() const;
  // One step of the walk: a record kept or skipped, or the end of the walk reached.
  void WalkStep() const;
  // WalkStep, then the end of the walk when a read of it came short.
  void CheckedWalkStep() const;
  evt::EventRecordView StoredRecordViewAt(std::uint32_t offset, std::uint32_t length,
                                          std::vector<std::uint8_t>& scratch) const;
  evt::EventRecordView SplitRecordViewAt(std::uint32_t offset, std::uint32_t length,
                                         std::vector<std::uint8_t>& scratch) const;

  std::unique_ptr<Storage> storage_;
  const std::uint8_t* memory_ = nullptr;  // the bytes when they are held in memory
  std::uint32_t size_ = 0;
  std::string fileLabel_;
  std::uint32_t headerFlags_ = 0;
  EvtRingState ring_;
  struct RecordPlace {
    std::uint32_t offset;  // where the record begins in the file
    std::uint32_t length;  // its length on disk
  };
  // What the walk found so far, and where it goes on; guarded, as the rest of the reading
  // state, by whoever shares the file.
  mutable std::vector<RecordPlace> places_;
  mutable std::vector<DWORD> numbers_;
  mutable std::vector<SkippedRecord> skipped_;
  mutable std::vector<std::string> warnings_;
  mutable std::uint32_t walkPos_ = 0;
  mutable std::uint32_t walkRemaining_ = 0;  // bytes of the ring left to walk
  std::uint32_t walkLength_ = 0;             // bytes of the ring the walk was given
  mutable bool walkEndKnown_ = false;        // the walk ends at a known end-of-file record
  mutable bool walkDone_ = true;
  mutable std::vector<std::uint8_t> walkScratch_;
  mutable bool readFailureReported_ = false;

  friend class EvtRingWalker;
};

}  // namespace evtkit::win32
