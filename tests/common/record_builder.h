/*
 * Lays out one record in a single byte vector: fixed header, source, computer, optional SID,
 * strings, data, padding and a closing length. The variable parts are appended behind a zeroed
 * header, since their offsets are known only once they are placed, and the finished header is
 * copied over the zeros last. AsRecord then views those bytes through the header struct.
 */
#pragma once
// Builds single-byte EVENTLOGRECORDs byte for byte, as the event-log service delivers them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::testing {

struct RecordSpec {
  DWORD recordNumber = 1;
  DWORD timeGenerated = 1000000000;
  DWORD timeWritten = 1000000001;
  DWORD eventId = 6005;
  WORD eventType = EVENTLOG_INFORMATION_TYPE;
  WORD eventCategory = 0;
  std::string source = "EventLog";
  std::string computer = "WKS01";
  std::vector<std::uint8_t> sid;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> data;
  // Zero bytes put between the source's terminator and the computer name, so the computer name
  // starts later than directly after that terminator.
  std::size_t extraZerosAfterSource = 0;
};

inline std::vector<std::uint8_t> BuildRecord(const RecordSpec& spec) {
  std::vector<std::uint8_t> bytes(sizeof(EVENTLOGRECORD), 0);
  auto append = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  auto pad4 = [&] {
    while (bytes.size() % 4) bytes.push_back(0);
  };
  append(spec.source.c_str(), spec.source.size() + 1);
  bytes.insert(bytes.end(), spec.extraZerosAfterSource, 0);
  append(spec.computer.c_str(), spec.computer.size() + 1);
  // Stays 0 when there is no SID; otherwise it is the offset after padding to a multiple of 4.
  DWORD sidOffset = 0;
  if (!spec.sid.empty()) {
    pad4();
    sidOffset = static_cast<DWORD>(bytes.size());
    append(spec.sid.data(), spec.sid.size());
  }
  // With no strings this equals the data offset, as nothing is appended in between.
  DWORD stringOffset = static_cast<DWORD>(bytes.size());
  for (const auto& s : spec.strings) append(s.c_str(), s.size() + 1);
  DWORD dataOffset = static_cast<DWORD>(bytes.size());
  append(spec.data.data(), spec.data.size());
  pad4();
  // The length counts its own closing 4 bytes. The defaults give 56 + 9 + 6 = 71 bytes, padded to
  // 72, so Length is 76.
  DWORD length = static_cast<DWORD>(bytes.size() + 4);
  append(&length, 4);
  EVENTLOGRECORD fixed{};
  fixed.Length = length;
  fixed.Reserved = EVENTLOG_RECORD_SIGNATURE;
  fixed.RecordNumber = spec.recordNumber;
  fixed.TimeGenerated = spec.timeGenerated;
  fixed.TimeWritten = spec.timeWritten;
  fixed.EventID = spec.eventId;
  fixed.EventType = spec.eventType;
  fixed.NumStrings = static_cast<WORD>(spec.strings.size());
  fixed.EventCategory = spec.eventCategory;
  fixed.StringOffset = stringOffset;
  fixed.UserSidLength = static_cast<DWORD>(spec.sid.size());
  fixed.UserSidOffset = sidOffset;
  fixed.DataLength = static_cast<DWORD>(spec.data.size());
  fixed.DataOffset = dataOffset;
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  return bytes;
}

// The pointer looks into the vector's own storage, so the vector must outlive it and must not grow
// meanwhile.
inline const EVENTLOGRECORD* AsRecord(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const EVENTLOGRECORD*>(bytes.data());
}

// S-1-5-18 (LocalSystem) and S-1-5-21-1-2-3-1000 in binary form.
inline std::vector<std::uint8_t> LocalSystemSid() { return {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}; }
// Sub-authorities are little-endian: 0xE8, 3 is 232 + 3 * 256 = 1000.
inline std::vector<std::uint8_t> UnknownDomainSid() {
  return {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE8, 3, 0, 0};
}

}  // namespace evtkit::testing
