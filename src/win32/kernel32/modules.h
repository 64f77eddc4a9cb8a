#pragma once
// Module loading. Two kinds of module share one handle table:
// - data modules (LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE or LOAD_LIBRARY_AS_IMAGE_RESOURCE):
//   a PE file whose resources are read and whose code never runs, nor is any of it mapped as
//   code. Message modules are loaded this way. Their paths are Windows paths of the local
//   machine and resolve inside its files, through which they and their language files are
//   opened (a machine of a disk image has no host paths); the machine remembers where each path led, or that
//   it led nowhere, until its generation moves (ResolveDataModule in module_paths.h): a
//   file put in place after a failed load is seen once the machine's module folders have been
//   checked, as each read of a log does when it opens the log.
// - code modules (LoadLibraryA): a native library, loaded only from the program's directory (a
//   bare name is looked for there); anything else is refused.
// Loading the same file again (same kind) shares the loaded instance and counts a reference.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32_types.h"

// An export address, to be cast to its real type (void (*)() converts to any function type).
using FARPROC = void (*)();

// A code module from the program's directory; null with ERROR_MOD_NOT_FOUND (no such file),
// ERROR_ACCESS_DENIED (a file outside the program's directory), ERROR_BAD_EXE_FORMAT (not a
// native library), ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryA(LPCSTR fileName);
// With LOAD_LIBRARY_AS_DATAFILE, LOAD_LIBRARY_AS_IMAGE_RESOURCE (or DONT_RESOLVE_DLL_REFERENCES,
// which never runs code either) a data module; with no flags as LoadLibraryA. `file` must be null.
// Null with ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT (not a PE file, or damaged headers),
// ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
// An export of a code module (names case-sensitive); null for a name not exported
// (ERROR_PROC_NOT_FOUND), for a data module (ERROR_PROC_NOT_FOUND) and for an unknown handle
// (ERROR_INVALID_HANDLE).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Drops one reference; the module is unloaded with its last one.
BOOL FreeLibrary(HMODULE module);

namespace evtkit::win32 {

class Machine;
class RandomAccessFile;

enum class ModuleKind { kData, kCode };

// A data module from a host file (the system message table, tests); shares like LoadLibraryExA.
EVTKIT_INTERNAL HMODULE LoadDataModuleFile(const std::filesystem::path& hostFile);
// A data module that is a file of a machine's files (a path of machine.Files()), opened through
// them; its language files are looked for in them too. Shares like LoadLibraryExA.
EVTKIT_INTERNAL HMODULE LoadDataModuleOfMachine(const Machine& machine, const std::string& pathInFiles);
// The kind and the host file of a loaded module; nullopt for an unknown handle.
EVTKIT_INTERNAL std::optional<ModuleKind> KindOfModule(HMODULE module);
// The host file; nullopt also for a module of a machine whose files have no host paths.
EVTKIT_INTERNAL std::optional<std::filesystem::path> FileOfModule(HMODULE module);
// The Windows path of a module loaded from a machine's files ("C:\Windows\System32\x.dll");
// nullopt for others.
EVTKIT_INTERNAL std::optional<std::string> WindowsPathOfModule(HMODULE module);
// The file of a loaded data module opened again, through the machine's files it came from (or
// as a host file); null with the reason in *problem for others or when it cannot be opened.
EVTKIT_INTERNAL std::unique_ptr<RandomAccessFile> OpenFileOfModule(HMODULE module, std::string* problem);
// The text of the last failed load on this thread (file, offset and fault), for the error texts
// a person sees.
EVTKIT_INTERNAL std::string LastModuleLoadError();

// What a message lookup needs from the machine.
struct MessageTextContext {
  LANGID userDefaultLanguage = 0x0409;
  // Converts a UTF-16 message entry to single-byte text in `codePage`; null keeps code points
  // below 0x100 and turns the others into "?".
  std::string (*ansiFromUtf16)(std::u16string_view, UINT codePage) = nullptr;
  UINT codePage = 1252;
};

class CompiledMessage;  // message_formatter.h

// A message text found for a caller, in single-byte text. `text` stays valid while `owner` is
// held: it lies in what `owner` keeps alive (a module's messages), or in static storage. A text
// that a module keeps comes taken apart for its common expansion as well, when it can be.
struct MessageTextRef {
  std::string_view text;
  const CompiledMessage* compiled = nullptr;
  std::shared_ptr<const void> owner;
};

// The message text (before insert expansion) of a data module's message table, in its module
// or the module's language file <locale>\<name>.mui beside it (which comes first). A language
// asked for is served by its own table alone: LANG_USER_DEFAULT and LANG_SYSTEM_DEFAULT are the
// user default, and a table of the neutral language serves a language that has none of its own.
// Language 0 tries neutral, the user default, US English and then every table until one holds
// the message.
// Returns ERROR_SUCCESS, ERROR_INVALID_HANDLE, ERROR_RESOURCE_TYPE_NOT_FOUND (no message table),
// ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_MR_MID_NOT_FOUND or ERROR_RESOURCE_DATA_NOT_FOUND
// (a damaged table).
EVTKIT_INTERNAL DWORD FindModuleMessage(HMODULE module, DWORD messageId, DWORD languageId,
                                        const MessageTextContext& context, std::string& text);
// The same lookup without a copy of the text. A module keeps, for each kind of request (language,
// user default, conversion), the table that serves it and the texts found in it in single-byte
// form, so that asking again costs a search of what was found; all of it is released with the
// module.
EVTKIT_INTERNAL DWORD LookUpModuleMessage(HMODULE module, DWORD messageId, DWORD languageId,
                                          const MessageTextContext& context, MessageTextRef& found);
// The same for a caller that holds the module loaded while it reads the text (the formatter):
// `owner` stays empty for a text that the module keeps, which stays valid while the module is
// loaded.
EVTKIT_INTERNAL DWORD LookUpLoadedModuleMessage(HMODULE module, DWORD messageId, DWORD languageId,
                                                const MessageTextContext& context, MessageTextRef& found);

// The message text of the tables of exactly `language` (LANG_NEUTRAL included): its language
// file <locale>\<name>.mui beside the module first, then the module's own table of that
// language; no other language serves. ERROR_RESOURCE_LANG_NOT_FOUND when neither holds such a
// table, else as FindModuleMessage.
EVTKIT_INTERNAL DWORD FindModuleMessageInLanguage(HMODULE module, DWORD messageId, LANGID language,
                                                  const MessageTextContext& context, std::string& text);
// The languages of the message tables the module itself holds, in directory order.
EVTKIT_INTERNAL std::vector<LANGID> ModuleMessageTableLanguages(HMODULE module);

}  // namespace evtkit::win32
