/*
 * Reads the clock and turns stored seconds into text, splitting them into local or UTC calendar
 * fields before a shared strftime step. A failed conversion gives an empty text.
 */
#include "classlib/ctime.h"

#include <ctime>

CTime CTime::GetCurrentTime() { return CTime(static_cast<std::int32_t>(std::time(nullptr))); }

namespace {
CString FormatTm(const std::tm& broken, const char* format) {
  if (!format || !*format) return CString();
  char buffer[512];
  // strftime returns 0 when the result and its terminator exceed 512 bytes, so the text is then
  // empty.
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &broken);
  return CString(buffer, static_cast<int>(length));
}
}  // namespace

CString CTime::Format(const char* format) const {
  std::time_t seconds = time_;
  std::tm broken{};
  if (!localtime_r(&seconds, &broken)) return CString();
  return FormatTm(broken, format);
}

CString CTime::FormatGmt(const char* format) const {
  std::time_t seconds = time_;
  std::tm broken{};
  if (!gmtime_r(&seconds, &broken)) return CString();
  return FormatTm(broken, format);
}
