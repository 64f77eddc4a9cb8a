/*
 * Provides raw blocks from operator new, with Allocate adding an exception to TryAllocate's null
 * result. Blocks from either go back through Free.
 */
#include "classlib/memory/allocation.h"

#include <new>

#include "classlib/cexception.h"
#include "classlib/memory/allocation_failure.h"

namespace evtkit::classlib {
#if EVTKIT_TEST_HOOKS
namespace detail {
AllocationFailureHook g_allocationFailureHook = nullptr;
}
void SetAllocationFailureHook(AllocationFailureHook hook) { detail::g_allocationFailureHook = hook; }
#endif

void* TryAllocate(std::size_t size) {
  if (AllocationFailureRequested(size)) return nullptr;
  // A zero size becomes one byte, and nothrow makes failure a null result instead of
  // std::bad_alloc.
  return ::operator new(size == 0 ? 1 : size, std::nothrow);
}

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size);
  if (!block) AfxThrowMemoryException();
  return block;
}

void Free(void* block) { ::operator delete(block); }

}  // namespace evtkit::classlib
