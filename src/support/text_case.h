#pragma once
// Names compared without regard to case, as Windows compares registry key names and file
// names: both sides upper-cased character by character (simple Unicode upper case).
#include <string>
#include <string_view>

#include "support/export.h"

namespace evtkit::win32 {

// The upper-cased form of a UTF-8 name, used as its key in indexes.
EVTKIT_INTERNAL std::string FoldCase(std::string_view utf8);
EVTKIT_INTERNAL bool EqualsNoCase(std::string_view left, std::string_view right);
// <0, 0, >0 like strcmp, on the folded forms (the order a hive keeps its subkey lists in).
EVTKIT_INTERNAL int CompareNoCase(std::string_view left, std::string_view right);

}  // namespace evtkit::win32
