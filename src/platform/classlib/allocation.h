#pragma once
// Allocation of the blocks that cross the library, the host and the rule modules (record
// copies, read buffers). They come from the one process-wide allocator (operator new); a
// failure raises CMemoryException. A test can make the next allocations fail.
#include <cstddef>

#include "platform/export.h"

namespace evtkit::classlib {

// Returns null on failure (for callers that report the failure themselves).
EVTKIT_API void* TryAllocate(std::size_t size);
// Throws CMemoryException on failure.
EVTKIT_API void* Allocate(std::size_t size);
EVTKIT_API void Free(void* block);

// A hook that decides whether an allocation of `size` bytes fails; null removes it.
using AllocationFailureHook = bool (*)(std::size_t size);
EVTKIT_API void SetAllocationFailureHook(AllocationFailureHook hook);

}  // namespace evtkit::classlib
