#include "platform/win32/module_file_name.h"

#include <atomic>
#include <cstring>

#include "platform/win32/ansi_text.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine.h"
#include "platform/win32/program_path.h"

namespace evtkit::win32 {
namespace {
std::atomic<ModuleFileNameSource> g_moduleSource{nullptr};
}

void SetModuleFileNameSource(ModuleFileNameSource source) { g_moduleSource = source; }

}  // namespace evtkit::win32

using namespace evtkit::win32;

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::optional<std::string> path;
  if (!hModule) {
    std::filesystem::path program = ProgramPath();
    if (!program.empty()) path = WindowsPathOfHostPath(program);
  } else if (ModuleFileNameSource source = g_moduleSource.load()) {
    path = source(hModule);
  }
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string ansi = AnsiFromUtf8(*path, GetACP());
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (ansi.size() + 1 > nSize) {
    std::memcpy(lpFilename, ansi.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, ansi.c_str(), ansi.size() + 1);
  return static_cast<DWORD>(ansi.size());
}
