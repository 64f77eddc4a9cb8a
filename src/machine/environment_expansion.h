#pragma once
// Expanding "%NAME%" references against a machine's environment, bounded as the system bounds
// it: no environment value, and no expansion, is longer than 32,767 UTF-16 units. Values that
// refer to each other would otherwise grow without limit (each referring twice to the one
// before doubles the text at every step).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace evtkit::win32 {

// The longest environment value, in UTF-16 units (characters as the system counts them).
inline constexpr std::size_t kEnvironmentValueLimit = 32767;

// The length of UTF-8 text in UTF-16 units: four-byte sequences count two.
std::size_t Utf16Length(std::string_view utf8);

// The variable named (case folded by the caller's lookup), or null when there is none.
using EnvironmentLookup = std::function<const std::string*(std::string_view name)>;

// `text` with each "%NAME%" that names a variable replaced by its value; a reference to no
// variable stays as written, both "%" included. Nothing when the result would be longer than
// `limit` UTF-16 units: the expansion stops there, never building the longer text.
std::optional<std::string> ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup,
                                                       std::size_t limit = kEnvironmentValueLimit);

// One value of the Session Manager's Environment key, in the key's order.
struct SessionEnvironmentValue {
  std::string name;
  std::string text;  // UTF-8, as written
  bool expandable = false;  // REG_EXPAND_SZ
};

// Sets the key's variables as the session manager does: plain texts first, then the expandable
// ones against what is set so far, in the key's own order. A value that is, or expands to,
// more than kEnvironmentValueLimit units is reported in `warnings` (`where` names the key);
// an expansion that overflows leaves the text as written, a text that is itself too long is
// not set.
void SetSessionEnvironment(const std::vector<SessionEnvironmentValue>& values, const EnvironmentLookup& lookup,
                           const std::function<void(const std::string& name, const std::string& value)>& set,
                           std::string_view where, std::vector<std::string>& warnings);

}  // namespace evtkit::win32
