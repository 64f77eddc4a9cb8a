#pragma once
// Environment references expanded with the local machine's environment: SystemRoot, windir,
// SystemDrive, ProgramFiles and the values of ...\Control\Session Manager\Environment.
#include "win32/win32_types.h"

// Returns the size of the expanded text in bytes with its terminator; when nSize is smaller
// nothing is written and the size needed is returned; 0 on failure (GetLastError). Unknown
// references stay as written; names compare without regard to case.
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
