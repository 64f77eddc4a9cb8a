#pragma once
// The binary form of a security identifier, as records and account files hold it: revision
// (1), sub-authority count (at most 15), a 48-bit big-endian authority, then the count's
// 32-bit little-endian sub-authorities.
#include <cstddef>
#include <cstdint>

namespace evtkit::win32 {

inline constexpr std::size_t kMaxSidSubAuthorities = 15;

// The length of the valid binary SID at `sid`, reading at most `available` bytes; 0 when the
// bytes are no valid SID (revision other than 1, more than 15 sub-authorities, shorter than
// its count says).
inline std::size_t BinarySidLength(const std::uint8_t* sid, std::size_t available) {
  if (!sid || available < 8 || sid[0] != 1 || sid[1] > kMaxSidSubAuthorities) return 0;
  const std::size_t length = 8 + 4 * std::size_t(sid[1]);
  return length <= available ? length : 0;
}

}  // namespace evtkit::win32
