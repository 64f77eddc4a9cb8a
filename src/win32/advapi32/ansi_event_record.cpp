#include "win32/advapi32/ansi_event_record.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/evt/event_record_view.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "win32/kernel32/ansi_text.h"
#include "support/byte_reader.h"

namespace evtkit::win32 {

using namespace evt;
using support::LoadLe16;
using support::StoreLe16;
using support::StoreLe32;

namespace {

void AppendTextZ(std::vector<std::uint8_t>& out, const std::string& text) {
  // A converted text ends at its first NUL, as the reader of the record will see it.
  const std::size_t length = std::min(text.size(), std::strlen(text.c_str()));
  out.insert(out.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
  out.push_back(0);
}

void PadTo4(std::vector<std::uint8_t>& out, std::size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
}

// The length, signature, counts and offsets of a record of the single-byte form, and its
// closing length; `record` holds `length` bytes.
void WriteCountsAndOffsets(std::uint8_t* record, std::uint32_t length, std::size_t stringCount,
                           std::uint32_t stringOffset, std::uint32_t sidLength, std::uint32_t sidOffset,
                           std::uint32_t dataLength, std::uint32_t dataOffset) {
  StoreLe32(record + RecordField::Length, length);
  StoreLe32(record + RecordField::Signature, kSignature);
  StoreLe16(record + RecordField::NumStrings, std::uint16_t(stringCount));
  StoreLe32(record + RecordField::StringOffset, stringOffset);
  StoreLe32(record + RecordField::UserSidLength, sidLength);
  StoreLe32(record + RecordField::UserSidOffset, sidOffset);
  StoreLe32(record + RecordField::DataLength, dataLength);
  StoreLe32(record + RecordField::DataOffset, dataOffset);
  StoreLe32(record + length - 4, length);
}

// The fixed part of a decoded record, its counts and offsets left for the writer.
void FixedPartOf(const DecodedLogRecord& record, std::uint8_t* fixed) {
  std::memset(fixed, 0, kRecordFixedSize);
  WriteRecordFields(fixed, record);
}

}  // namespace

std::uint32_t AppendAnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi,
                                       std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + kRecordFixedSize, 0);
  AppendTextZ(out, toAnsi(record.sourceName));
  AppendTextZ(out, toAnsi(record.computerName));
  PadTo4(out, start);
  const std::size_t sidOffset = out.size() - start;
  out.insert(out.end(), record.sid.begin(), record.sid.end());
  const std::size_t stringOffset = out.size() - start;
  for (const auto& text : record.strings) AppendTextZ(out, toAnsi(text));
  const std::size_t dataOffset = out.size() - start;
  out.insert(out.end(), record.data.begin(), record.data.end());
  PadTo4(out, start);
  const std::size_t length = out.size() - start + 4;
  if (length > 0xFFFFFFFFu || record.strings.size() > 0xFFFF) {
    out.resize(start);
    throw std::length_error("the record is too large for EVENTLOGRECORD");
  }
  out.resize(start + length);
  std::uint8_t* fixed = out.data() + start;
  WriteFixedPart(fixed, record,
                 {std::uint32_t(length), std::uint32_t(stringOffset), std::uint32_t(sidOffset), std::uint32_t(dataOffset)});
  return std::uint32_t(length);
}

std::vector<std::uint8_t> AnsiEventLogRecord(const DecodedLogRecord& record, const AnsiConverter& toAnsi) {
  std::vector<std::uint8_t> out;
  AppendAnsiEventLogRecord(record, toAnsi, out);
  return out;
}

void AnsiRecordBuffer::Grow(std::size_t count) {
  if (count > SIZE_MAX / 2 - size_) throw std::length_error("the record buffer would be too large");
  const std::size_t capacity = std::max({capacity_ * 2, size_ + count, std::size_t(512)});
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

AnsiRecordWriter::AnsiRecordWriter(AnsiRecordBuffer& out, UINT codePage)
    : out_(out), start_(out.Size()), codePage_(codePage) {
  out_.Extend(kRecordFixedSize);
}

void AnsiRecordWriter::AppendConverted(const std::string& text) {
  // A converted text ends at its first NUL, as the reader of the record will see it.
  const std::size_t length = std::min(text.size(), std::strlen(text.c_str()));
  std::uint8_t* at = out_.Extend(length + 1);
  std::memcpy(at, text.data(), length);
  at[length] = 0;
}

std::size_t AnsiRecordWriter::AppendUtf16LeThroughIconv(const std::uint8_t* units, std::size_t maxUnits,
                                                        std::size_t base) {
  // A unit that the code page does not hold as it stands: the whole text goes through iconv.
  out_.Truncate(base);
  std::size_t length = 0;
  while (length < maxUnits && LoadLe16(units + 2 * length) != 0) ++length;
  std::u16string text(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = char16_t(LoadLe16(units + 2 * i));
  AppendConverted(AnsiFromUtf16(text, codePage_));
  return length < maxUnits ? length + 1 : length;
}

void AnsiRecordWriter::AppendText(std::u16string_view text) {
  const std::size_t base = out_.Size();
  std::uint8_t* at = out_.Extend(text.size() + 1);
  const bool latin = codePage_ == 1252 || codePage_ == 28591;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0 || (unit >= 0x80 && !(latin && unit >= 0xA0 && unit <= 0xFF))) break;
    at[i] = std::uint8_t(unit);
  }
  if (i == text.size()) {
    at[i] = 0;
    return;
  }
  out_.Truncate(base);
  AppendConverted(AnsiFromUtf16(text, codePage_));
}

std::uint32_t AnsiRecordWriter::Finish(const std::uint8_t* fixed, std::size_t stringCount, std::uint32_t stringOffset,
                                       std::uint32_t sidLength, std::uint32_t sidOffset, std::uint32_t dataLength,
                                       std::uint32_t dataOffset) {
  PadTo4();
  const std::size_t length = Offset() + 4;
  if (length > 0xFFFFFFFFu || stringCount > 0xFFFF) {
    out_.Truncate(start_);
    throw std::length_error("the record is too large for EVENTLOGRECORD");
  }
  out_.Extend(4);
  std::uint8_t* record = const_cast<std::uint8_t*>(out_.Data()) + start_;
  std::memcpy(record, fixed, kRecordFixedSize);
  WriteCountsAndOffsets(record, std::uint32_t(length), stringCount, stringOffset, sidLength, sidOffset, dataLength,
                        dataOffset);
  return std::uint32_t(length);
}

std::optional<std::uint32_t> ClassicRecordCopy(const DecodedLogRecord& record, UINT codePage, AnsiRecordBuffer& out) {
  out.Clear();
  try {
    return AppendAnsiEventLogRecord(record, codePage, out);
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::uint32_t AppendAnsiEventLogRecord(const DecodedLogRecord& record, UINT codePage, AnsiRecordBuffer& out) {
  std::uint8_t fixed[kRecordFixedSize];
  FixedPartOf(record, fixed);
  const std::size_t start = out.Size();
  try {
    AnsiRecordWriter writer(out, codePage);
    writer.AppendText(record.sourceName);
    writer.AppendText(record.computerName);
    writer.PadTo4();
    const auto sidOffset = std::uint32_t(writer.Offset());
    writer.AppendBytes(record.sid.data(), record.sid.size());
    const auto stringOffset = std::uint32_t(writer.Offset());
    for (const auto& text : record.strings) writer.AppendText(text);
    const auto dataOffset = std::uint32_t(writer.Offset());
    writer.AppendBytes(record.data.data(), record.data.size());
    return writer.Finish(fixed, record.strings.size(), stringOffset, std::uint32_t(record.sid.size()), sidOffset,
                         std::uint32_t(record.data.size()), dataOffset);
  } catch (...) {
    out.Truncate(start);
    throw;
  }
}

namespace {

// The record in the single-byte form when every text of it takes the one-pass copy, written
// in one go into room reserved for the largest result its lengths allow; 0 (and nothing
// appended) when a text needs iconv. The same layout as AppendViaWriter.
// Inlined into its callers: it is the whole of the read path's work per record.
[[gnu::always_inline]] inline std::uint32_t AppendDirect(const EventRecordView& record, UINT codePage,
                                                         AnsiRecordBuffer& out) {
  const std::uint8_t* bytes = record.Bytes();
  const std::uint32_t bodyEnd = record.BodyEnd();
  const bool hasSid = record.HasSid();
  const bool hasData = record.HasData();
  const bool hasStrings = record.HasStrings();
  const std::uint32_t sidLength = record.UserSidLength();
  const std::uint32_t dataLength = record.DataLength();
  const std::uint16_t stringCount = record.NumStrings();
  const std::uint32_t stringOffset = record.StringOffset();
  const std::uint32_t stringsEnd = record.StringsEnd();
  // Each text takes at most one byte per unit and its NUL; the units of the names lie in the
  // body, those of the strings between their offset and their end.
  const std::size_t most = kRecordFixedSize + (bodyEnd - kRecordFixedSize) / 2 + 2 + 3 + (hasSid ? sidLength : 0) +
                           (hasStrings ? (stringsEnd - stringOffset) / 2 + std::size_t(stringCount) : 0) +
                           (hasData ? dataLength : 0) + 3 + 4;
  const std::size_t start = out.Size();
  std::uint8_t* const base = out.Extend(most);
  std::uint8_t* p = base + kRecordFixedSize;
  std::uint32_t at = EventRecordView::NamesOffset();
  // One text from `at`, up to `end`; false when it needs iconv.
  auto text = [&](std::uint32_t end) {
    const std::size_t room = (end - at) / 2;
    bool terminated = false;
    const std::size_t units = CopyDirectUtf16Le(bytes + at, room, codePage, reinterpret_cast<char*>(p), &terminated);
    if (!terminated && units < room) return false;
    p[units] = 0;
    p += units + 1;
    at += std::uint32_t(2 * units + (terminated ? 2 : 0));
    return true;
  };
  auto padTo4 = [&] {
    // Four zero bytes, of which the padding keeps 0 to 3: the room counted holds the fourth.
    std::memset(p, 0, 4);
    p += (4 - (p - base) % 4) % 4;
  };
  if (!text(bodyEnd) || !text(bodyEnd)) {
    out.Truncate(start);
    return 0;
  }
  padTo4();
  const auto sidOffsetOut = std::uint32_t(p - base);
  if (hasSid) {
    std::memcpy(p, record.At(record.UserSidOffset()), sidLength);
    p += sidLength;
  }
  const auto stringOffsetOut = std::uint32_t(p - base);
  if (hasStrings) {
    at = stringOffset;
    for (std::uint32_t i = 0; i < stringCount; ++i)
      if (!text(stringsEnd)) {
        out.Truncate(start);
        return 0;
      }
  }
  const auto dataOffsetOut = std::uint32_t(p - base);
  if (hasData) {
    std::memcpy(p, record.At(record.DataOffset()), dataLength);
    p += dataLength;
  }
  padTo4();
  if (std::uint64_t(p - base) + 4 > 0xFFFFFFFFu) {  // too large: the general writer says so
    out.Truncate(start);
    return 0;
  }
  const auto written = std::uint32_t(p - base + 4);
  std::memcpy(base, bytes, kRecordFixedSize);
  WriteCountsAndOffsets(base, written, hasStrings ? stringCount : 0, stringOffsetOut, hasSid ? sidLength : 0,
                        sidOffsetOut, hasData ? dataLength : 0, dataOffsetOut);
  out.Truncate(start + written);
  return written;
}

// The record in the single-byte form, text by text, through the writer: what the one-pass
// copy cannot do.
std::uint32_t AppendViaWriter(const EventRecordView& record, UINT codePage, AnsiRecordBuffer& out) {
  const std::size_t start = out.Size();
  try {
    AnsiRecordWriter writer(out, codePage);
    const std::uint8_t* bytes = record.Bytes();
    const std::uint32_t bodyEnd = record.BodyEnd();
    std::uint32_t at = EventRecordView::NamesOffset();
    at += 2 * std::uint32_t(writer.AppendUtf16LeText(bytes + at, (bodyEnd - at) / 2));  // source name
    at += 2 * std::uint32_t(writer.AppendUtf16LeText(bytes + at, (bodyEnd - at) / 2));  // computer name
    writer.PadTo4();
    const auto sidOffsetOut = std::uint32_t(writer.Offset());
    std::uint32_t sidLengthOut = 0;
    if (record.HasSid()) {
      writer.AppendBytes(record.At(record.UserSidOffset()), record.UserSidLength());
      sidLengthOut = record.UserSidLength();
    }
    const auto stringOffsetOut = std::uint32_t(writer.Offset());
    std::size_t stringCountOut = 0;
    if (record.HasStrings()) {
      const std::uint32_t stringsEnd = record.StringsEnd();
      const std::uint16_t stringCount = record.NumStrings();
      at = record.StringOffset();
      for (std::uint32_t i = 0; i < stringCount; ++i)
        at += 2 * std::uint32_t(writer.AppendUtf16LeText(bytes + at, (stringsEnd - at) / 2));
      stringCountOut = stringCount;
    }
    const auto dataOffsetOut = std::uint32_t(writer.Offset());
    std::uint32_t dataLengthOut = 0;
    if (record.HasData()) {
      writer.AppendBytes(record.At(record.DataOffset()), record.DataLength());
      dataLengthOut = record.DataLength();
    }
    return writer.Finish(bytes, stringCountOut, stringOffsetOut, sidLengthOut, sidOffsetOut, dataLengthOut,
                         dataOffsetOut);
  } catch (...) {
    out.Truncate(start);
    throw;
  }
}

}  // namespace

std::uint32_t AppendAnsiEventLogRecord(const EventRecordView& record, UINT codePage, AnsiRecordBuffer& out) {
  if (const std::uint32_t length = AppendDirect(record, codePage, out)) return length;
  return AppendViaWriter(record, codePage, out);
}

AnsiRecordConverter::AnsiRecordConverter(const LogFile& file)
    : file_(file), evtFile_(dynamic_cast<const EvtLogFile*>(&file)) {}

std::uint32_t AnsiRecordConverter::Append(std::size_t index, UINT codePage, AnsiRecordBuffer& out) const {
  if (evtFile_) {
    std::vector<std::uint8_t> scratch;  // used only by a record that the file holds in two pieces
    const EventRecordView record = evtFile_->RecordViewAt(index, scratch);
    if (const std::uint32_t length = AppendDirect(record, codePage, out)) return length;
    return AppendViaWriter(record, codePage, out);
  }
  return AppendAnsiEventLogRecord(file_.Record(index), codePage, out);
}

std::uint32_t AppendAnsiRecord(const LogFile& file, std::size_t index, UINT codePage, AnsiRecordBuffer& out) {
  return AnsiRecordConverter(file).Append(index, codePage, out);
}

}  // namespace evtkit::win32
