#include "platform/classlib/record_copy_arena.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/classlib/allocation.h"
#include "platform/classlib/cexception.h"
#include "platform/classlib/object_pool.h"

namespace evtkit::classlib {
namespace {

// A chunk starts with its count of live blocks, biased by kOpen while a thread still cuts
// blocks from it: the thread counts its blocks without atomics and, when it leaves the chunk,
// takes the bias back less that count. Whoever brings the count to zero frees the chunk.
struct alignas(16) Chunk {
  std::atomic<std::size_t> live;
};
constexpr std::size_t kOpen = std::size_t{1} << 62;

// Each block is preceded by its chunk (null: a block from the heap on its own).
struct BlockHeader {
  Chunk* chunk;
};
static_assert(sizeof(BlockHeader) == 8);

std::atomic<std::size_t> g_chunksHeld{0};

void ReleaseChunk(Chunk* chunk) noexcept {
  chunk->~Chunk();
  ::operator delete(static_cast<void*>(chunk));
  g_chunksHeld.fetch_sub(1, std::memory_order_relaxed);
}

void DropLive(Chunk* chunk, std::size_t count) noexcept {
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) == count) ReleaseChunk(chunk);
}

struct ThreadChunk {
  Chunk* chunk = nullptr;
  unsigned char* next = nullptr;
  unsigned char* end = nullptr;
  std::size_t cut = 0;

  void Leave() noexcept {
    if (!chunk) return;
    Chunk* left = chunk;
    chunk = nullptr;
    next = end = nullptr;
    DropLive(left, kOpen - cut);
    cut = 0;
  }
  // Starts a fresh chunk; false when the heap has none to give.
  bool Refill() noexcept {
    Leave();
    void* memory = ::operator new(kRecordArenaChunkSize, std::nothrow);
    if (!memory) return false;
    chunk = new (memory) Chunk{kOpen};
    g_chunksHeld.fetch_add(1, std::memory_order_relaxed);
    next = static_cast<unsigned char*>(memory) + sizeof(Chunk);
    end = static_cast<unsigned char*>(memory) + kRecordArenaChunkSize;
    return true;
  }
  ~ThreadChunk() { Leave(); }
};

// Initial-exec, as the object pool's: one instruction to reach it on every record.
[[gnu::tls_model("initial-exec")]] thread_local ThreadChunk t_chunk;

void* AllocateAlone(std::size_t size) {
  void* memory = ::operator new(sizeof(BlockHeader) + size, std::nothrow);
  if (!memory) AfxThrowMemoryException();
  auto* header = static_cast<BlockHeader*>(memory);
  header->chunk = nullptr;
  return header + 1;
}

}  // namespace

void* AllocateRecordCopy(std::size_t size) {
  if (AllocationFailureRequested(size)) AfxThrowMemoryException();
  if (!EVTKIT_POOLED_OBJECTS || size > kLargestArenaBlock) return AllocateAlone(size);
  const std::size_t need = (sizeof(BlockHeader) + size + 7) & ~std::size_t{7};
  ThreadChunk& own = t_chunk;
  if (static_cast<std::size_t>(own.end - own.next) < need && !own.Refill()) AfxThrowMemoryException();
  auto* header = reinterpret_cast<BlockHeader*>(own.next);
  own.next += need;
  ++own.cut;
  header->chunk = own.chunk;
  return header + 1;
}

void FreeRecordCopy(void* block) noexcept {
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (Chunk* chunk = header->chunk)
    DropLive(chunk, 1);
  else
    ::operator delete(static_cast<void*>(header));
}

std::size_t RecordArenaChunksHeld() { return g_chunksHeld.load(std::memory_order_relaxed); }

}  // namespace evtkit::classlib
