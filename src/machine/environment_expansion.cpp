/*
 * Replaces %NAME% references in UTF-8 text while measuring the result in UTF-16 units, and applies
 * a list of session variables through callbacks. SetSessionEnvironment hands expandable texts to
 * ExpandEnvironmentReferences, and both measure with Utf16Length. No state is kept between calls:
 * a later expansion sees an earlier value only if `lookup` reads what `set` stored.
 */
#include "machine/environment_expansion.h"

namespace evtkit::win32 {

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (char ch : utf8) {
    auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) != 0x80) ++units;  // each sequence's first byte
    if (byte >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}

std::optional<std::string> ExpandEnvironmentReferences(std::string_view text, const EnvironmentLookup& lookup,
                                                       std::size_t limit) {
  std::string expanded;
  std::size_t units = 0;
  auto append = [&](std::string_view piece) {
    // Counted before it is appended, so the result never grows past the limit, however long the
    // piece is.
    units += Utf16Length(piece);
    if (units > limit) return false;
    expanded.append(piece);
    return true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('%', i);
    std::size_t close = open == std::string_view::npos ? std::string_view::npos : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      if (!append(text.substr(i))) return std::nullopt;
      break;
    }
    if (!append(text.substr(i, open - i))) return std::nullopt;
    // An empty name, as in "%%", is not looked up and stays as written.
    const std::string* value = close > open + 1 ? lookup(text.substr(open + 1, close - open - 1)) : nullptr;
    // Unknown: the reference stays as written, both "%" included.
    if (!append(value ? std::string_view(*value) : text.substr(open, close - open + 1))) return std::nullopt;
    // Goes on behind the closing "%", so an inserted value is not scanned for references itself.
    // With A known, "%A%B%" leaves "B%", which has no pair and is copied.
    i = close + 1;
  }
  return expanded;
}

void SetSessionEnvironment(const std::vector<SessionEnvironmentValue>& values, const EnvironmentLookup& lookup,
                           const std::function<void(const std::string& name, const std::string& value)>& set,
                           std::string_view where, std::vector<std::string>& warnings) {
  const std::string limit = std::to_string(kEnvironmentValueLimit);
  auto tooLong = [&](const SessionEnvironmentValue& value) {
    if (Utf16Length(value.text) <= kEnvironmentValueLimit) return false;
    warnings.push_back(std::string(where) + ", value " + value.name + ": longer than " + limit +
                       " characters; the variable is not set");
    return true;
  };
  // Plain values come first so that an expandable one can refer to a plain one that stands later
  // in the list.
  for (const auto& value : values)
    if (!value.expandable && !tooLong(value)) set(value.name, value.text);
  for (const auto& value : values) {
    if (!value.expandable || tooLong(value)) continue;
    if (auto expanded = ExpandEnvironmentReferences(value.text, lookup)) {
      set(value.name, *expanded);
    } else {
      warnings.push_back(std::string(where) + ", value " + value.name + ": its expansion is longer than " + limit +
                         " characters; the text as written is used");
      set(value.name, value.text);
    }
  }
}

}  // namespace evtkit::win32
