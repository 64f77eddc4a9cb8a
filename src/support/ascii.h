#pragma once
// ASCII characters: tests and case changes that leave every other byte as it stands, so that
// they apply to UTF-8 text and to text in any ANSI code page alike (no byte above 0x7F is an
// ASCII letter, and the C library's locale plays no part). Case without regard to the code
// page or to Unicode is in support/text_case.h and classlib's CompareNoCaseAnsi.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/byte_reader.h"

namespace evtkit::support {

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiLetter(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether every byte is below 0x80.
constexpr bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether UTF-16LE bytes are whole units, each below 0x80 (its ANSI form is then its low bytes
// in any code page). Four units at a time: each low byte below 0x80, each high byte 0.
inline bool IsAsciiUtf16Le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return false;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8)
    if (LoadLe64(bytes.data() + at) & 0xFF80FF80FF80FF80ull) return false;
  for (; at < bytes.size(); at += 2)
    if (bytes[at] >= 0x80 || bytes[at + 1] != 0) return false;
  return true;
}

}  // namespace evtkit::support
