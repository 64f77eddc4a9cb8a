#include "messages/message_module_cache.h"

MessageModuleCache& MessageModules() {
  static MessageModuleCache cache(10);
  return cache;
}
