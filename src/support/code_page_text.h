#pragma once
// Text conversions between UTF-16LE, UTF-8 and a Windows code page that the caller names (a
// machine being loaded, an export written on another machine), through iconv. Characters that
// the code page lacks become "?". The conversions in the local machine's own ANSI code page
// are in win32/kernel32/ansi_text.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/export.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

// A code page that iconv does not know is read as 1252.
std::string AnsiFromUtf16(std::u16string_view text, UINT codePage);
std::string AnsiFromUtf16Bytes(const std::uint8_t* bytes, std::size_t byteCount, UINT codePage);
std::u16string Utf16FromAnsi(std::string_view text, UINT codePage);
std::string Utf8FromAnsi(std::string_view text, UINT codePage);
std::string AnsiFromUtf8(std::string_view text, UINT codePage);
// UTF-16LE bytes (odd trailing byte ignored) as UTF-16 text.
std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t byteCount);
// Whether iconv can convert the code page.
bool IsCodePageSupported(UINT codePage);

// The one-pass copy for text that a code page holds as it stands: UTF-16LE units below 0x80
// (every code page keeps ASCII), and in 1252 and ISO-8859-1 also U+00A0..U+00FF, become one
// byte each at `out` (room for `maxUnits` bytes). Stops at a NUL unit (*terminated true),
// after `maxUnits` units or before the first unit that needs the general conversion; returns
// the units copied.
EVTKIT_INTERNAL std::size_t CopyDirectUtf16Le(const std::uint8_t* in, std::size_t maxUnits, UINT codePage, char* out,
                                              bool* terminated);

}  // namespace evtkit::win32
