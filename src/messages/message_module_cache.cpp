#include "messages/message_module_cache.h"

#include "machine/machine.h"
#include "messages/machine_messages.h"
#include "win32/kernel32/environment.h"
#include "win32/kernel32/last_error.h"
#include "win32/kernel32/module_paths.h"
#include "win32/kernel32/modules.h"

namespace {
constexpr DWORD kExpandedPathSize = 1024;
}  // namespace

MessageModuleCache& MessageModules() { return LocalMachineMessages().modules; }

std::uint64_t MessageModuleCache::MachineGenerationNow() const {
  return evtkit::win32::MachineGeneration(machine_ ? *machine_ : evtkit::win32::LocalMachine());
}

HMODULE LoadMessageModule(const char* path, MessageModuleCache& cache) {
  HMODULE module = nullptr;
  if (cache.Lookup(path, module)) return module;
  const bool remember = evtkit::win32::ModuleLookupMemory();
  // Read before the load: a change while it runs leaves the note stale, never wrong.
  const std::uint64_t generation = remember ? cache.MachineGenerationNow() : 0;
  if (remember && cache.KnownMissing(path, generation)) return nullptr;
  char expanded[kExpandedPathSize];
  DWORD needed = ExpandEnvironmentStringsA(path, expanded, kExpandedPathSize);
  if (needed == 0 || needed > kExpandedPathSize) return nullptr;  // the expansion does not fit
  module = LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    if (remember && GetLastError() == ERROR_MOD_NOT_FOUND) cache.NoteMissing(path, generation);
    return nullptr;
  }
  cache.SetAt(path, module);
  return module;
}

HMODULE LoadMessageModule(const char* path) { return LoadMessageModule(path, MessageModules()); }
