#include "win32/kernel32/system_message_table.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "machine/machine.h"

namespace evtkit::win32 {
namespace {

// Texts for the codes that this platform layer itself sets, in our own words.
constexpr std::array<std::pair<DWORD, std::string_view>, 33> kBuiltInMessages{{
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {1, "The function is not supported here.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found.\r\n"},
    {ERROR_ACCESS_DENIED, "Access was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation.\r\n"},
    {ERROR_BAD_FORMAT, "The program has a format that cannot be used.\r\n"},
    {ERROR_INVALID_DATA, "The data is not valid.\r\n"},
    {ERROR_OUTOFMEMORY, "There is not enough storage for this operation.\r\n"},
    {ERROR_NO_MORE_FILES, "No more files match.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file was reached.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the data.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The module cannot be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The procedure cannot be found in the module.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a program or library in a format that can be used.\r\n"},
    {ERROR_MORE_DATA, "There is more data than the buffer holds.\r\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more items.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "The message 0x%1 is not in the message file of %2.\r\n"},
    {ERROR_NOACCESS, "A memory location could not be read.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags are not valid.\r\n"},
    {ERROR_BADDB, "The registry data is damaged.\r\n"},
    {ERROR_BADKEY, "The registry key is not valid.\r\n"},
    {ERROR_NONE_MAPPED, "The account name or security identifier could not be mapped.\r\n"},
    {ERROR_EVENTLOG_FILE_CORRUPT, "The event log file is damaged.\r\n"},
    {RPC_S_SERVER_UNAVAILABLE, "The server is not available.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The resource data cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The image file holds no resource of this type.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The image file holds no resource of this name.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The image file holds no resource of this language.\r\n"},
    {1008, "There is no token for this thread.\r\n"},
    {1168, "The element cannot be found.\r\n"},
}};

std::mutex g_overrideLock;
#if EVTKIT_TEST_HOOKS
std::vector<std::filesystem::path> g_overrideFiles;  // the test build's stand-ins
#endif

// One of the system's message modules: a file of a machine's files, or (the test build's
// stand-ins) a host file.
struct SystemModuleFile {
  const Machine* machine = nullptr;  // null: `hostFile`
  std::string pathInFiles;
  std::filesystem::path hostFile;
  std::string FileName() const {
    if (!machine) return hostFile.filename().string();
    const std::size_t cut = pathInFiles.find_last_of('/');
    return cut == std::string::npos ? pathInFiles : pathInFiles.substr(cut + 1);
  }
  auto operator<=>(const SystemModuleFile&) const = default;
};

// The files of the system's message modules, in the order they are asked: the table is
// kernelbase's on newer systems and kernel32's on older ones.
std::vector<SystemModuleFile> SystemMessageModuleFiles(const Machine& machine) {
#if EVTKIT_TEST_HOOKS
  {
    std::lock_guard guard(g_overrideLock);
    if (!g_overrideFiles.empty()) {
      std::vector<SystemModuleFile> files;
      for (const auto& file : g_overrideFiles) files.push_back(SystemModuleFile{nullptr, {}, file});
      return files;
    }
  }
#endif
  // Found once per machine: resolving a path searches folders without regard to case, which
  // every message that falls back to the system table would otherwise pay for again.
  static std::mutex lock;
  static auto* found = new std::map<const Machine*, std::vector<SystemModuleFile>>();
  std::lock_guard guard(lock);
  if (auto known = found->find(&machine); known != found->end()) return known->second;
  std::vector<SystemModuleFile> files;
  for (const char* name : {"kernelbase.dll", "kernel32.dll"}) {
    const auto file = machine.ResolveArtefact(machine.SystemDirectoryPath() + "\\" + name);
    if (file && machine.Files().Status(*file).kind == FileKind::File)
      files.push_back(SystemModuleFile{&machine, *file, {}});
  }
  return found->emplace(&machine, std::move(files)).first->second;
}

// A system message module, loaded once and kept: the system table stays in use for the life of
// the process.
HMODULE SystemModule(const SystemModuleFile& file) {
  static std::mutex lock;
  static std::map<SystemModuleFile, HMODULE> loaded;
  std::lock_guard guard(lock);
  const auto found = loaded.find(file);
  if (found != loaded.end()) return found->second;
  HMODULE module = file.machine ? LoadDataModuleOfMachine(*file.machine, file.pathInFiles) : LoadDataModuleFile(file.hostFile);
  if (module) loaded.emplace(file, module);
  return module;
}

// The system's message modules of each machine as one list, made from its files (which never
// change once read, as message modules do not) and kept once every one of them loaded; a module
// that failed to load is tried again at the next lookup, as before. A new override drops them.
// The list last asked for is looked at first: a log asks for one machine's, record after record.
struct SystemModuleLists {
  std::map<const Machine*, std::shared_ptr<const std::vector<HMODULE>>> byMachine;
  const Machine* lastMachine = nullptr;
  std::shared_ptr<const std::vector<HMODULE>> last;
  void Clear() {
    byMachine.clear();
    lastMachine = nullptr;
    last.reset();
  }
};

SystemModuleLists& KnownSystemModules() {
  static auto* known = new SystemModuleLists;  // guarded by g_overrideLock
  return *known;
}

std::shared_ptr<const std::vector<HMODULE>> SystemModules() {
  const Machine* machine = &LocalMachine();
  {
    std::lock_guard guard(g_overrideLock);
    SystemModuleLists& known = KnownSystemModules();
    if (known.lastMachine == machine) return known.last;
    if (auto found = known.byMachine.find(machine); found != known.byMachine.end()) {
      known.lastMachine = machine;
      known.last = found->second;
      return found->second;
    }
  }
  auto modules = std::make_shared<std::vector<HMODULE>>();
  bool complete = true;
  for (const auto& file : SystemMessageModuleFiles(*machine)) {
    HMODULE module = SystemModule(file);
    if (module)
      modules->push_back(module);
    else
      complete = false;
  }
  if (complete) {
    std::lock_guard guard(g_overrideLock);
    KnownSystemModules().byMachine[machine] = modules;
  }
  return modules;
}

}  // namespace

std::optional<std::string_view> BuiltInSystemMessage(DWORD code) {
  const auto found = std::find_if(kBuiltInMessages.begin(), kBuiltInMessages.end(),
                                  [&](const auto& entry) { return entry.first == code; });
  if (found == kBuiltInMessages.end()) return std::nullopt;
  return found->second;
}

DWORD LookUpSystemMessage(DWORD messageId, DWORD languageId, const MessageTextContext& context, MessageTextRef& text) {
  // The machine's own table when it has one; the built-in table only when it has none at all.
  DWORD result = ERROR_RESOURCE_TYPE_NOT_FOUND;
  bool machineTable = false;
  const auto modules = SystemModules();
  for (HMODULE module : *modules) {
    const DWORD found = LookUpModuleMessage(module, messageId, languageId, context, text);
    if (found == ERROR_SUCCESS) return found;
    if (found == ERROR_RESOURCE_TYPE_NOT_FOUND) continue;
    if (!machineTable) result = found;  // the first table that answers names the failure
    machineTable = true;
  }
  if (machineTable) return result;
  const auto builtIn = BuiltInSystemMessage(messageId);
  if (!builtIn) return ERROR_MR_MID_NOT_FOUND;
  text.text = *builtIn;
  text.compiled = nullptr;
  text.owner.reset();
  return ERROR_SUCCESS;
}

bool MachineHoldsSystemMessageTable() {
  // A module with a table (or a language file with one) answers a lookup of any number with
  // something other than "no message table".
  const auto modules = SystemModules();
  const MessageTextContext context;
  for (HMODULE module : *modules) {
    MessageTextRef text;
    if (LookUpModuleMessage(module, 0xFFFFFFFFu, 0, context, text) != ERROR_RESOURCE_TYPE_NOT_FOUND) return true;
  }
  return false;
}

std::optional<SystemMessageModule> SystemModuleOfMessage(DWORD messageId, const MessageTextContext& context) {
  const Machine& machine = LocalMachine();
  const auto files = SystemMessageModuleFiles(machine);
  bool overridden = false;
#if EVTKIT_TEST_HOOKS
  {
    std::lock_guard guard(g_overrideLock);
    overridden = !g_overrideFiles.empty();
  }
#endif
  for (const auto& file : files) {
    HMODULE module = SystemModule(file);
    if (!module) continue;
    MessageTextRef text;
    if (LookUpModuleMessage(module, messageId, LANG_USER_DEFAULT, context, text) != ERROR_SUCCESS) continue;
    std::string windowsPath = overridden ? file.hostFile.string() : machine.SystemDirectoryPath() + "\\" + file.FileName();
    return SystemMessageModule{module, std::move(windowsPath)};
  }
  return std::nullopt;
}

DWORD FindSystemMessage(DWORD messageId, DWORD languageId, const MessageTextContext& context, std::string& text) {
  MessageTextRef found;
  const DWORD result = LookUpSystemMessage(messageId, languageId, context, found);
  if (result == ERROR_SUCCESS) text.assign(found.text);
  return result;
}

#if EVTKIT_TEST_HOOKS
void SetSystemMessageModulesOverride(std::vector<std::filesystem::path> files) {
  std::lock_guard guard(g_overrideLock);
  g_overrideFiles = std::move(files);
  KnownSystemModules().Clear();  // the lists made from the files before no longer stand
}
#endif

}  // namespace evtkit::win32
