#include "messages/message_module_cache.h"

#include "messages/machine_messages.h"

MessageModuleCache& MessageModules() { return LocalMachineMessages().modules; }
