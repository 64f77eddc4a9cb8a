#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Rendering only adds entries. The cache counts
// the changes of entries it holds (replaced or removed), so that a module a reader found
// through it can tell whether the cache still says so; an entry added changes no answer given.
//
// Several threads may render on one machine at once: a reader-writer lock guards the map
// (asked only while a rendering plan is made, not for every record: the plans keep their
// modules), and the count of changes, which every rendering reads, is an atomic read without it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "classlib/containers/ctyped_ptr_map.h"
#include "win32/win32_types.h"

class EVTKIT_INTERNAL MessageModuleCache {
 public:
  explicit MessageModuleCache(int blockSize) : map_(blockSize) {}
  MessageModuleCache(const MessageModuleCache&) = delete;
  MessageModuleCache& operator=(const MessageModuleCache&) = delete;

  BOOL Lookup(const char* path, HMODULE& module) const {
    std::shared_lock lock(mutex_);
    return map_.Lookup(path, module);
  }
  void SetAt(const char* path, HMODULE module) {
    std::unique_lock lock(mutex_);
    HMODULE held = nullptr;
    if (map_.Lookup(path, held)) changes_.fetch_add(1, std::memory_order_acq_rel);
    map_.SetAt(path, module);
  }
  // Adds the entry unless the path has one already (another thread loaded it meanwhile);
  // returns the module the cache then holds for the path.
  HMODULE AddIfAbsent(const char* path, HMODULE module) {
    std::unique_lock lock(mutex_);
    HMODULE held = nullptr;
    if (map_.Lookup(path, held)) return held;
    map_.SetAt(path, module);
    return module;
  }
  BOOL RemoveKey(const char* path) {
    std::unique_lock lock(mutex_);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    return map_.RemoveKey(path);
  }
  void RemoveAll() {
    std::unique_lock lock(mutex_);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    map_.RemoveAll();
  }
  int GetCount() const {
    std::shared_lock lock(mutex_);
    return map_.GetCount();
  }
  bool IsEmpty() const {
    std::shared_lock lock(mutex_);
    return map_.IsEmpty();
  }
  // Walking the entries: one thread only, while no other renders on the machine.
  POSITION GetStartPosition() const { return map_.GetStartPosition(); }
  void GetNextAssoc(POSITION& position, CString& path, HMODULE& module) const {
    map_.GetNextAssoc(position, path, module);
  }

  // How many times an entry was replaced or removed.
  std::uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex mutex_;
  CTypedPtrMap<CMapStringToPtr, CString, HMODULE> map_;
  std::atomic<std::uint64_t> changes_{0};
};

// The local machine's cache: each machine has its own (machine_messages.h), as a path names
// another file on another machine.
EVTKIT_INTERNAL MessageModuleCache& MessageModules();

// The module that a registry path text names, from the cache or loaded now as a data-only
// module (its resources are read, its code never runs) and added to the cache; null when it
// cannot be loaded.
EVTKIT_INTERNAL HMODULE LoadMessageModule(const char* path);
// The same with a machine's cache named (the local machine's, taken once by a rendering).
EVTKIT_INTERNAL HMODULE LoadMessageModule(const char* path, MessageModuleCache& cache);
