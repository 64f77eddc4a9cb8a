#include "rules/record_view.h"

#include <cstring>

#include "records/evt_struct.h"
#include "support/byte_reader.h"

namespace evtkit::rules {

RecordView::RecordView(const CEvtStruct* record) {
  if (!record || !record->GetEvent()) return;
  *this = RecordView(reinterpret_cast<const std::uint8_t*>(record->GetEvent()), record->GetEventLength());
}

RecordView::RecordView(const std::uint8_t* bytes, std::uint32_t length) {
  if (!bytes || length < sizeof(EVENTLOGRECORD)) return;
  bytes_ = bytes;
  length_ = length;
  fixed_ = reinterpret_cast<const EVENTLOGRECORD*>(bytes);
}

std::span<const std::uint8_t> RecordView::Range(std::uint32_t offset, std::uint32_t size) const {
  if (!fixed_ || offset > length_ || size > length_ - offset) return {};
  return {bytes_ + offset, size};
}

CString RecordView::TextAt(std::uint32_t offset, std::uint32_t* next) const {
  if (!fixed_ || offset >= length_) {
    if (next) *next = length_;
    return CString();
  }
  const auto* start = reinterpret_cast<const char*>(bytes_ + offset);
  const void* end = std::memchr(start, 0, length_ - offset);
  std::uint32_t size = end ? static_cast<std::uint32_t>(static_cast<const char*>(end) - start) : length_ - offset;
  if (next) *next = offset + size + (end ? 1 : 0);
  return CString(start, static_cast<int>(size));
}

CString RecordView::SourceName() const { return TextAt(sizeof(EVENTLOGRECORD), nullptr); }

CString RecordView::ComputerName() const {
  std::uint32_t next = 0;
  TextAt(sizeof(EVENTLOGRECORD), &next);
  return TextAt(next, nullptr);
}

std::vector<CString> RecordView::Strings() const {
  std::vector<CString> strings;
  if (!fixed_) return strings;
  std::uint32_t offset = fixed_->StringOffset;
  for (WORD i = 0; i < fixed_->NumStrings && offset < length_; ++i) strings.push_back(TextAt(offset, &offset));
  return strings;
}

CString RecordView::String(std::size_t index) const {
  if (!fixed_ || index >= fixed_->NumStrings) return CString();
  std::uint32_t offset = fixed_->StringOffset;
  for (std::size_t i = 0; i < index; ++i) {
    if (offset >= length_) return CString();
    TextAt(offset, &offset);
  }
  return TextAt(offset, nullptr);
}

std::span<const std::uint8_t> RecordView::Data() const {
  if (!fixed_) return {};
  return Range(fixed_->DataOffset, fixed_->DataLength);
}

std::span<const std::uint8_t> RecordView::Sid() const {
  if (!fixed_ || fixed_->UserSidLength == 0 || fixed_->UserSidOffset == 0) return {};
  return Range(fixed_->UserSidOffset, fixed_->UserSidLength);
}

CString RecordView::SidText() const { return SidToText(Sid()); }

CString SidToText(std::span<const std::uint8_t> sid) {
  // Revision, sub-authority count, 48-bit big-endian authority, 32-bit little-endian
  // sub-authorities.
  if (sid.size() < 8 || sid[0] != 1 || sid[1] > 15 || sid.size() < 8u + 4u * sid[1]) return CString();
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  CString text;
  if (authority >> 32)
    text.Format("S-1-0x%012llX", authority);
  else
    text.Format("S-1-%llu", authority);
  for (int i = 0; i < sid[1]; ++i) {
    const std::uint8_t* p = sid.data() + 8 + 4 * i;
    text.AppendFormat("-%u", static_cast<unsigned>(evtkit::support::LoadLe32(p)));
  }
  return text;
}

}  // namespace evtkit::rules
