#pragma once
// The file of a module as a Windows path: for the program itself (no module handle) its Z:
// drive path; for a module that the module loader loaded, the path of its file (on the
// system drive when the file lies in the local machine, else on Z:).
#include "win32/win32_types.h"

// The path's length without its terminator; when nSize is too small the path is cut to
// nSize - 1 bytes and terminated, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER; 0 with ERROR_MOD_NOT_FOUND for an unknown module.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
