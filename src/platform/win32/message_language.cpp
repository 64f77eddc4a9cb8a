#include "platform/win32/message_language.h"

namespace evtkit::win32 {

MessageTextContext CurrentMessageTextContext() {
  MessageTextContext context;
  context.userDefaultLanguage = 0x0409;
  return context;
}

}  // namespace evtkit::win32
