// The slot pools behind the per-record objects: reuse of freed slots, many threads at once,
// allocation failure, and CString/CEvtStruct drawing from the object pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "classlib/memory/allocation.h"
#include "classlib/memory/allocation_failure.h"
#include "classlib/cexception.h"
#include "classlib/cstring.h"
#include "classlib/memory/object_pool.h"
#include "classlib/memory/slot_pool.h"
#include "records/evt_struct.h"

namespace {

using evtkit::classlib::SlotPool;

static_assert(sizeof(CEvtStruct) == evtkit::classlib::kObjectSlotSize, "a CEvtStruct fills one slot of the object pool");

// Runs `operation` and says whether it raised the class library's memory exception.
template <typename Operation>
bool RaisesMemoryException(Operation operation) {
  try {
    operation();
  } catch (CMemoryException* e) {
    e->Delete();
    return true;
  }
  return false;
}

// Removes the failure hook when a test ends, whatever the way.
struct FailureHook {
  explicit FailureHook(evtkit::classlib::AllocationFailureHook hook) { evtkit::classlib::SetAllocationFailureHook(hook); }
  ~FailureHook() { evtkit::classlib::SetAllocationFailureHook(nullptr); }
};

struct ReuseTag;
using ReusePool = SlotPool<32, ReuseTag>;

TEST(SlotPool, FreedSlotsAreHandedOutAgainAndBlocksAreKept) {
  // The slot freed last is the next one handed out.
  void* first = ReusePool::Allocate();
  ReusePool::Free(first);
  EXPECT_EQ(ReusePool::Allocate(), first);
  ReusePool::Free(first);

  // More slots than one block holds: distinct, aligned as the heap aligns, each whole.
  const std::size_t count = ReusePool::kSlotsPerBlock * 2 + 7;
  std::vector<void*> slots;
  for (std::size_t i = 0; i < count; ++i) {
    slots.push_back(ReusePool::Allocate());
    std::memset(slots.back(), static_cast<int>(i & 0xFF), ReusePool::kSlotSize);
  }
  EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), count);
  for (void* slot : slots) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % alignof(std::max_align_t), 0u);
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_EQ(static_cast<unsigned char*>(slots[i])[ReusePool::kSlotSize - 1], i & 0xFF) << "slot " << i;
  auto held = ReusePool::Statistics();
  EXPECT_EQ(held.slotsInUse, count);
  EXPECT_EQ(held.blocks, 3u);
  EXPECT_EQ(held.bytesOfBlocks, 3 * ReusePool::kBlockRequest);

  for (void* slot : slots) ReusePool::Free(slot);
  auto freed = ReusePool::Statistics();
  EXPECT_EQ(freed.slotsInUse, 0u);
  EXPECT_EQ(freed.slotsFree, 3 * ReusePool::kSlotsPerBlock);

  // The same number again reuses the freed slots: no new block.
  std::vector<void*> again;
  for (std::size_t i = 0; i < count; ++i) again.push_back(ReusePool::Allocate());
  EXPECT_EQ(ReusePool::Statistics().blocks, 3u);
  std::sort(slots.begin(), slots.end());
  std::size_t reused = 0;
  for (void* slot : again) reused += std::binary_search(slots.begin(), slots.end(), slot) ? 1 : 0;
  // All but the few carved ahead for this thread's own list.
  EXPECT_GE(reused, count - ReusePool::kBatch);
  for (void* slot : again) ReusePool::Free(slot);
  ReusePool::Free(nullptr);  // as delete of a null pointer
  EXPECT_EQ(ReusePool::Statistics().slotsInUse, 0u);
}

struct ThreadsTag;
using ThreadsPool = SlotPool<48, ThreadsTag>;

TEST(SlotPool, ThreadsAllocateAndFreeAtOnceAndHandTheirSlotsBackWhenTheyEnd) {
  // Each thread fills its slots with its own mark and checks them before freeing: a slot handed
  // to two owners at once would show another's mark. Half of each thread's slots are freed by
  // the next thread, so slots also move between threads.
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  constexpr int kPerRound = 150;
  std::mutex handedMutex;
  std::vector<std::vector<void*>> handed(kThreads);
  std::vector<int> wrongMarks(kThreads, 0);
  auto work = [&](int me) {
    const unsigned char mark = static_cast<unsigned char>(0x40 + me);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<void*> mine;
      for (int i = 0; i < kPerRound; ++i) {
        void* slot = ThreadsPool::Allocate();
        std::memset(slot, mark, ThreadsPool::kSlotSize);
        mine.push_back(slot);
      }
      for (void* slot : mine)
        for (std::size_t b = 0; b < ThreadsPool::kSlotSize; ++b)
          if (static_cast<unsigned char*>(slot)[b] != mark) ++wrongMarks[me];
      std::vector<void*> fromOthers;
      {
        std::lock_guard<std::mutex> lock(handedMutex);
        for (std::size_t i = 0; i < mine.size() / 2; ++i) handed[(me + 1) % kThreads].push_back(mine[i]);
        fromOthers.swap(handed[me]);
      }
      for (std::size_t i = mine.size() / 2; i < mine.size(); ++i) ThreadsPool::Free(mine[i]);
      for (void* slot : fromOthers) ThreadsPool::Free(slot);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (auto& thread : threads) thread.join();
  for (auto& left : handed)
    for (void* slot : left) ThreadsPool::Free(slot);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrongMarks[t], 0) << "thread " << t;
  // Every slot is back, the ended threads' own lists included.
  auto statistics = ThreadsPool::Statistics();
  EXPECT_EQ(statistics.slotsInUse, 0u);
  EXPECT_EQ(statistics.slotsFree, statistics.blocks * ThreadsPool::kSlotsPerBlock);
  EXPECT_LE(statistics.threads, 1u) << "only this thread's list is left";
}

struct FailureTag;
using FailurePool = SlotPool<32, FailureTag>;

TEST(SlotPool, AllocationFailureRaisesTheMemoryException) {
  struct Case {
    const char* what;
    evtkit::classlib::AllocationFailureHook hook;
  };
  const Case cases[] = {
      {"the slot itself", [](std::size_t size) { return size == FailurePool::kSlotSize; }},
      {"a new block for it", [](std::size_t size) { return size == FailurePool::kBlockRequest; }},
  };
  for (const auto& c : cases) {
    // Every slot that exists in use, so that the next allocation needs a new block.
    std::vector<void*> all;
    while (FailurePool::Statistics().slotsFree != 0) all.push_back(FailurePool::Allocate());
    {
      FailureHook failing(c.hook);
      EXPECT_TRUE(RaisesMemoryException([] { FailurePool::Allocate(); })) << c.what;
    }
    // The failure leaves the pool as it was: the next allocation, without the hook, succeeds.
    const std::size_t inUse = FailurePool::Statistics().slotsInUse;
    EXPECT_EQ(inUse, all.size()) << c.what;
    all.push_back(FailurePool::Allocate());
    EXPECT_EQ(FailurePool::Statistics().slotsInUse, inUse + 1) << c.what;
    for (void* slot : all) FailurePool::Free(slot);
  }
}

TEST(ObjectPool, CStringAndCEvtStructComeFromItAndFailAsTheClassLibraryDoes) {
  const auto before = evtkit::classlib::ObjectPoolStatistics();
  auto* text = new CString("a text longer than the inline capacity of a string");
  auto* record = new CEvtStruct;
  const auto during = evtkit::classlib::ObjectPoolStatistics();
  EXPECT_EQ(*text, "a text longer than the inline capacity of a string");
  EXPECT_EQ(record->GetEventLength(), 0u);
  delete text;
  CObject* asObject = record;
  delete asObject;  // through the base: the dynamic size goes back with it
  const auto after = evtkit::classlib::ObjectPoolStatistics();
  if (evtkit::classlib::ObjectsArePooled()) {
    EXPECT_EQ(during.slotsInUse, before.slotsInUse + 2);
  } else {
    EXPECT_EQ(during.slotsInUse, before.slotsInUse) << "builds with AddressSanitizer bypass the pool";
  }
  EXPECT_EQ(after.slotsInUse, before.slotsInUse);

  // The failure hook reaches both classes, pooled or not.
  FailureHook failing([](std::size_t size) { return size == evtkit::classlib::kObjectSlotSize; });
  EXPECT_TRUE(RaisesMemoryException([] { delete new CString("x"); }));
  EXPECT_TRUE(RaisesMemoryException([] { delete new CEvtStruct; }));
  EXPECT_EQ(evtkit::classlib::ObjectPoolStatistics().slotsInUse, before.slotsInUse);
}

}  // namespace
