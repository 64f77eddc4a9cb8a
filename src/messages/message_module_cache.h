#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Rendering never removes an entry. The cache
// counts its changes, so that what a reader remembers of it can tell whether it still holds.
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
    ++changes_;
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

  // How many times the entries changed.
  std::uint64_t Changes() const { return changes_; }

 private:
  CTypedPtrMap<CMapStringToPtr, CString, HMODULE> map_;
  std::uint64_t changes_ = 0;
};

EVTKIT_INTERNAL MessageModuleCache& MessageModules();
