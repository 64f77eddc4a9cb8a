#include "support/text_case.h"

#include <locale.h>
#include <wctype.h>

#include "support/code_page_text.h"
#include "support/ascii.h"

namespace evtkit::win32 {
namespace {

// Upper case of one code point, from the C library's Unicode tables (the C.UTF-8 locale,
// whatever the process's own locale is).
char32_t UpperCase(char32_t c) {
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return static_cast<unsigned char>(support::AsciiUpper(static_cast<char>(c)));
  if (unicode == static_cast<locale_t>(nullptr)) {
    // Latin-1 at least.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    return c;
  }
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
  if (support::IsAscii(utf8)) {
    std::string out(utf8);
    for (char& c : out) c = support::AsciiUpper(c);
    return out;
  }
  std::u16string wide = Utf16FromUtf8(utf8);
  std::u16string upper;
  upper.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char16_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      upper.push_back(unit);  // characters beyond the BMP keep their case, as in Windows' table
      continue;
    }
    char32_t mapped = UpperCase(unit);
    upper.push_back(mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit);
  }
  return Utf8FromUtf16(upper);
}

bool EqualsNoCase(std::string_view left, std::string_view right) {
  if (left.size() == right.size() && support::IsAscii(left) && support::IsAscii(right)) {
    for (std::size_t i = 0; i < left.size(); ++i)
      if (support::AsciiUpper(left[i]) != support::AsciiUpper(right[i])) return false;
    return true;
  }
  return FoldCase(left) == FoldCase(right);
}

int CompareNoCase(std::string_view left, std::string_view right) {
  return FoldCase(left).compare(FoldCase(right));
}

}  // namespace evtkit::win32
