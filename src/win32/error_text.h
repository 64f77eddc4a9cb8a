#pragma once
// evtkit's own words for an error code that the Windows services set, after its number
// ("error 2: not found"): never the text of the machine being read, which may be in another
// language or missing.
#include <string>

#include "win32/win32_types.h"

namespace evtkit::win32 {

std::string ErrorText(DWORD code);

}  // namespace evtkit::win32
