#include "platform/win32/ansi_event_record.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/win32/evt_format.h"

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

}  // namespace evtkit::win32
