#pragma once
// The conversion of UTF-16 text found in an archive (a string with the Unicode mark) to the
// single-byte ANSI text that CString holds.
#include <string>
#include <string_view>

#include "platform/export.h"

namespace evtkit::classlib {
EVTKIT_INTERNAL std::string AnsiFromArchivedUtf16(std::u16string_view text);
}
