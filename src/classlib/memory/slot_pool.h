#pragma once
// SlotPool: fixed-size slots carved from blocks of many slots, for small objects that are
// allocated by the million (a source's records and their texts). A slot carries no heap header
// of its own; a freed slot goes back to a free list and is handed out again. Blocks stay for the
// life of the process, as the class library's fixed-size allocators keep theirs.
//
// Thread safety: each thread keeps a short list of free slots of its own, so that most
// allocations and frees take no lock; it refills from, and spills into, the pool's list under
// the pool's mutex, and hands everything back when the thread ends. A slot may be freed by
// another thread than the one that allocated it.
//
// Memcheck is told of every slot's lifetime (a memory pool of its client requests), so that it
// still reports a slot that is used after its free, or leaked.
//
// Each pool is one instantiation: `Tag` tells pools of the same slot size apart.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "classlib/memory/allocation.h"
#include "classlib/memory/allocation_failure.h"
#include "classlib/memory/slot_pool_statistics.h"
#include "classlib/cexception.h"
#include "support/memcheck_probe.h"

#if EVTKIT_MEMCHECK_REQUESTS
#include <valgrind/memcheck.h>  // the pool's client requests
#endif

namespace evtkit::classlib {

template <std::size_t SlotSize, typename Tag>
class SlotPool {
  static_assert(SlotSize >= sizeof(void*) && SlotSize % alignof(std::max_align_t) == 0,
                "a slot holds a free-list link and keeps the heap's alignment");

 public:
  static constexpr std::size_t kSlotSize = SlotSize;
  // Blocks just under 64 KiB: a heap chunk of exactly 64 KiB, far below the size at which
  // malloc maps memory of its own, so a block is part of the heap like any other allocation.
  static constexpr std::size_t kBlockRequest = 65536 - 2 * sizeof(void*);
  static constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
  static constexpr std::size_t kSlotsPerBlock = (kBlockRequest - kBlockHeader) / SlotSize;
  // A thread's own list: at most kThreadSlots slots; it refills and spills kBatch at a time.
  static constexpr int kThreadSlots = 64;
  static constexpr int kBatch = 32;

  SlotPool() = delete;

  // A slot of kSlotSize bytes, aligned as the heap aligns; CMemoryException when the heap is
  // exhausted or the allocation failure hook says so.
  static void* Allocate() {
    if (AllocationFailureRequested(SlotSize)) AfxThrowMemoryException();
    ThreadSlots& mine = threadSlots_;
    Slot* slot = mine.head;
    if (slot == nullptr) return AllocateSlow();
    mine.head = ReadLink(slot);
    mine.count.store(mine.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    ++mine.room;
    MarkAllocated(slot);
    return slot;
  }

  static void Free(void* object) noexcept {
    if (object == nullptr) return;
    Slot* slot = static_cast<Slot*>(object);
    MarkFreed(slot);
    ThreadSlots& mine = threadSlots_;
    if (mine.room == 0) return FreeSlow(slot);
    WriteLink(slot, mine.head);
    mine.head = slot;
    mine.count.store(mine.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    --mine.room;
  }

  // Exact while no other thread allocates or frees.
  static SlotPoolStatistics Statistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    SlotPoolStatistics statistics;
    statistics.slotSize = SlotSize;
    statistics.blocks = blocks_;
    statistics.bytesOfBlocks = blocks_ * kBlockRequest;
    std::size_t free = freeCount_ + static_cast<std::size_t>(carveEnd_ - carve_) / SlotSize;
    for (ThreadSlots* t = threads_; t != nullptr; t = t->nextThread) {
      free += static_cast<std::size_t>(t->count.load(std::memory_order_relaxed));
      ++statistics.threads;
    }
    statistics.slotsFree = free;
    statistics.slotsInUse = blocks_ * kSlotsPerBlock - free;
    return statistics;
  }

 private:
  struct Slot {
    Slot* next;
  };
  struct Block {
    Block* next;
  };
  // Trivially destructible, so that a free during the thread's (or the process's) last
  // destructors still finds it; `retired` then sends everything to the pool's list.
  struct ThreadSlots {
    Slot* head;
    std::atomic<int> count;  // read by Statistics from other threads
    int room;                // frees that may still go to `head`; 0 sends a free to FreeSlow
    bool registered;
    bool retired;
    ThreadSlots* previousThread;
    ThreadSlots* nextThread;
  };
  static_assert(std::is_trivially_destructible_v<ThreadSlots>);
  // Its destructor, at the thread's end, hands the thread's slots back.
  struct ThreadSlotsRetirement {
    ThreadSlotsRetirement() = default;
    ThreadSlotsRetirement(const ThreadSlotsRetirement&) = delete;
    ThreadSlotsRetirement& operator=(const ThreadSlotsRetirement&) = delete;
    ~ThreadSlotsRetirement() { Retire(threadSlots_); }
  };

  // Memcheck's client requests cost some instructions even outside it: they are made only
  // under it. Set with the first block, before any slot exists; every thread takes the mutex
  // before its first fast allocation or free.
  static bool UnderMemcheck() { return underMemcheck_.load(std::memory_order_relaxed); }

  static Slot* ReadLink(Slot* slot) {
#if EVTKIT_MEMCHECK_REQUESTS
    if (UnderMemcheck()) {
      VALGRIND_MAKE_MEM_DEFINED(slot, sizeof(Slot));
      Slot* next = slot->next;
      VALGRIND_MAKE_MEM_NOACCESS(slot, sizeof(Slot));
      return next;
    }
#endif
    return slot->next;
  }
  static void WriteLink(Slot* slot, Slot* next) {
#if EVTKIT_MEMCHECK_REQUESTS
    if (UnderMemcheck()) {
      VALGRIND_MAKE_MEM_UNDEFINED(slot, sizeof(Slot));
      slot->next = next;
      VALGRIND_MAKE_MEM_NOACCESS(slot, sizeof(Slot));
      return;
    }
#endif
    slot->next = next;
  }
  static void MarkAllocated([[maybe_unused]] Slot* slot) {
#if EVTKIT_MEMCHECK_REQUESTS
    if (UnderMemcheck()) VALGRIND_MEMPOOL_ALLOC(&mutex_, slot, SlotSize);
#endif
  }
  static void MarkFreed([[maybe_unused]] Slot* slot) {
#if EVTKIT_MEMCHECK_REQUESTS
    if (UnderMemcheck()) VALGRIND_MEMPOOL_FREE(&mutex_, slot);
#endif
  }

  // Under the mutex: a slot of the pool's list, or a new one carved; null when the heap has
  // no block to give.
  static Slot* TakeLocked() {
    if (free_ != nullptr) {
      Slot* slot = free_;
      free_ = ReadLink(slot);
      --freeCount_;
      return slot;
    }
    if (carve_ == carveEnd_ && !AddBlockLocked()) return nullptr;
    Slot* slot = reinterpret_cast<Slot*>(carve_);
    carve_ += SlotSize;
    return slot;
  }
  static void GiveLocked(Slot* slot) {
    WriteLink(slot, free_);
    free_ = slot;
    ++freeCount_;
  }
  static bool AddBlockLocked() {
    void* memory = TryAllocate(kBlockRequest);
    if (memory == nullptr) return false;
#if EVTKIT_MEMCHECK_REQUESTS
    if (blocks_ == 0 && support::RunningUnderMemcheck()) {
      VALGRIND_CREATE_MEMPOOL(&mutex_, 0, 0);
      underMemcheck_.store(true, std::memory_order_relaxed);
    }
#endif
    Block* block = static_cast<Block*>(memory);
    block->next = blockList_;
    blockList_ = block;
    ++blocks_;
    carve_ = static_cast<unsigned char*>(memory) + kBlockHeader;
    carveEnd_ = carve_ + kSlotsPerBlock * SlotSize;
#if EVTKIT_MEMCHECK_REQUESTS
    if (UnderMemcheck()) VALGRIND_MAKE_MEM_NOACCESS(carve_, kSlotsPerBlock * SlotSize);
#endif
    return true;
  }

  static void RegisterLocked(ThreadSlots& mine) {
    mine.registered = true;
    mine.previousThread = nullptr;
    mine.nextThread = threads_;
    if (threads_ != nullptr) threads_->previousThread = &mine;
    threads_ = &mine;
    mine.room = kThreadSlots - mine.count.load(std::memory_order_relaxed);
  }
  // The first slow call of a thread arranges for its slots to go back when it ends.
  static void PrepareThread(ThreadSlots& mine) {
    if (mine.registered || mine.retired) return;
    static thread_local ThreadSlotsRetirement retirement;
    (void)retirement;
    std::lock_guard<std::mutex> lock(mutex_);
    RegisterLocked(mine);
  }
  static void Retire(ThreadSlots& mine) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (mine.head != nullptr) {
      Slot* slot = mine.head;
      mine.head = ReadLink(slot);
      GiveLocked(slot);
    }
    mine.count.store(0, std::memory_order_relaxed);
    mine.room = 0;
    if (mine.registered) {
      if (mine.previousThread != nullptr)
        mine.previousThread->nextThread = mine.nextThread;
      else
        threads_ = mine.nextThread;
      if (mine.nextThread != nullptr) mine.nextThread->previousThread = mine.previousThread;
      mine.registered = false;
    }
    mine.retired = true;
  }

  [[gnu::noinline]] static void* AllocateSlow() {
    ThreadSlots& mine = threadSlots_;
    PrepareThread(mine);
    Slot* slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = TakeLocked();
      // A live thread takes a batch for its own list (empty here); a retired one only the slot.
      if (slot != nullptr && !mine.retired) {
        Slot* head = nullptr;
        int taken = 0;
        for (; taken < kBatch - 1; ++taken) {
          Slot* extra = TakeLocked();
          if (extra == nullptr) break;
          WriteLink(extra, head);
          head = extra;
        }
        mine.head = head;
        mine.count.store(taken, std::memory_order_relaxed);
        mine.room = kThreadSlots - taken;
      }
    }
    if (slot == nullptr) AfxThrowMemoryException();
    MarkAllocated(slot);
    return slot;
  }

  [[gnu::noinline]] static void FreeSlow(Slot* slot) noexcept {
    ThreadSlots& mine = threadSlots_;
    PrepareThread(mine);
    std::lock_guard<std::mutex> lock(mutex_);
    if (mine.retired) {
      GiveLocked(slot);
      return;
    }
    // The thread's list is full (or new): all but kBatch of it go to the pool's list.
    Slot* head = mine.head;
    int count = mine.count.load(std::memory_order_relaxed);
    for (; count > kBatch; --count) {
      Slot* spilled = head;
      head = ReadLink(spilled);
      GiveLocked(spilled);
    }
    WriteLink(slot, head);
    mine.head = slot;
    ++count;
    mine.count.store(count, std::memory_order_relaxed);
    mine.room = kThreadSlots - count;
  }

  // Constant-initialised and trivially destructible: usable before any constructor and after
  // every destructor of the process.
  static_assert(std::is_trivially_destructible_v<std::mutex>);
  static inline std::mutex mutex_;
  static inline Slot* free_ = nullptr;
  static inline std::size_t freeCount_ = 0;
  static inline unsigned char* carve_ = nullptr;
  static inline unsigned char* carveEnd_ = nullptr;
  static inline Block* blockList_ = nullptr;
  static inline std::size_t blocks_ = 0;
  static inline ThreadSlots* threads_ = nullptr;
  static inline std::atomic<bool> underMemcheck_{false};
  static inline thread_local constinit ThreadSlots threadSlots_{};
};

}  // namespace evtkit::classlib
