#pragma once
// The chain of string tables that CString::LoadString searches, as the class library searches
// its modules' resources: the library's own table joins at load time, a host may add its own.
#include "support/export.h"
#include "win32/win32_types.h"

namespace evtkit::classlib {

struct StringResource {
  UINT id;
  const char* text;
};

// Adds a table (a static array that outlives the process's use of it) to the chain.
EVTKIT_API void RegisterStringTable(const StringResource* entries, int count);
// The text of an id, searching the tables in the order they joined; null when none holds it.
EVTKIT_API const char* FindStringResource(UINT id);

}  // namespace evtkit::classlib
