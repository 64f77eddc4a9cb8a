// The record copies' arena: blocks of every size whole and apart, chunks handed back when their
// last block goes (whichever thread frees it), many threads at once, and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "classlib/memory/allocation.h"
#include "classlib/memory/allocation_failure.h"
#include "classlib/cexception.h"
#include "classlib/memory/record_copy_arena.h"

namespace {

using evtkit::classlib::AllocateRecordCopy;
using evtkit::classlib::FreeRecordCopy;
using evtkit::classlib::RecordArenaChunksHeld;

struct Block {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

Block NewBlock(std::size_t size, unsigned char fill) {
  auto* data = static_cast<unsigned char*>(AllocateRecordCopy(size));
  std::memset(data, fill, size);
  return {data, size, fill};
}

bool Intact(const Block& block) {
  return std::all_of(block.data, block.data + block.size, [&](unsigned char c) { return c == block.fill; });
}

TEST(RecordCopyArena, BlocksOfEverySizeAreAlignedWholeAndApart) {
  // Around the header's rounding, the largest arena block and the heap's blocks above it.
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 100, 4095, 4096, 4097, 70000};
  std::vector<Block> blocks;
  for (int round = 0; round < 40; ++round)  // enough to span several chunks
    for (std::size_t size : sizes) blocks.push_back(NewBlock(size, static_cast<unsigned char>(blocks.size() * 7 + 1)));
  for (const Block& block : blocks) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data) % 8, 0u) << block.size;
    EXPECT_TRUE(Intact(block)) << "a block of " << block.size << " bytes was overwritten";
  }
  for (const Block& block : blocks) FreeRecordCopy(block.data);
  FreeRecordCopy(nullptr);
}

TEST(RecordCopyArena, ChunkGoesBackWhenItsLastBlockIsFreedOnAnyThread) {
  if (!evtkit::classlib::RecordCopiesShareChunks()) GTEST_SKIP() << "every block comes from the heap here";
  const std::size_t heldBefore = RecordArenaChunksHeld();
  // A thread of its own fills three chunks and ends; its blocks outlive it.
  std::vector<Block> blocks;
  std::thread([&] {
    const std::size_t perChunk = evtkit::classlib::kRecordArenaChunkSize / 512;
    for (std::size_t i = 0; i < perChunk * 3; ++i) blocks.push_back(NewBlock(500, static_cast<unsigned char>(i)));
  }).join();
  EXPECT_GE(RecordArenaChunksHeld(), heldBefore + 3);
  // Freed here in a shuffled order: the chunks stay while any block of theirs lives.
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
  const Block last = blocks.back();
  blocks.pop_back();
  for (const Block& block : blocks) {
    ASSERT_TRUE(Intact(block));
    FreeRecordCopy(block.data);
  }
  EXPECT_EQ(RecordArenaChunksHeld(), heldBefore + 1);
  EXPECT_TRUE(Intact(last));
  FreeRecordCopy(last.data);
  EXPECT_EQ(RecordArenaChunksHeld(), heldBefore);
}

TEST(RecordCopyArena, ManyThreadsCutAndFreeEachOthersBlocks) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::vector<std::vector<Block>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 sizes(static_cast<unsigned>(t));
      for (int i = 0; i < kPerThread; ++i) {
        made[t].push_back(NewBlock(sizes() % 600, static_cast<unsigned char>(t * 31 + i)));
        if (i % 3 == 0) {  // some go at once, from the thread that cut them
          FreeRecordCopy(made[t].back().data);
          made[t].pop_back();
        }
      }
    });
  for (auto& thread : threads) thread.join();
  threads.clear();
  // Each thread frees the blocks that another one cut, all at the same time.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (const Block& block : made[(t + 1) % kThreads]) {
        EXPECT_TRUE(Intact(block));
        FreeRecordCopy(block.data);
      }
    });
  for (auto& thread : threads) thread.join();
}

TEST(RecordCopyArena, FailureRaisesTheMemoryException) {
  struct Hook {
    Hook() {
      evtkit::classlib::SetAllocationFailureHook([](std::size_t size) { return size == 333 || size == 5000; });
    }
    ~Hook() { evtkit::classlib::SetAllocationFailureHook(nullptr); }
  } hook;
  for (std::size_t size : {std::size_t{333}, std::size_t{5000}}) {
    bool raised = false;
    try {
      FreeRecordCopy(AllocateRecordCopy(size));
    } catch (CMemoryException* e) {
      e->Delete();
      raised = true;
    }
    EXPECT_TRUE(raised) << size;
  }
  FreeRecordCopy(AllocateRecordCopy(334));  // others still succeed
}

}  // namespace
