#include "classlib/memory/object_pool.h"

#include "classlib/memory/allocation.h"
#include "classlib/memory/slot_pool.h"

namespace evtkit::classlib {
namespace {
struct ObjectPoolTag;
using ObjectPool = SlotPool<kObjectSlotSize, ObjectPoolTag>;
}  // namespace

void* AllocateObject(std::size_t size) {
#if EVTKIT_POOLED_OBJECTS
  if (size == kObjectSlotSize) return ObjectPool::Allocate();
#endif
  return Allocate(size);
}

void FreeObject(void* object, std::size_t size) noexcept {
#if EVTKIT_POOLED_OBJECTS
  if (size == kObjectSlotSize) return ObjectPool::Free(object);
#else
  (void)size;
#endif
  Free(object);
}

bool ObjectsArePooled() { return EVTKIT_POOLED_OBJECTS != 0; }

SlotPoolStatistics ObjectPoolStatistics() { return ObjectPool::Statistics(); }

}  // namespace evtkit::classlib
