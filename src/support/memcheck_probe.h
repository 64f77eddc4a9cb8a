#pragma once
// Whether the process runs under valgrind's memcheck. The class library's allocators hand
// their memory out from blocks of their own; under memcheck they tell it of every lifetime
// (slot pools) or leave each block to the heap (the record-copy arena), so that memcheck still
// reports a use after free or a leak. Memcheck, not any valgrind tool: only memcheck answers a
// request for validity bits (the others return 0), so that a callgrind profile shows the
// allocators' own paths.
//
// EVTKIT_MEMCHECK_REQUESTS: whether valgrind's client-request header was there at build time
// (without it, the probe answers false and no request is made).
#if __has_include(<valgrind/memcheck.h>)
#define EVTKIT_MEMCHECK_REQUESTS 1
#else
#define EVTKIT_MEMCHECK_REQUESTS 0
#endif

#include "support/export.h"

namespace evtkit::support {

// Asked of valgrind once; the same answer for the life of the process.
EVTKIT_INTERNAL bool RunningUnderMemcheck() noexcept;

}  // namespace evtkit::support
