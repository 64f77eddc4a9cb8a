#include "win32/advapi32/sid_text.h"

#include <charconv>
#include <cstdio>

#include "support/byte_reader.h"

namespace evtkit::win32 {

std::size_t ValidSidLength(const std::uint8_t* sid, std::size_t available) {
  return BinarySidLength(sid, available);
}

std::string SidToText(const std::uint8_t* sid, std::size_t available) {
  const std::size_t length = ValidSidLength(sid, available);
  if (!length) return {};
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-1-";
  // Authorities beyond 32 bits are written in hexadecimal, as Windows writes them.
  if (authority >> 32) {
    char hex[20];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  } else {
    text += std::to_string(authority);
  }
  for (std::size_t at = 8; at < length; at += 4) {
    const std::uint32_t part = support::LoadLe32(sid + at);
    text += '-';
    text += std::to_string(part);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> SidFromText(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
  text.remove_prefix(2);
  std::vector<std::uint64_t> parts;
  while (!text.empty()) {
    const std::size_t dash = text.find('-');
    const std::string_view part = text.substr(0, dash);
    std::uint64_t value = 0;
    int base = 10;
    std::string_view digits = part;
    if (parts.size() == 1 && (part.starts_with("0x") || part.starts_with("0X"))) {
      base = 16;
      digits.remove_prefix(2);
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    parts.push_back(value);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
    if (text.empty()) return std::nullopt;
  }
  if (parts.size() < 2 || parts[0] != 1 || parts[1] > 0xFFFFFFFFFFFFull || parts.size() - 2 > kMaxSidSubAuthorities)
    return std::nullopt;
  std::vector<std::uint8_t> sid{1, std::uint8_t(parts.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(std::uint8_t(parts[1] >> shift));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(std::uint8_t(parts[i] >> shift));
  }
  return sid;
}

}  // namespace evtkit::win32
