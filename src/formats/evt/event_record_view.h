#pragma once
// One record of the EVENTLOGRECORD layout read through one view: its fixed fields by name, and
// where its parts lie (source name, computer name, SID, insertion strings, data), each part's
// bounds worked out in this one place for every reader. The layout is the same in an .evt file (texts
// in UTF-16LE) and in the record copy that ReadEventLogA hands out (texts in the single-byte
// code page); the view is told which.
//
// A view is made over bytes that hold the whole record (its fixed part and closing length
// at least). Making one costs nothing; each part's bounds are worked out when asked for (a few
// loads and compares). Damage() checks every part (a scan of the texts) and is run once per
// record, when the file is opened. A reader of a record that passed Damage() may take every
// part the view gives as lying inside the record.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "formats/binary_sid.h"
#include "formats/evt/evt_format.h"
#include "support/byte_reader.h"
#include "support/utf16_length.h"

namespace evtkit::win32::evt {

// The width of a text unit: UTF-16LE in a file, one byte in the record copy of ReadEventLogA.
enum class TextWidth : std::uint8_t { kSingleByte = 1, kUtf16 = 2 };

class EventRecordView {
 public:
  EventRecordView() = default;
  // `size` bytes at `bytes`, at least kRecordFixedSize + 4: the whole record, whose Length
  // field is not yet trusted.
  EventRecordView(const std::uint8_t* bytes, std::uint32_t size, TextWidth width)
      : bytes_(bytes), size_(size), width_(width) {}

  bool IsValid() const { return bytes_ != nullptr; }
  const std::uint8_t* Bytes() const { return bytes_; }
  std::uint32_t Size() const { return size_; }
  TextWidth Width() const { return width_; }
  // Where the body ends: the closing copy of Length follows everything else.
  std::uint32_t BodyEnd() const { return size_ - 4; }

  // The fixed fields, as stored.
  std::uint32_t Length() const { return U32(RecordField::Length); }
  std::uint32_t Signature() const { return U32(RecordField::Signature); }
  std::uint32_t RecordNumber() const { return U32(RecordField::RecordNumber); }
  std::uint32_t TimeGenerated() const { return U32(RecordField::TimeGenerated); }
  std::uint32_t TimeWritten() const { return U32(RecordField::TimeWritten); }
  std::uint32_t EventId() const { return U32(RecordField::EventId); }
  std::uint16_t EventType() const { return U16(RecordField::EventType); }
  std::uint16_t NumStrings() const { return U16(RecordField::NumStrings); }
  std::uint16_t EventCategory() const { return U16(RecordField::EventCategory); }
  std::uint16_t ReservedFlags() const { return U16(RecordField::ReservedFlags); }
  std::uint32_t ClosingRecordNumber() const { return U32(RecordField::ClosingRecordNumber); }
  std::uint32_t StringOffset() const { return U32(RecordField::StringOffset); }
  std::uint32_t UserSidLength() const { return U32(RecordField::UserSidLength); }
  std::uint32_t UserSidOffset() const { return U32(RecordField::UserSidOffset); }
  std::uint32_t DataLength() const { return U32(RecordField::DataLength); }
  std::uint32_t DataOffset() const { return U32(RecordField::DataOffset); }
  std::uint32_t ClosingLength() const { return U32(size_ - 4); }

  // The parts. The names begin right after the fixed part and may take the whole body. The
  // SID, the data and the strings are the record's when their count or length is not zero and
  // they lie after the fixed part, inside the body; the strings then run from StringOffset to
  // StringsEnd.
  static constexpr std::uint32_t NamesOffset() { return kRecordFixedSize; }
  bool HasSid() const { return PartInBody(UserSidOffset(), UserSidLength()); }
  bool HasData() const { return PartInBody(DataOffset(), DataLength()); }
  bool HasStrings() const {
    return NumStrings() != 0 && StringOffset() >= kRecordFixedSize && StringOffset() < BodyEnd();
  }
  // Where the strings end: where the data begin when they follow the strings, else the body's
  // end; 0 when the record has no strings.
  std::uint32_t StringsEnd() const {
    if (!HasStrings()) return 0;
    const std::uint32_t dataOffset = DataOffset();
    return std::min((DataLength() != 0 && dataOffset >= StringOffset()) ? dataOffset : BodyEnd(), BodyEnd());
  }
  const std::uint8_t* At(std::uint32_t offset) const { return bytes_ + offset; }

  // The room for text from `at` to `end`, in units; the units before the first NUL in it, or the
  // room when it holds none.
  std::uint32_t Room(std::uint32_t at, std::uint32_t end) const {
    return width_ == TextWidth::kUtf16 ? RoomOf<TextWidth::kUtf16>(at, end) : RoomOf<TextWidth::kSingleByte>(at, end);
  }
  std::uint32_t TextUnits(std::uint32_t at, std::uint32_t end) const {
    return width_ == TextWidth::kUtf16 ? TextUnitsOf<TextWidth::kUtf16>(at, end)
                                       : TextUnitsOf<TextWidth::kSingleByte>(at, end);
  }

  // Why the bytes are no valid record; nullopt when they are: signature and closing length,
  // the names and every string terminated inside the body (the strings before the data that
  // follow them), the SID and the data inside the body after the fixed part, the SID whole.
  std::optional<std::string> Damage() const {
    return width_ == TextWidth::kUtf16 ? DamageOf<TextWidth::kUtf16>() : DamageOf<TextWidth::kSingleByte>();
  }

 private:
  bool PartInBody(std::uint32_t offset, std::uint32_t length) const {
    return length != 0 && offset >= kRecordFixedSize && std::uint64_t(offset) + length <= BodyEnd();
  }
  template <TextWidth kWidth>
  static std::uint32_t RoomOf(std::uint32_t at, std::uint32_t end) {
    return kWidth == TextWidth::kUtf16 ? (end - at) / 2 : end - at;
  }
  template <TextWidth kWidth>
  std::uint32_t TextUnitsOf(std::uint32_t at, std::uint32_t end) const {
    const std::uint32_t room = RoomOf<kWidth>(at, end);
    if constexpr (kWidth == TextWidth::kUtf16) {
      return support::Utf16LeLength(bytes_ + at, room);
    } else {
      const void* nul = std::memchr(bytes_ + at, 0, room);
      return nul ? std::uint32_t(static_cast<const std::uint8_t*>(nul) - (bytes_ + at)) : room;
    }
  }

  template <TextWidth kWidth>
  std::optional<std::string> DamageOf() const {
    constexpr std::uint32_t kUnit = std::uint32_t(kWidth);
    if (Signature() != kSignature) return "the record signature is not \"LfLe\"";
    if (ClosingLength() != size_)
      return "the closing length " + std::to_string(ClosingLength()) + " differs from the length " +
             std::to_string(size_);
    const std::uint32_t bodyEnd = BodyEnd();
    std::uint32_t at = NamesOffset();
    for (const char* what : {"source name", "computer name"}) {
      const std::uint32_t room = RoomOf<kWidth>(at, bodyEnd);
      const std::uint32_t units = TextUnitsOf<kWidth>(at, bodyEnd);
      if (units == room) return std::string("the ") + what + " is not terminated within the record";
      at += (units + 1) * kUnit;
    }
    const std::uint32_t sidLength = UserSidLength(), sidOffset = UserSidOffset();
    if (sidLength != 0 && !PartInBody(sidOffset, sidLength))
      return "the user SID (offset " + std::to_string(sidOffset) + ", length " + std::to_string(sidLength) +
             ") lies outside the record";
    // A reader of the SID follows its own count of sub-authorities: it must stay in its bytes.
    if (sidLength != 0 && BinarySidLength(bytes_ + sidOffset, sidLength) == 0)
      return "the user SID at offset " + std::to_string(sidOffset) + " is malformed (revision " +
             std::to_string(sidLength >= 1 ? bytes_[sidOffset] : 0) + ", " +
             std::to_string(sidLength >= 2 ? bytes_[sidOffset + 1] : 0) + " sub-authorities in " +
             std::to_string(sidLength) + " bytes)";
    const std::uint32_t dataLength = DataLength(), dataOffset = DataOffset();
    if (dataLength != 0 && !PartInBody(dataOffset, dataLength))
      return "the data (offset " + std::to_string(dataOffset) + ", length " + std::to_string(dataLength) +
             ") lies outside the record";
    const std::uint16_t stringCount = NumStrings();
    if (stringCount != 0) {
      const std::uint32_t stringOffset = StringOffset();
      if (stringOffset < kRecordFixedSize || stringOffset >= bodyEnd)
        return "the string offset " + std::to_string(stringOffset) + " lies outside the record";
      // The strings end where the data begin, when the data follow them.
      const std::uint32_t stringsEnd = (dataLength != 0 && dataOffset >= stringOffset) ? dataOffset : bodyEnd;
      at = stringOffset;
      for (std::uint32_t i = 0; i < stringCount; ++i) {
        const std::uint32_t room = RoomOf<kWidth>(at, stringsEnd);
        const std::uint32_t units = TextUnitsOf<kWidth>(at, stringsEnd);
        if (units == room)
          return "string " + std::to_string(i + 1) + " of " + std::to_string(stringCount) +
                 " is not terminated within the record";
        at += (units + 1) * kUnit;
      }
    }
    return std::nullopt;
  }

  std::uint32_t U32(std::uint32_t offset) const { return support::LoadLe32(bytes_ + offset); }
  std::uint16_t U16(std::uint32_t offset) const { return support::LoadLe16(bytes_ + offset); }

  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t size_ = 0;
  TextWidth width_ = TextWidth::kUtf16;
};

}  // namespace evtkit::win32::evt
