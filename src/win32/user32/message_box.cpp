#include "win32/user32/message_box.h"

#include <cstdio>
#include <string>

namespace {

int DefaultButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
      return IDYES;
    default:
      return IDOK;
  }
}

// A process without a window: the box becomes "caption: text" on standard error, its CR LF
// line breaks as the terminal's, without a trailing empty line.
int WriteToStandardError(HWND, const char* text, const char* caption, UINT type) {
  std::string shown = text ? text : "";
  std::erase(shown, '\r');
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", shown.c_str());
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
