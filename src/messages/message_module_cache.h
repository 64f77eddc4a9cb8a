#pragma once
// The message module cache: modules already loaded, by the path text exactly as the registry
// value wrote it (before environment expansion). Rendering only adds entries. The cache counts
// the changes of entries it holds (replaced or removed), so that a module a reader found
// through it can tell whether the cache still says so; an entry added changes no answer given.
// Beside them it keeps the path texts whose module is missing from its machine (no such file),
// each with the machine generation it was found missing at: while that generation stands (no
// registry change, no module folder changed, Machine::CheckModuleFolders) the module is not
// looked for again. A file that is there but does not load is tried again each time.
#include <cstdint>
#include <functional>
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

  // The generation of the cache's machine now.
  std::uint64_t MachineGenerationNow() const;
  // Whether the module of `path` was found missing at `generation`.
  bool KnownMissing(std::string_view path, std::uint64_t generation) const {
    auto found = missing_.find(path);
    return found != missing_.end() && found->second == generation;
  }
  void NoteMissing(std::string_view path, std::uint64_t generation) {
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
  CTypedPtrMap<CMapStringToPtr, CString, HMODULE> map_;
  std::uint64_t changes_ = 0;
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
