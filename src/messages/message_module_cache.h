#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Rendering only adds entries. The cache counts
// the changes of entries it holds (replaced or removed), so that a module a reader found
// through it can tell whether the cache still says so; an entry added changes no answer given.
#include <cstdint>

#include "classlib/containers/ctyped_ptr_map.h"
#include "win32/win32_types.h"

class EVTKIT_INTERNAL MessageModuleCache {
 public:
  explicit MessageModuleCache(int blockSize) : map_(blockSize) {}
  MessageModuleCache(const MessageModuleCache&) = delete;
  MessageModuleCache& operator=(const MessageModuleCache&) = delete;

  BOOL Lookup(const char* path, HMODULE& module) const { return map_.Lookup(path, module); }
  void SetAt(const char* path, HMODULE module) {
    HMODULE held = nullptr;
    if (map_.Lookup(path, held)) ++changes_;
    map_.SetAt(path, module);
  }
  BOOL RemoveKey(const char* path) {
    ++changes_;
    return map_.RemoveKey(path);
  }
  void RemoveAll() {
    ++changes_;
    map_.RemoveAll();
  }
  int GetCount() const { return map_.GetCount(); }
  bool IsEmpty() const { return map_.IsEmpty(); }
  POSITION GetStartPosition() const { return map_.GetStartPosition(); }
  void GetNextAssoc(POSITION& position, CString& path, HMODULE& module) const {
    map_.GetNextAssoc(position, path, module);
  }

  // How many times an entry was replaced or removed.
  std::uint64_t Changes() const { return changes_; }

 private:
  CTypedPtrMap<CMapStringToPtr, CString, HMODULE> map_;
  std::uint64_t changes_ = 0;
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
