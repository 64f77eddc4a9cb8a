#pragma once
// The registry service: the ANSI registry functions over the local machine's registry
// (HKEY_LOCAL_MACHINE from its hives or exports; the other roots empty). Result codes are
// Windows' own; sizes are bytes of the ANSI form, terminator included. Any access is granted;
// what a caller creates or writes lives in memory only, the artefact is never written.
#include "win32/file_time.h"
#include "win32/win32_types.h"

using LPBYTE = BYTE*;
using LPCBYTE = const BYTE*;

// Opens the key, creating the keys of the path that are missing (in memory).
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// Opens an existing key; ERROR_FILE_NOT_FOUND when a key of the path is missing.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                 LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                 LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                 PFILETIME lpftLastWriteTime);
// Subkey number dwIndex in Windows' order; ERROR_NO_MORE_ITEMS past the last,
// ERROR_MORE_DATA when the name and its terminator do not fit cchName bytes.
LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// Value number dwIndex of the key (name in ANSI, data as RegQueryValueExA gives it).
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                              LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Text types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) come back in the ANSI code page with their
// terminator; without lpData only the size is reported; ERROR_MORE_DATA with the size needed
// when the buffer is too small.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                 LPDWORD lpcbData);
// Sets a value in memory; text types are taken in the ANSI code page.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                               DWORD cbData);
// Closing a predefined root succeeds; an unknown handle gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey);

#include <string>
#include <vector>

namespace evtkit::win32 {
// Number of keys open through this service (for tests of code that must close what it opens).
std::size_t OpenRegistryKeyCount();

#if EVTKIT_TEST_HOOKS
// One call of the service as a test sees it: the function, the key handle and the subkey or
// value name it was given.
struct RegistryCall {
  std::string function;
  HKEY key = nullptr;
  std::string name;
};
// While set, every call of the service is appended to the list (tests of the callers). Only in
// the library that the tests link: the shipped service records nothing.
EVTKIT_INTERNAL void SetRegistryCallRecorder(std::vector<RegistryCall>* calls);
#endif
}  // namespace evtkit::win32
