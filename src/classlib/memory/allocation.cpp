#include "classlib/memory/allocation.h"

#include <new>

#include "classlib/cexception.h"

namespace evtkit::classlib {
namespace detail {
AllocationFailureHook g_allocationFailureHook = nullptr;
}

void* TryAllocate(std::size_t size) {
  if (AllocationFailureRequested(size)) return nullptr;
  return ::operator new(size == 0 ? 1 : size, std::nothrow);
}

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size);
  if (!block) AfxThrowMemoryException();
  return block;
}

void Free(void* block) { ::operator delete(block); }

void SetAllocationFailureHook(AllocationFailureHook hook) { detail::g_allocationFailureHook = hook; }

}  // namespace evtkit::classlib
