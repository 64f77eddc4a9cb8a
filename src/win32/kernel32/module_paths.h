#pragma once
// Where module loading finds its files: code modules only in the program's directory, data
// modules by their Windows paths on the local machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "win32/win32_types.h"

namespace evtkit::win32 {

// The entry of `folder` named `name` (UTF-8) compared without regard to case (the exact name
// first); nullopt when there is none, or when `name` is not a single name ("..", a separator).
EVTKIT_INTERNAL std::optional<std::filesystem::path> FindEntryIgnoringCase(const std::filesystem::path& folder,
                                                                            std::string_view name);

// The host file of a code module. A bare name (".dll" added when it has no extension; a
// trailing "." means none) is looked for in the program's directory; a path (ANSI, Z:\... or a
// host path) must name a file there. Nullopt when there is no such file (refusal empty) or the file lies elsewhere
// (refusal says why).
EVTKIT_INTERNAL std::optional<std::filesystem::path> ResolveCodeModulePath(std::string_view name, std::string& refusal);

// The file of a data module named by a Windows path of the local machine (ANSI), as a path of
// the machine's files (LocalMachine().Files()); a bare name is looked for in its system
// directory and then its system root. Nullopt when there is no such file there.
// Each machine remembers its answers, a file found and a file missing alike, by the path text
// exactly as given: an answer stands while the machine's generation does. The folders whose
// listings an answer rests on are noted with the machine first (Machine::NoteModuleFolder), so
// that their change raises the generation when the machine is next checked
// (Machine::CheckModuleFolders, once per read of a log).
EVTKIT_INTERNAL std::optional<std::string> ResolveDataModule(std::string_view name);

// Whether module lookups remember their answers (ResolveDataModule, and the missing modules
// of the message module cache); on unless switched off. Off, every lookup searches the folders
// again: the steps without any memory, which the tests compare the remembered answers with.
EVTKIT_INTERNAL void SetModuleLookupMemory(bool on);
EVTKIT_INTERNAL bool ModuleLookupMemory();

}  // namespace evtkit::win32
