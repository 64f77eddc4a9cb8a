/*
 * Turns the numbers, status codes and failure inserts of logon events into fixed English texts,
 * and parses the textual forms in which such values arrive. The lookups return string literals, so
 * the pointers stay valid for the whole run, and an unknown value gives an empty string, not null.
 * The parsers report bad input as nullopt. Both public parsers trim blanks first and share the
 * strict helpers of the unnamed namespace. No state is kept between calls.
 */
#include "logon_vocabulary.h"

#include <charconv>
#include <cstdio>

namespace evtkit::security {

const char* NameOfLogonType(std::uint32_t logonType) {
  switch (logonType) {
    case 0:
      return "System";
    case 2:
      return "Interactive";
    case 3:
      return "Network";
    case 4:
      return "Batch";
    case 5:
      return "Service";
    case 6:
      return "Proxy";
    case 7:
      return "Unlock";
    case 8:
      return "NetworkCleartext";
    case 9:
      return "NewCredentials";
    case 10:
      return "RemoteInteractive";
    case 11:
      return "CachedInteractive";
    case 12:
      return "CachedRemoteInteractive";
    case 13:
      return "CachedUnlock";
    // Type 1 also ends here, as it has no case of its own.
    default:
      return "";
  }
}

const char* ReasonOfLogonStatus(std::uint32_t status) {
  switch (status) {
    case 0xC000005Eu:
      return "There are currently no logon servers available to service the logon request";
    case 0xC0000064u:
      return "User name does not exist";
    case 0xC000006Au:
      return "User name is correct but the password is wrong";
    case 0xC000006Du:
      return "Unknown user name or bad password";
    case 0xC000006Eu:
      return "Account restriction";
    case 0xC000006Fu:
      return "Logon outside the account's allowed days or times";
    case 0xC0000070u:
      return "Logon from a workstation the account may not use";
    case 0xC0000071u:
      return "The password has expired";
    case 0xC0000072u:
      return "The account is disabled";
    case 0xC0000133u:
      return "The clocks of the domain controller and this computer are too far apart";
    case 0xC000015Bu:
      return "The user has not been granted the requested logon type at this machine";
    case 0xC000018Cu:
      return "The trust relationship between the primary domain and the trusted domain failed";
    case 0xC0000192u:
      return "The NetLogon service is not started";
    case 0xC0000193u:
      return "The account has expired";
    case 0xC0000224u:
      return "The user must change the password at the next logon";
    case 0xC0000234u:
      return "The account is locked out";
    case 0xC00002EEu:
      return "An error occurred during logon";
    case 0xC0000413u:
      return "The machine is protected by an authentication firewall";
    default:
      return "";
  }
}

// Compares the whole insert exactly, without trimming, so "%%2304 " with a trailing blank finds
// nothing.
const char* ReasonOfFailureInsert(std::string_view insert) {
  static const struct {
    const char* insert;
    const char* reason;
  } kReasons[] = {
      {"%%2304", "An error occurred during logon"},
      {"%%2305", "The specified user account has expired"},
      {"%%2306", "The NetLogon component is not active"},
      {"%%2307", "Account locked out"},
      {"%%2308", "The user has not been granted the requested logon type at this machine"},
      {"%%2309", "The specified account's password has expired"},
      {"%%2310", "Account currently disabled"},
      {"%%2311", "Account logon time restriction violation"},
      {"%%2312", "User not allowed to logon at this computer"},
      {"%%2313", "Unknown user name or bad password"},
  };
  for (const auto& entry : kReasons)
    if (insert == entry.insert) return entry.reason;
  return "";
}

namespace {
// Accepts digits only: from_chars skips no blanks and takes no plus sign, no "0x" prefix and, for
// an unsigned type, no minus sign.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check rejects trailing text, such as "3x", where from_chars succeeds after the first
  // digit; the error check also catches values above 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Requires the prefix and at least one character after it, which is cut off because from_chars
// does not take it.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  return ParseUnsigned(text.substr(2), 16);
}

// Returns a view into the caller's text, so nothing is copied.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
}  // namespace

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  text = Trimmed(text);
  auto value = ParseHex(text);
  // Without the "0x" prefix the text counts as decimal, leading zeros included: "010" gives 10.
  if (!value) value = ParseUnsigned(text, 10);
  // Checked before the cast, which would otherwise turn 0x100000000 into 0.
  if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> NormalizeLogonId(std::string_view text) {
  text = Trimmed(text);
  std::optional<std::uint64_t> value;
  // The older form holds the high and low 32-bit halves, in that order.
  if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
    std::string_view inner = text.substr(1, text.size() - 2);
    std::size_t comma = inner.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto high = ParseHex(Trimmed(inner.substr(0, comma)));
    auto low = ParseHex(Trimmed(inner.substr(comma + 1)));
    // A low half above 32 bits would spill into the high one when they are joined.
    if (!high || !low || *high > 0xFFFFFFFFu || *low > 0xFFFFFFFFu) return std::nullopt;
    // "(0x1,0x3E7)" gives 0x00000001000003e7.
    value = (*high << 32) | *low;
  } else {
    // Only hexadecimal is taken here, unlike in ParseNumber: "999" gives nullopt.
    value = ParseHex(text);
  }
  if (!value) return std::nullopt;
  // The result needs 19 bytes: the prefix, 16 digits and the terminator.
  char normalized[24];
  std::snprintf(normalized, sizeof normalized, "0x%016llx", static_cast<unsigned long long>(*value));
  return std::string(normalized);
}

}  // namespace evtkit::security
