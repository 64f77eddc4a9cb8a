#include "platform/win32/message_box.h"

#include <cstdio>

namespace {

int DefaultButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
      return IDYES;
    default:
      return IDOK;
  }
}

// A process without a window: the box becomes one line on standard error.
int WriteToStandardError(HWND, const char* text, const char* caption, UINT type) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  std::fflush(stderr);
  return DefaultButton(type);
}

evtkit::win32::MessageBoxHandler g_handler = nullptr;

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // As on Windows, a null caption is shown as "Error".
  return (g_handler ? g_handler : WriteToStandardError)(owner, text, caption ? caption : "Error", type);
}

namespace evtkit::win32 {

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  MessageBoxHandler previous = g_handler;
  g_handler = handler;
  return previous;
}

}  // namespace evtkit::win32
