#include "messages/message_module_cache.h"

#include "messages/machine_messages.h"
#include "win32/kernel32/environment.h"
#include "win32/kernel32/modules.h"

namespace {
constexpr DWORD kExpandedPathSize = 1024;
}  // namespace

MessageModuleCache& MessageModules() { return LocalMachineMessages().modules; }

HMODULE LoadMessageModule(const char* path, MessageModuleCache& cache) {
  HMODULE module = nullptr;
  if (cache.Lookup(path, module)) return module;
  char expanded[kExpandedPathSize];
  DWORD needed = ExpandEnvironmentStringsA(path, expanded, kExpandedPathSize);
  if (needed == 0 || needed > kExpandedPathSize) return nullptr;  // the expansion does not fit
  module = LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return nullptr;
  // Another thread may have loaded the same module meanwhile: the cache keeps one of them.
  const HMODULE held = cache.AddIfAbsent(path, module);
  if (held != module) FreeLibrary(module);
  return held;
}

HMODULE LoadMessageModule(const char* path) { return LoadMessageModule(path, MessageModules()); }
