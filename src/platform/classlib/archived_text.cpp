#include "platform/classlib/archived_text.h"

namespace evtkit::classlib {

std::string AnsiFromArchivedUtf16(std::u16string_view text) {
  // Until the Windows-services layer provides its code-page conversion, code units of
  // Latin-1 pass as bytes and all others become "?", as a code page lacking them gives.
  std::string ansi;
  ansi.reserve(text.size());
  for (char16_t unit : text) ansi.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
  return ansi;
}

}  // namespace evtkit::classlib
