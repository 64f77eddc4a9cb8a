#pragma once
// Allocation of the blocks that cross the library, the host and the rule modules (record
// copies, read buffers). They come from the one process-wide allocator (operator new); a
// failure raises CMemoryException. (The test build can make allocations fail:
// allocation_failure.h.)
#include <cstddef>

#include "support/export.h"

namespace evtkit::classlib {

// Returns null on failure (for callers that report the failure themselves).
EVTKIT_API void* TryAllocate(std::size_t size);
// Throws CMemoryException on failure.
EVTKIT_API void* Allocate(std::size_t size);
EVTKIT_API void Free(void* block);

// The small objects that a source holds once per record (CString, CEvtStruct) are allocated
// through these: objects of the slot size from the object pool (object_pool.h), any other size
// (a derived class) from Allocate. Both throw CMemoryException on failure.
EVTKIT_API void* AllocateObject(std::size_t size);
EVTKIT_API void FreeObject(void* object, std::size_t size) noexcept;

// The blocks that the library copies its records into (CEvtStruct's record copy), aligned to 8
// bytes, from the record-copy arena (record_copy_arena.h); they are not for hosts or modules,
// and are not exported. A failure raises CMemoryException; FreeRecordCopy(null) does nothing.
void* AllocateRecordCopy(std::size_t size);
void FreeRecordCopy(void* block) noexcept;

}  // namespace evtkit::classlib

// Class-specific allocation through AllocateObject/FreeObject, in a class's public part. The
// placement forms keep `new (place) T` working. Sized delete: a class with a virtual destructor
// hands back its dynamic size, so a derived class's objects go back to where they came from.
#define EVTKIT_OBJECT_ALLOCATION                                                                      \
  static void* operator new(std::size_t size) { return evtkit::classlib::AllocateObject(size); }      \
  static void operator delete(void* object, std::size_t size) noexcept {                             \
    evtkit::classlib::FreeObject(object, size);                                                       \
  }                                                                                                   \
  static void* operator new(std::size_t, void* place) noexcept { return place; }                     \
  static void operator delete(void*, void*) noexcept {}
