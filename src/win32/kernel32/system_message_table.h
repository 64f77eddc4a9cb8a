#pragma once
// The system message table: the texts of the system's error codes. The local machine's own
// table serves (System32\kernelbase.dll or kernel32.dll, with their language files) when the
// machine has one; otherwise a built-in table of the codes this platform layer returns.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/kernel32/modules.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

// The built-in text of a code, ending in CR LF; nullopt for a code it does not hold.
EVTKIT_INTERNAL std::optional<std::string_view> BuiltInSystemMessage(DWORD code);

// The text (before insert expansion) of a system message, with the errors of FindModuleMessage.
// The built-in table serves only a machine whose modules hold no message table at all, and then
// for every language.
EVTKIT_INTERNAL DWORD FindSystemMessage(DWORD messageId, DWORD languageId, const MessageTextContext& context,
                                        std::string& text);
// The same lookup without a copy of the text.
EVTKIT_INTERNAL DWORD LookUpSystemMessage(DWORD messageId, DWORD languageId, const MessageTextContext& context,
                                          MessageTextRef& text);

// Whether the local machine's own system message modules hold a message table. Where they do
// not, a record's message is never looked up in the system table: the built-in texts describe
// this platform layer's own errors, not any event.
EVTKIT_INTERNAL bool MachineHoldsSystemMessageTable();

// The first of the local machine's system message modules whose table holds a message in the
// user's default language (as FORMAT_MESSAGE_FROM_SYSTEM asks), with its Windows path (a test's
// stand-in: its host path); nullopt when none does.
struct SystemMessageModule {
  HMODULE module = nullptr;
  std::string windowsPath;
};
EVTKIT_INTERNAL std::optional<SystemMessageModule> SystemModuleOfMessage(DWORD messageId,
                                                                        const MessageTextContext& context);

#if EVTKIT_TEST_HOOKS
// Lets a test stand in the system's message modules (host files, tried in order); an empty list
// restores the machine's own. Only in the library that the tests link.
EVTKIT_INTERNAL void SetSystemMessageModulesOverride(std::vector<std::filesystem::path> files);
#endif

}  // namespace evtkit::win32
