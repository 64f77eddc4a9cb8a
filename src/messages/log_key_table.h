#pragma once
// The log key table: one open registry key per event log, in the order the registry
// enumerates the logs under the EventLog key; one per machine, filled once for it
// (LoadLogKeys, while it is the local machine) and kept while the library is loaded.
#include "messages/registry_key.h"
#include "classlib/containers/carray.h"

using LogKeyTable = CTypedPtrArray<CPtrArray, CRegistryKey*>;

// The local machine's table.
EVTKIT_INTERNAL LogKeyTable& LogKeys();

// The EventLog key, as the registry key class opens it.
extern EVTKIT_INTERNAL const char* const kEventLogKeyPath;
