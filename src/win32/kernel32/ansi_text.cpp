#include "win32/kernel32/ansi_text.h"

#include <atomic>

#include "machine/machine.h"

namespace evtkit::win32 {
namespace {
std::atomic<UINT> g_codePageOverride{0};
}  // namespace

UINT GetACP() {
  const UINT codePage = g_codePageOverride.load(std::memory_order_relaxed);
  return codePage ? codePage : LocalMachine().AnsiCodePage();
}

void SetAnsiCodePageOverride(UINT codePage) { g_codePageOverride.store(codePage, std::memory_order_relaxed); }

std::string AnsiFromUtf16(std::u16string_view text) { return AnsiFromUtf16(text, GetACP()); }
std::string AnsiFromUtf16Bytes(const std::uint8_t* bytes, std::size_t byteCount) {
  return AnsiFromUtf16Bytes(bytes, byteCount, GetACP());
}
std::u16string Utf16FromAnsi(std::string_view text) { return Utf16FromAnsi(text, GetACP()); }
std::string Utf8FromAnsi(std::string_view text) { return Utf8FromAnsi(text, GetACP()); }
std::string AnsiFromUtf8(std::string_view text) { return AnsiFromUtf8(text, GetACP()); }

}  // namespace evtkit::win32
