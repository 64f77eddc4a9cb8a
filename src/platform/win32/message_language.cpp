#include "platform/win32/message_language.h"

#include "platform/win32/ansi_text.h"
#include "platform/win32/machine.h"

namespace evtkit::win32 {

MessageTextContext CurrentMessageTextContext() {
  MessageTextContext context;
  context.userDefaultLanguage = LocalMachine().DefaultLanguage();
  context.ansiFromUtf16 = [](std::u16string_view text) { return AnsiFromUtf16(text); };
  return context;
}

}  // namespace evtkit::win32
