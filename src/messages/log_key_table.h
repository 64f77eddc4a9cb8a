#pragma once
// The log key table: one open registry key per event log, in the order the registry
// enumerates the logs under the EventLog key; filled once per loaded library.
#include "messages/registry_key.h"
#include "classlib/containers/carray.h"

using LogKeyTable = CTypedPtrArray<CPtrArray, CRegistryKey*>;

EVTKIT_INTERNAL LogKeyTable& LogKeys();

// The EventLog key, as the registry key class opens it.
extern EVTKIT_INTERNAL const char* const kEventLogKeyPath;
