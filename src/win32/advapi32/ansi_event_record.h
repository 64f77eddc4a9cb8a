#pragma once
// The single-byte form of an event-log record, as ReadEventLogA delivers it: the fixed part of
// EVENTLOGRECORD, the source name and the computer name in the ANSI code page, the SID
// aligned to 4 bytes, the insertion strings in the ANSI code page, the data, padding to 4
// bytes and the closing copy of Length, every offset computed for this layout.
#include <cstdint>
#include <optional>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/evt/event_record_view.h"
#include "formats/log_file.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::win32 {

class EvtLogFile;  // formats/evt/evt_file.h

using AnsiConverter = std::function<std::string(std::u16string_view)>;

// Appends the record to `out` and returns its length.
std::uint32_t AppendAnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi,
                                                  std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> AnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi);

// Bytes that keep their storage from one record to the next: a reader converts every record
// into the same buffer without allocating for each.
class AnsiRecordBuffer {
 public:
  std::size_t Size() const { return size_; }
  const std::uint8_t* Data() const { return bytes_.get(); }
  void Clear() { size_ = 0; }
  // Room for `count` more bytes at the end; their content is undefined until written.
  std::uint8_t* Extend(std::size_t count) {
    if (capacity_ - size_ < count) Grow(count);
    std::uint8_t* end = bytes_.get() + size_;
    size_ += count;
    return end;
  }
  void Truncate(std::size_t size) { size_ = size < size_ ? size : size_; }

 private:
  void Grow(std::size_t count);

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Builds one record of the single-byte form at the end of a buffer, its texts converted to
// `codePage` (the one-pass copy for text the code page holds as it stands, iconv for the rest).
class AnsiRecordWriter {
 public:
  AnsiRecordWriter(AnsiRecordBuffer& out, UINT codePage);
  // Where the next byte goes, from the record's start.
  std::size_t Offset() const { return out_.Size() - start_; }
  // Text of UTF-16LE units up to its NUL or `maxUnits`, whichever comes first, with a NUL;
  // returns the units read, the NUL included when there was one.
  std::size_t AppendUtf16LeText(const std::uint8_t* units, std::size_t maxUnits) {
    const std::size_t base = out_.Size();
    char* at = reinterpret_cast<char*>(out_.Extend(maxUnits + 1));
    bool terminated = false;
    const std::size_t length = CopyDirectUtf16Le(units, maxUnits, codePage_, at, &terminated);
    if (!terminated && length < maxUnits) return AppendUtf16LeThroughIconv(units, maxUnits, base);
    at[length] = 0;
    out_.Truncate(base + length + 1);
    return terminated ? length + 1 : length;
  }
  void AppendText(std::u16string_view text);
  void AppendBytes(const std::uint8_t* bytes, std::size_t count) {
    if (count) std::memcpy(out_.Extend(count), bytes, count);
  }
  void PadTo4() {
    const std::size_t pad = (4 - Offset() % 4) % 4;
    if (pad) std::memset(out_.Extend(pad), 0, pad);
  }
  // Ends the record: pads it, writes the fixed part (`fixed`: the 56 bytes whose counts and
  // offsets are replaced by these) and the closing length; returns the record's length.
  // std::length_error (and the record taken back) when it is too large for EVENTLOGRECORD.
  std::uint32_t Finish(const std::uint8_t* fixed, std::size_t stringCount, std::uint32_t stringOffset,
                       std::uint32_t sidLength, std::uint32_t sidOffset, std::uint32_t dataLength,
                       std::uint32_t dataOffset);

 private:
  void AppendConverted(const std::string& text);
  std::size_t AppendUtf16LeThroughIconv(const std::uint8_t* units, std::size_t maxUnits, std::size_t base);

  AnsiRecordBuffer& out_;
  std::size_t start_;
  UINT codePage_;
};

// The record in the single-byte form, its texts in `codePage`, appended to `out`; returns its
// length.
std::uint32_t AppendAnsiEventLogRecord(const DecodedLogRecord& record, UINT codePage, AnsiRecordBuffer& out);
// The record alone in `out` (cleared first), for a reader of records found outside a log (slack,
// carved): nullopt when it is too large for the single-byte form, whose lengths are 32 bits.
std::optional<std::uint32_t> ClassicRecordCopy(const DecodedLogRecord& record, UINT codePage, AnsiRecordBuffer& out);
// The same from a record in the file layout (texts in UTF-16LE) that passed its view's
// Damage(), converted from its bytes without decoding it first: in one pass when every text
// takes the direct copy, text by text otherwise. The result is the one that converting its
// decoded record gives.
std::uint32_t AppendAnsiEventLogRecord(const evt::EventRecordView& record, UINT codePage,
                                                  AnsiRecordBuffer& out);
// The records of one log file, by index, in the single-byte form: an .evt file's converted from
// their bytes (EvtLogFile::RecordViewAt), any other's from what Record decodes.
class AnsiRecordConverter {
 public:
  explicit AnsiRecordConverter(const LogFile& file);
  // Appends the record at `index` to `out`, its texts in `codePage`; returns its length.
  std::uint32_t Append(std::size_t index, UINT codePage, AnsiRecordBuffer& out) const;

 private:
  const LogFile& file_;
  const EvtLogFile* evtFile_;  // the file when it is an .evt file
};
// The record at an index of a log file in the single-byte form, as AnsiRecordConverter gives it.
std::uint32_t AppendAnsiRecord(const LogFile& file, std::size_t index, UINT codePage, AnsiRecordBuffer& out);

}  // namespace evtkit::win32
