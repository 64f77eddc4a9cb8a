#pragma once
// A machine: a folder holding a copy of a Windows system drive (a mounted image or a triage
// copy), and the Windows view of it that the services of this layer serve: its system root,
// its registry hives, its environment, its code page and its paths.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/file_system.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

class RegistryTree;  // the machine's registry, indexed in memory (registry_tree.h)

// A value as the registry stores it: its type and its raw bytes (text in UTF-16LE).
struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

class EVTKIT_API Machine {
 public:
  // An empty folder makes a machine without files: no registry, no modules, nothing resolves.
  // The machine of a host folder (a HostFolderFileSystem of it).
  explicit Machine(std::filesystem::path folder);
  // The machine whose files `files` holds (a host folder, a disk image's Windows volume); null
  // makes the machine without files.
  explicit Machine(std::unique_ptr<FileSystem> files);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The host folder of a machine made from one; empty for the machine without files and for
  // a machine of an image.
  const std::filesystem::path& Folder() const;
  // The file system that every file of this machine is read through.
  const FileSystem& Files() const;
  // False for the machine without files (a host reading log files apart from their machine).
  bool HasFiles() const;
  // The host folder that holds System32\config; empty when the machine has none (or lies in
  // an image).
  const std::filesystem::path& SystemRootFolder() const;
  // The same as a path of Files() ("Windows"); empty when the machine has none.
  const std::string& SystemRootInFiles() const;
  // The Windows path of the system root, drive letter included ("C:\WINDOWS").
  std::string SystemRootPath() const;
  // ...\Control\ComputerName\ComputerName, value ComputerName; empty when absent.
  std::string ComputerName() const;
  // ...\Control\Nls\CodePage, value ACP; 1252 when absent.
  UINT AnsiCodePage() const;
  // ...\Control\Nls\Language, value Default; 0x0409 when absent.
  LANGID DefaultLanguage() const;
  // The drive letter of the system root ('C' as a rule), upper case.
  char SystemDriveLetter() const;
  // The Windows path of the system directory ("C:\WINDOWS\System32").
  std::string SystemDirectoryPath() const;
  // What loading the machine found wrong (a damaged hive, an unknown code page), each naming
  // the file or key, and what its file system refused since (a link that leads out of it);
  // the machine serves what could be read.
  std::vector<std::string> Warnings() const;

  // A Windows path taken from this machine's own data, resolved inside the machine folder
  // without regard to case; nullopt when it does not exist there or would leave the machine
  // (another drive, Z:\, a UNC path, ".." above the root).
  // Paths are UTF-8; the "A" functions convert from the ANSI code page. A relative path
  // does not resolve (the caller decides which folders to search); "\SystemRoot\..." does.
  // The result is a path of Files(), which Files().Open opens.
  std::optional<std::string> ResolveArtefact(std::string_view windowsPath) const;
  // Components of a path on the system drive (below its root), resolved the same way.
  std::optional<std::string> ResolveInFiles(const std::vector<std::string>& components) const;
  // The two above as host paths, for readers that open host paths; nullopt also for a machine
  // whose files are not a host folder's.
  std::optional<std::filesystem::path> ResolveArtefactPath(std::string_view windowsPath) const;
  std::optional<std::filesystem::path> ResolveOnSystemDrive(const std::vector<std::string>& components) const;
  // The host path of a path of Files(), when they are a host folder's.
  std::optional<std::filesystem::path> HostPathOf(std::string_view pathInFiles) const;
  // Asks the file system whether a folder it listed changed (HostFolderFileSystem::Refresh):
  // when one did, the listings are made again at their next use and the machine generation
  // rises, so that caches of what the machine's files held are filled again. A caller asks at
  // most once per read of a log. True when something changed.
  bool RefreshFiles();

  // Environment references (%SystemRoot%, ...) expanded with this machine's environment;
  // unknown references stay as written.
  std::string ExpandEnvironment(std::string_view text) const;
  // One variable of that environment (name without regard to case), and all of them in order.
  std::optional<std::string> EnvironmentVariable(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Environment() const;

  // Registry access below HKEY_LOCAL_MACHINE; keyPath like "SYSTEM\CurrentControlSet\...",
  // names compared without regard to case, CurrentControlSet resolved.
  std::optional<RegistryValue> QueryValue(std::string_view keyPath, std::string_view valueName) const;
  // Subkey names of a key in Windows' enumeration order (UTF-8); empty when the key is absent.
  std::vector<std::string> SubkeyNames(std::string_view keyPath) const;
  bool KeyExists(std::string_view keyPath) const;
  // A text value (REG_SZ / REG_EXPAND_SZ) as UTF-8, nullopt when absent or not text.
  std::optional<std::string> QueryText(std::string_view keyPath, std::string_view valueName) const;

  // HKEY_LOCAL_MACHINE (its subkeys SAM, SECURITY, SOFTWARE, SYSTEM: the hives found).
  RegistryTree& Registry() const;
  // The tree of a predefined root key; the roots other than HKEY_LOCAL_MACHINE are empty
  // until a caller creates keys in them (in memory). Null for a handle that is no root.
  RegistryTree* RootTree(HKEY root) const;

  // The machine generation of this machine (GenerationCounter below), which all its registry
  // trees move, and a change to a module folder (below).
  std::uint64_t Generation() const;

  // ---- The module folders: what a module lookup's answer depends on besides the registry ----
  // A module lookup of this machine is about to read the listing of `folderInFiles` (a folder
  // of Files(), "" the root): the folder's modification time and identity, as Files().Status
  // gives them now, are kept with it the first time it is named after the last change.
  void NoteModuleFolder(std::string_view folderInFiles) const;
  // Checks the noted folders: when one of them changed since it was noted (another modification
  // time, another identity, or gone), the machine's generation rises, so that every answer of
  // a lookup made before is looked up again, and the notes start afresh. True when it rose.
  // A folder noted within two seconds of its last change counts as changed (a file system's
  // clock may not have moved for a second change).
  // Asked at most once per read of a log (the event-log service asks when it opens one): a
  // module that appears is found from the next read on, never in the middle of one.
  bool CheckModuleFolders() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The machine generation: a number of one machine that rises whenever that machine's registry
// changes (a key or value written through the registry service or otherwise, a tree of it made
// or dropped) and when a folder that its module lookups read is found changed
// (Machine::CheckModuleFolders). It is the one rule of every cache of what a machine says: the cache belongs to
// the machine (kept per machine, or keyed by it), keeps the generation of that machine it was
// filled at, and its answers stand while that machine's generation is still that one. A change
// to one machine leaves the caches of the others standing, and switching the local machine
// changes no generation: a host that goes back to a machine finds its caches as it left them.
// Every rise takes the next number of one process-wide clock, so no two changes anywhere share
// a number: a cache keyed by a key node that a dropped tree freed can never match the tree that
// reuses its address, whose making took a later number.
class EVTKIT_INTERNAL GenerationCounter {
 public:
  GenerationCounter() { Advance(); }
  GenerationCounter(const GenerationCounter&) = delete;
  GenerationCounter& operator=(const GenerationCounter&) = delete;
  std::uint64_t Current() const { return value_.load(std::memory_order_acquire); }
  // Moves the generation on; called by whatever changes the machine.
  void Advance();

 private:
  std::atomic<std::uint64_t> value_{0};  // never 0 once made: 0 marks a cache never filled
};

inline std::uint64_t MachineGeneration(const Machine& machine) { return machine.Generation(); }

// The local machine: the folder that SetLocalMachineFolder or EVTKIT_MACHINE names, else the
// bundled sample machine. Constructed on first use and kept for the life of the process.
EVTKIT_API Machine& LocalMachine();
// Machines are made once per folder and never destroyed, so a later call may switch the
// local machine while keys opened on the former one stay valid, and each keeps what was
// cached of it (MachineGeneration). An empty path goes back to the default.
EVTKIT_API void SetLocalMachineFolder(const std::filesystem::path& folder);
// The local machine becomes a machine without files (no registry, no message modules, no
// accounts but the well-known ones): a host reading log files apart from the machine they came
// from. Keys and handles opened before stay valid; SetLocalMachineFolder ends it.
EVTKIT_API void UseNoLocalMachine();
// The machine of a folder, made once per folder and never destroyed, as SetLocalMachineFolder
// makes it; an empty path gives the machine without files (no registry, no modules).
EVTKIT_API Machine& MachineOfFolder(const std::filesystem::path& folder);
// While it lasts, `machine` is the local machine of the calling thread only: threads of one
// process read and render different machines at once (each machine keeps its own caches).
// Scopes nest; the process's local machine (SetLocalMachineFolder) is the other threads'.
class EVTKIT_API ThreadLocalMachine {
 public:
  explicit ThreadLocalMachine(Machine& machine);
  ~ThreadLocalMachine();
  ThreadLocalMachine(const ThreadLocalMachine&) = delete;
  ThreadLocalMachine& operator=(const ThreadLocalMachine&) = delete;

 private:
  Machine* previous_;
};
// The folder of named servers, one machine per subfolder (EVTKIT_SERVERS); an empty path goes
// back to that setting.
EVTKIT_API void SetServersFolder(const std::filesystem::path& folder);
// A server name as the "A" functions take it: null, "", ".", the local computer name, or a
// server of the servers folder (case-insensitive, optional leading "\\"). Null and
// *error = RPC_S_SERVER_UNAVAILABLE when there is no such server.
EVTKIT_API Machine* FindServerMachine(const char* server, DWORD* error);

// A Windows path that the host or the library itself supplies (the program's directory, a
// rule module): Z:\ is the host's root, the system drive is the local machine's folder.
EVTKIT_API std::optional<std::filesystem::path> ResolveHostPath(std::string_view windowsPath);
// The Windows (Z:\...) form of a host path (UTF-8).
EVTKIT_API std::string WindowsPathOfHostPath(const std::filesystem::path& hostPath);

}  // namespace evtkit::win32
