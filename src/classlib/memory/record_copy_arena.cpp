#include "classlib/memory/record_copy_arena.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "classlib/memory/allocation.h"
#include "classlib/memory/allocation_failure.h"
#include "classlib/cexception.h"
#include "classlib/memory/object_pool.h"
#include "support/memcheck_probe.h"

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

// The calling thread's chunk. Trivially destructible, so that the fast path reaches it without
// a guard; a thread_local of its own, made on the first refill, leaves the chunk when the thread
// ends (after which the thread's blocks come from the heap one by one, as under memcheck).
struct ThreadChunk {
  Chunk* chunk;
  unsigned char* next;
  unsigned char* end;
  std::size_t cut;
  bool registered;
  bool retired;

  void Leave() noexcept {
    if (!chunk) return;
    Chunk* left = chunk;
    chunk = nullptr;
    next = end = nullptr;
    DropLive(left, kOpen - cut);
    cut = 0;
  }
};

thread_local constinit ThreadChunk t_chunk{};

struct ThreadChunkRetirement {
  ThreadChunkRetirement() = default;
  ThreadChunkRetirement(const ThreadChunkRetirement&) = delete;
  ThreadChunkRetirement& operator=(const ThreadChunkRetirement&) = delete;
  ~ThreadChunkRetirement() {
    t_chunk.Leave();
    t_chunk.retired = true;
  }
};

// Under memcheck every block comes from the heap on its own, so that memcheck sees each
// lifetime and bound.
bool UnderMemcheck() noexcept { return support::RunningUnderMemcheck(); }

// Starts a fresh chunk for this thread; false when the thread has ended or the heap has none.
bool Refill(ThreadChunk& own) noexcept {
  if (own.retired) return false;
  if (UnderMemcheck()) {
    own.retired = true;  // from here on, this thread's blocks come from the heap
    return false;
  }
  if (!own.registered) {
    static thread_local ThreadChunkRetirement retirement;
    (void)retirement;
    own.registered = true;
  }
  own.Leave();
  void* memory = ::operator new(kRecordArenaChunkSize, std::nothrow);
  if (!memory) return false;
  own.chunk = new (memory) Chunk{kOpen};
  g_chunksHeld.fetch_add(1, std::memory_order_relaxed);
  own.next = static_cast<unsigned char*>(memory) + sizeof(Chunk);
  own.end = static_cast<unsigned char*>(memory) + kRecordArenaChunkSize;
  return true;
}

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
  if (static_cast<std::size_t>(own.end - own.next) < need && !Refill(own)) {
    if (own.retired) return AllocateAlone(size);
    AfxThrowMemoryException();
  }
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

bool RecordCopiesShareChunks() { return EVTKIT_POOLED_OBJECTS && !UnderMemcheck(); }

std::size_t RecordArenaChunksHeld() { return g_chunksHeld.load(std::memory_order_relaxed); }

}  // namespace evtkit::classlib
