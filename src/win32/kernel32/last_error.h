#pragma once
#include "win32/win32_types.h"

// The calling thread's last error code, as every service of this layer leaves it.
DWORD GetLastError();
void SetLastError(DWORD code);
