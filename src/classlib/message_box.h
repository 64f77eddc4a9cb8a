#pragma once
// AfxMessageBox: the application's modal message box. A host sets a handler that shows it;
// by default the text goes to standard error and the answer is OK.
#include "support/export.h"
#include "win32/win32_types.h"

using AfxMessageBoxHandler = int (*)(const char* text, UINT type);

EVTKIT_API int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
EVTKIT_API int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = UINT(-1));
// Returns the handler that was set before; null restores the default.
EVTKIT_API AfxMessageBoxHandler AfxSetMessageBoxHandler(AfxMessageBoxHandler handler);
