#pragma once
// MessageBoxA: the platform's modal message box. The host decides how a box is shown by
// setting a handler; the default handler writes the caption and the text to standard error
// ("caption: text") and answers with the default button.
#include "win32/win32_types.h"

constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box and returns the id of the button that closed it (IDOK, IDCANCEL, ...).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace evtkit::win32 {

using MessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type);
// Sets the handler that shows every box; returns the one set before. Null restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace evtkit::win32
