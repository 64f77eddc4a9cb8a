#pragma once
// The file of a module as a Windows path: for the program itself (no module handle) its Z:
// drive path; for a module that the module loader loaded, what the loader reports.
#include <optional>
#include <string>

#include "platform/win32/win32_types.h"

// The path's length without its terminator; when nSize is too small the path is cut to
// nSize - 1 bytes and terminated, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER; 0 with ERROR_MOD_NOT_FOUND for an unknown module.
EVTKIT_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

namespace evtkit::win32 {
// The module loader names the Windows path (UTF-8) of a module it loaded, or nullopt.
using ModuleFileNameSource = std::optional<std::string> (*)(HMODULE module);
EVTKIT_API void SetModuleFileNameSource(ModuleFileNameSource source);
}  // namespace evtkit::win32
