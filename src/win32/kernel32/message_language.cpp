/*
 * Gathers what message lookups need from the local machine into one context value.
 */
#include "win32/kernel32/message_language.h"

#include "win32/kernel32/ansi_text.h"
#include "machine/machine.h"

namespace evtkit::win32 {

MessageTextContext CurrentMessageTextContext() {
  const Machine& machine = LocalMachine();
  MessageTextContext context;
  context.userDefaultLanguage = machine.DefaultLanguage();
  context.codePage = machine.AnsiCodePage();
  // Captures nothing, so each call gives the same function pointer, which CatalogFor compares.
  context.ansiFromUtf16 = [](std::u16string_view text, UINT codePage) { return AnsiFromUtf16(text, codePage); };
  return context;
}

}  // namespace evtkit::win32
