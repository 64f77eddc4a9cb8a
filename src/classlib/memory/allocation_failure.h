#pragma once
// Allocation failures on request, for the tests of what a failed allocation leaves behind. The
// hook exists only in the build of the library that the tests link (EVTKIT_TEST_HOOKS=1);
// elsewhere no allocation asks for it. The few sources that include this header are built
// once for each kind (src/CMakeLists.txt), so that no program mixes the two.
#include <cstddef>

#ifndef EVTKIT_TEST_HOOKS
#error "allocation_failure.h: the source must be built with EVTKIT_TEST_HOOKS set to 0 or 1"
#endif

namespace evtkit::classlib {

#if EVTKIT_TEST_HOOKS
// A hook that decides whether an allocation of `size` bytes fails; null removes it.
using AllocationFailureHook = bool (*)(std::size_t size);
void SetAllocationFailureHook(AllocationFailureHook hook);

namespace detail {
extern AllocationFailureHook g_allocationFailureHook;
}
// Whether the hook makes an allocation of `size` bytes fail (for the allocators of our own).
inline bool AllocationFailureRequested(std::size_t size) {
  AllocationFailureHook hook = detail::g_allocationFailureHook;
  return hook != nullptr && hook(size);
}
#else
constexpr bool AllocationFailureRequested(std::size_t) { return false; }
#endif

}  // namespace evtkit::classlib
