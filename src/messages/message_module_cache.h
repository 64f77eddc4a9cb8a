#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Entries are never removed.
#include "platform/classlib/ctyped_ptr_map.h"
#include "platform/win32/win32_types.h"

using MessageModuleCache = CTypedPtrMap<CMapStringToPtr, CString, HMODULE>;

EVTKIT_INTERNAL MessageModuleCache& MessageModules();
