#include "win32/advapi32/ansi_event_record.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "machine/ansi_text.h"
#include "formats/evt/evt_format.h"

namespace evtkit::win32 {

using namespace evt;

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
  while (length < maxUnits && ReadU16(units + 2 * length) != 0) ++length;
  std::u16string text(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = char16_t(ReadU16(units + 2 * i));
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
  WriteU32(record + 0, std::uint32_t(length));
  WriteU32(record + 4, kSignature);
  WriteU16(record + 26, std::uint16_t(stringCount));
  WriteU32(record + 36, stringOffset);
  WriteU32(record + 40, sidLength);
  WriteU32(record + 44, sidOffset);
  WriteU32(record + 48, dataLength);
  WriteU32(record + 52, dataOffset);
  WriteU32(record + length - 4, std::uint32_t(length));
  return std::uint32_t(length);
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

}  // namespace evtkit::win32
