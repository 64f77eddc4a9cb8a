#pragma once
// The object pool: the slots that CString and CEvtStruct objects (32 bytes each, several per
// record) are allocated from, through AllocateObject/FreeObject (allocation.h). Builds with
// AddressSanitizer allocate every object on the heap instead, so that it sees each lifetime.
#include <cstddef>

#include "classlib/memory/slot_pool_statistics.h"
#include "support/export.h"

#if defined(__SANITIZE_ADDRESS__)
#define EVTKIT_POOLED_OBJECTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EVTKIT_POOLED_OBJECTS 0
#endif
#endif
#ifndef EVTKIT_POOLED_OBJECTS
#define EVTKIT_POOLED_OBJECTS 1
#endif

namespace evtkit::classlib {

constexpr std::size_t kObjectSlotSize = 32;

// Whether objects of the slot size come from the pool (false in builds with AddressSanitizer).
bool ObjectsArePooled();
// The pool's figures: held bytes, slots in use and free (what a heap measure counts as free).
SlotPoolStatistics ObjectPoolStatistics();

}  // namespace evtkit::classlib
