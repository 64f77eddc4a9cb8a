#pragma once
// Sources that were copied from one another share one open log handle. The handle is closed
// once, when the last source holding it lets go.
#include "win32/win32_types.h"

namespace evtkit::sources {

// A source begins to hold a handle that OpenEventLogA just returned.
void HoldNewHandle(HANDLE handle);
// A copy begins to hold the same handle as the source it was copied from.
void ShareHandle(HANDLE handle);
// A source lets go of its handle; the last one to do so closes it (CloseEventLog).
void ReleaseHandle(HANDLE handle);

}  // namespace evtkit::sources
