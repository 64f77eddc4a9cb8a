#include "classlib/message_box.h"

#include <cstdio>

#include "classlib/cstring.h"

namespace {
int DefaultHandler(const char* text, UINT) {
  std::fprintf(stderr, "%s\n", text ? text : "");
  return IDOK;
}
AfxMessageBoxHandler g_handler = nullptr;
}  // namespace

int AfxMessageBox(const char* text, UINT type, UINT) { return (g_handler ? g_handler : DefaultHandler)(text, type); }

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text.GetString(), type, helpId);
}

AfxMessageBoxHandler AfxSetMessageBoxHandler(AfxMessageBoxHandler handler) {
  AfxMessageBoxHandler previous = g_handler;
  g_handler = handler;
  return previous;
}
