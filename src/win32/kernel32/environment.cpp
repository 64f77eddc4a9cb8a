#include "win32/kernel32/environment.h"

#include <cstring>
#include <string>

#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"

using namespace evtkit::win32;

DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  if (!lpSrc || (!lpDst && nSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Machine& machine = LocalMachine();
  UINT codePage = GetACP();
  std::string expanded = AnsiFromUtf8(machine.ExpandEnvironment(Utf8FromAnsi(lpSrc, codePage)), codePage);
  // Text up to the first NUL: an expansion that yields one ends there.
  expanded.resize(std::strlen(expanded.c_str()));
  DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (lpDst && nSize >= needed) std::memcpy(lpDst, expanded.c_str(), needed);
  return needed;
}
