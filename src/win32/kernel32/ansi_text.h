#pragma once
// Text conversions in the ANSI code page of the local machine: the process converts with it
// throughout, as a Windows process uses its own. The same conversions in a code page that the
// caller names are in support/code_page_text.h. (MultiByteToWideChar and WideCharToMultiByte
// with CP_ACP, in the forms this layer needs.)
#include <string>
#include <string_view>

#include "support/code_page_text.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

// Characters that the code page lacks become "?".
std::string AnsiFromUtf16(std::u16string_view text);
std::string AnsiFromUtf16Bytes(const std::uint8_t* bytes, std::size_t byteCount);
std::u16string Utf16FromAnsi(std::string_view text);
std::string Utf8FromAnsi(std::string_view text);
std::string AnsiFromUtf8(std::string_view text);
// The code page in use: the local machine's ACP, or the one set in its place.
UINT GetACP();
// Makes the process convert in `codePage` instead of the local machine's ACP (0: the machine's
// again), for text that another machine wrote in its own code page (an archive read back).
void SetAnsiCodePageOverride(UINT codePage);

}  // namespace evtkit::win32
