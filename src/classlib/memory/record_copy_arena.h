#pragma once
// The record copies' arena: the blocks that CEvtStruct copies its records into. A source holds
// one per record and none is freed while a log is read, so the heap would find each in its
// slow path; here each thread cuts them from a chunk of its own with a pointer bump instead.
// A chunk goes back to the heap when its last block is freed (from any thread). Blocks larger
// than kLargestArenaBlock, and every block in builds with AddressSanitizer or under memcheck,
// come from the heap one by one. Allocation failure (and the failure hook) raises
// CMemoryException.
#include <cstddef>

#include "classlib/memory/allocation.h"
#include "support/export.h"

namespace evtkit::classlib {

constexpr std::size_t kRecordArenaChunkSize = 64 * 1024;
constexpr std::size_t kLargestArenaBlock = 4096;

// AllocateRecordCopy and FreeRecordCopy are declared with the other allocators (allocation.h).

// Whether blocks are cut from chunks (false with AddressSanitizer and under memcheck), for tests.
EVTKIT_INTERNAL bool RecordCopiesShareChunks();
// Chunks the arena holds (allocated and not yet returned), for tests.
EVTKIT_INTERNAL std::size_t RecordArenaChunksHeld();

}  // namespace evtkit::classlib
