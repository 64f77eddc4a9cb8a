#pragma once
// A slot pool's figures (slot_pool.h), apart from the pool, for code that only reports them.
#include <cstddef>

namespace evtkit::classlib {

struct SlotPoolStatistics {
  std::size_t blocks = 0;
  std::size_t bytesOfBlocks = 0;  // as asked of the heap
  std::size_t slotsInUse = 0;
  std::size_t slotsFree = 0;  // in a free list, a thread's or the pool's, or not yet carved
  std::size_t slotSize = 0;
  std::size_t threads = 0;  // threads that hold a list of free slots of their own
};

}  // namespace evtkit::classlib
