#pragma once
// The language and text conversion with which the formatter reads message tables: the local
// machine's default language (what LANG_USER_DEFAULT means) and its ANSI code page.
#include "win32/kernel32/modules.h"

namespace evtkit::win32 {

EVTKIT_INTERNAL MessageTextContext CurrentMessageTextContext();

}  // namespace evtkit::win32
