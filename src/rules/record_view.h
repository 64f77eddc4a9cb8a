#pragma once
// RecordView: the variable part of a record copy read with every offset and length checked
// against the copy, for rule modules. A record copy comes from a log file or an archive; what
// lies outside it reads as absent (an empty text, no data), never as a fault.
#include <cstdint>
#include <span>
#include <vector>

#include "classlib/cstring.h"
#include "support/export.h"
#include "win32/win32_types.h"

class CEvtStruct;

namespace evtkit::rules {

class EVTKIT_API RecordView {
 public:
  // A null record, or one without a record copy, gives a view that is not valid.
  explicit RecordView(const CEvtStruct* record);
  RecordView(const std::uint8_t* bytes, std::uint32_t length);

  // Whether there is a record copy whose fixed part fits in it.
  bool IsValid() const { return fixed_ != nullptr; }
  // The fixed part; only for a valid view.
  const EVENTLOGRECORD& Fixed() const { return *fixed_; }
  std::uint32_t Length() const { return length_; }

  // The event source's and the computer's names, each up to its terminator or the end of the
  // record copy.
  CString SourceName() const;
  CString ComputerName() const;

  // The insertion strings, as many of NumStrings as begin inside the record copy; a string that
  // runs to the end of the copy without a terminator is cut there.
  std::vector<CString> Strings() const;
  // Insertion string `index` (0 is %1); empty when the record has none there.
  CString String(std::size_t index) const;

  // The event's data bytes; empty when DataOffset and DataLength do not lie inside the copy.
  std::span<const std::uint8_t> Data() const;
  // The user's security identifier; empty when the record has none or it does not fit.
  std::span<const std::uint8_t> Sid() const;
  // The identifier in its text form "S-1-5-21-..."; empty when there is none or it is damaged.
  CString SidText() const;

 private:
  std::span<const std::uint8_t> Range(std::uint32_t offset, std::uint32_t size) const;
  CString TextAt(std::uint32_t offset, std::uint32_t* next) const;

  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t length_ = 0;
  const EVENTLOGRECORD* fixed_ = nullptr;
};

// The text form of a binary security identifier ("S-1-5-18"); empty when it is damaged.
EVTKIT_API CString SidToText(std::span<const std::uint8_t> sid);

}  // namespace evtkit::rules
