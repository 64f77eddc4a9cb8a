#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Rendering only adds entries. The cache counts
// the changes of entries it holds (replaced or removed), so that a module a reader found
// through it can tell whether the cache still says so; an entry added changes no answer given.
// Beside them it keeps the path texts whose module is missing from its machine (no such file),
// each with the machine generation it was found missing at: while that generation stands (no
// registry change, no module folder changed, Machine::CheckModuleFolders) the module is not
// looked for again. A file that is there but does not load is tried again each time.
//
// Several threads may render on one machine at once: a reader-writer lock guards the maps
// (asked only while a rendering plan is made, not for every record: the plans keep their
// modules), and the count of changes, which every rendering reads, is an atomic read without it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "classlib/containers/ctyped_ptr_map.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {
class Machine;
}

class EVTKIT_INTERNAL MessageModuleCache {
 public:
  // The cache of `machine`'s modules; null: the local machine's, whichever it is when asked.
  explicit MessageModuleCache(int blockSize, const evtkit::win32::Machine* machine = nullptr)
      : map_(blockSize), machine_(machine) {}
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

  // The generation of the cache's machine now.
  std::uint64_t MachineGenerationNow() const;
  // Whether the module of `path` was found missing at `generation`.
  bool KnownMissing(std::string_view path, std::uint64_t generation) const {
    std::shared_lock lock(mutex_);
    auto found = missing_.find(path);
    return found != missing_.end() && found->second == generation;
  }
  void NoteMissing(std::string_view path, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    auto found = missing_.find(path);
    if (found != missing_.end())
      found->second = generation;
    else
      missing_.emplace(std::string(path), generation);
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  mutable std::shared_mutex mutex_;
  CTypedPtrMap<CMapStringToPtr, CString, HMODULE> map_;
  std::atomic<std::uint64_t> changes_{0};
  const evtkit::win32::Machine* machine_;
  std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> missing_;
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
