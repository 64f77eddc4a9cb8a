#include "machine/machine.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "support/code_page_text.h"
#include "machine/environment_expansion.h"
#include "machine/host_folder_file_system.h"
#include "machine/image/image_file_system.h"
#include "machine/registry_artefacts.h"
#include "support/program_path.h"
#include "machine/registry_tree.h"
#include "support/byte_reader.h"
#include "support/text_case.h"
#include "machine/windows_path.h"

namespace evtkit::win32 {
namespace {

constexpr UINT kDefaultCodePage = 1252;
constexpr LANGID kDefaultLanguage = 0x0409;
const char* const kHiveNames[] = {"SAM", "SECURITY", "SOFTWARE", "SYSTEM"};

std::optional<std::string> TextOf(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return std::nullopt;
  std::u16string text = Utf16FromBytes(value.data.data(), value.data.size());
  std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return Utf8FromUtf16(text);
}

std::optional<DWORD> DwordOf(const RegistryValue& value) {
  if (value.type != REG_DWORD || value.data.size() < 4) return std::nullopt;
  return support::LoadLe32(value.data.data());
}

std::string StripRootName(std::string_view keyPath) {
  for (std::string_view prefix : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
    if (keyPath.size() >= prefix.size() && EqualsNoCase(keyPath.substr(0, prefix.size()), prefix) &&
        (keyPath.size() == prefix.size() || keyPath[prefix.size()] == '\\')) {
      keyPath.remove_prefix(std::min(keyPath.size(), prefix.size() + 1));
      break;
    }
  }
  while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
  return std::string(keyPath);
}

// A folder as a module lookup found it: its identity and modification time (nanoseconds), or
// that it could not be asked.
struct FolderStamp {
  bool present = false;
  std::uint64_t identity = 0;
  std::int64_t modified = 0;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp StampOf(const FileSystem& files, const std::string& folder) {
  const FileStatus status = files.Status(folder);
  if (status.kind != FileKind::Folder) return {};
  return FolderStamp{true, status.identity, status.modified};
}

// A file system's clock moves in ticks (up to 2 s on some): a folder changed within the tick
// of its note may change again in that tick with its time unchanged.
constexpr std::int64_t kFolderTimeTick = 2'000'000'000;

bool ChangedRecently(const FolderStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamp.present && std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - stamp.modified < kFolderTimeTick;
}

// The folders that module lookups read since the last change, each as it was before; a folder
// noted within a tick of its last change counts as changed at the next check.
struct ModuleFolders {
  struct Note {
    FolderStamp stamp;
    bool recent = false;
  };
  std::mutex lock;
  std::map<std::string, Note, std::less<>> noted;  // by path in the machine's files
};

}  // namespace

// The machine's own state: hidden, though Machine is exported.
struct __attribute__((visibility("hidden"))) Machine::Impl {
  std::unique_ptr<FileSystem> files;
  const HostFolderFileSystem* hostFiles = nullptr;  // files, when they are a host folder's
  bool hasFiles = false;                            // false: the machine without files
  std::filesystem::path folder;
  std::filesystem::path systemRootFolder;
  std::string systemRootInFiles;  // "Windows"
  std::string systemRootPath;  // UTF-8, "C:\WINDOWS"
  char systemDrive = 'C';
  std::vector<std::string> systemRootComponents;  // "WINDOWS"
  std::string computerName;
  UINT codePage = kDefaultCodePage;
  LANGID language = kDefaultLanguage;
  GenerationCounter generation;  // before the trees, which move it from their making on
  RegistryTree localMachine{generation};
  RegistryTree classesRoot{generation}, currentUser{generation}, users{generation}, currentConfig{generation},
      performanceData{generation};
  std::vector<std::pair<std::string, std::string>> environment;  // name, value (UTF-8)
  std::unordered_map<std::string, std::size_t> environmentIndex;  // folded name
  std::vector<std::string> warnings;
  ModuleFolders moduleFolders;

  void FindSystemRoot();
  void LoadHives();
  void LinkCurrentControlSet();
  void ReadSettings();
  void BuildEnvironment();
  void SetVariable(const std::string& name, const std::string& value);
  std::string Expand(std::string_view text) const;
};

std::string Machine::Impl::Expand(std::string_view text) const {
  auto lookup = [this](std::string_view name) -> const std::string* {
    auto found = environmentIndex.find(FoldCase(name));
    return found == environmentIndex.end() ? nullptr : &environment[found->second].second;
  };
  // An expansion longer than the system allows is not made: the text stays as written.
  auto expanded = ExpandEnvironmentReferences(text, lookup);
  return expanded ? std::move(*expanded) : std::string(text);
}

void Machine::Impl::FindSystemRoot() {
  if (!hasFiles) return;  // no machine: nothing on disk
  for (const FolderEntry& entry : files->List("")) {
    if (entry.kind != FileKind::Folder) continue;
    if (files->Resolve({entry.name, "System32", "config"})) {
      systemRootInFiles = entry.name;
      if (hostFiles) systemRootFolder = hostFiles->HostPath(entry.name);
      return;
    }
  }
}

void Machine::Impl::LoadHives() {
  if (systemRootInFiles.empty()) return;
  auto config = files->Resolve({systemRootInFiles, "System32", "config"});
  if (!config) return;
  std::map<std::string, std::string> regExports;  // hives taken from a REGEDIT4 export
  auto openFile = [&](const std::string& name) -> std::unique_ptr<RandomAccessFile> {
    auto found = files->Resolve({systemRootInFiles, "System32", "config", name});
    if (!found || files->Status(*found).kind != FileKind::File) return nullptr;
    std::string problem;
    auto opened = files->Open(*found, &problem);
    if (!opened) warnings.push_back(files->DisplayName(*found) + ": cannot be opened: " + problem);
    return opened;
  };
  for (const char* hiveName : kHiveNames) {
    bool loaded = false;
    if (auto hive = openFile(hiveName)) {
      RegistryKeyNode& mount = localMachine.AddSubkey(localMachine.Root(), hiveName);
      HiveLoad load = LoadHiveFile(*hive, localMachine, mount);
      warnings.insert(warnings.end(), load.warnings.begin(), load.warnings.end());
      if (load.ok) {
        loaded = true;
      } else {
        warnings.push_back(load.error + "; HKEY_LOCAL_MACHINE\\" + hiveName + " is left empty");
        localMachine.RemoveSubkey(localMachine.Root(), hiveName);
      }
    }
    if (loaded) continue;
    const std::string exportName = std::string(hiveName) + ".reg";
    if (auto exported = openFile(exportName)) {
      RegistryKeyNode& mount = localMachine.AddSubkey(localMachine.Root(), hiveName);
      RegFileLoad load = LoadRegFile(*exported, kDefaultCodePage, localMachine, mount);
      warnings.insert(warnings.end(), load.warnings.begin(), load.warnings.end());
      if (!load.ok) {
        warnings.push_back(load.error + "; HKEY_LOCAL_MACHINE\\" + hiveName + " is left empty");
        localMachine.RemoveSubkey(localMachine.Root(), hiveName);
      } else if (load.ansiForm) {
        regExports.emplace(hiveName, exportName);
      }
    }
  }
  LinkCurrentControlSet();
  // A REGEDIT4 export holds its texts in the exporting machine's code page, which the SYSTEM
  // hive itself names: read such exports again when that is not the default.
  RegistryKeyNode* nls = localMachine.FindKey(localMachine.Root(), "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage");
  if (nls && !regExports.empty()) {
    if (const RegistryValue* value = localMachine.FindValue(*nls, "ACP")) {
      auto text = TextOf(*value);
      UINT page = text ? static_cast<UINT>(std::strtoul(text->c_str(), nullptr, 10)) : 0;
      if (page != 0 && page != kDefaultCodePage && IsCodePageSupported(page)) {
        for (const auto& [hiveName, exportName] : regExports) {
          localMachine.RemoveSubkey(localMachine.Root(), hiveName);
          RegistryKeyNode& mount = localMachine.AddSubkey(localMachine.Root(), hiveName);
          if (auto exported = openFile(exportName)) LoadRegFile(*exported, page, localMachine, mount);
        }
        LinkCurrentControlSet();
      }
    }
  }
}

void Machine::Impl::LinkCurrentControlSet() {
  RegistryKeyNode* system = localMachine.FindSubkey(localMachine.Root(), "SYSTEM");
  if (!system || localMachine.FindSubkey(*system, "CurrentControlSet")) return;
  RegistryKeyNode* select = localMachine.FindSubkey(*system, "Select");
  if (!select) return;
  const RegistryValue* current = localMachine.FindValue(*select, "Current");
  auto number = current ? DwordOf(*current) : std::nullopt;
  if (!number) return;
  char name[32];
  std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(*number));
  if (RegistryKeyNode* target = localMachine.FindSubkey(*system, name))
    localMachine.AddLink(*system, "CurrentControlSet", *target);
  else
    warnings.push_back("registry: SYSTEM\\Select\\Current names " + std::string(name) + ", which the SYSTEM hive lacks");
}

void Machine::Impl::ReadSettings() {
  auto text = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    RegistryKeyNode* node = localMachine.FindKey(localMachine.Root(), key);
    if (!node) return std::nullopt;
    const RegistryValue* found = localMachine.FindValue(*node, value);
    return found ? TextOf(*found) : std::nullopt;
  };
  if (auto name = text("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"))
    computerName = *name;
  if (auto acp = text("SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP")) {
    char* end = nullptr;
    unsigned long page = std::strtoul(acp->c_str(), &end, 10);
    if (end != acp->c_str() && page > 0 && page <= 65535 && IsCodePageSupported(static_cast<UINT>(page)))
      codePage = static_cast<UINT>(page);
    else
      warnings.push_back("registry: SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage, value ACP: code page \"" + *acp +
                         "\" is not known here; 1252 is used");
  }
  if (auto languageText = text("SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", "Default")) {
    char* end = nullptr;
    unsigned long id = std::strtoul(languageText->c_str(), &end, 16);
    if (end != languageText->c_str() && id > 0 && id <= 0xFFFF) language = static_cast<LANGID>(id);
  }
  std::string folderName = systemRootInFiles.empty() ? "WINDOWS" : systemRootInFiles;
  systemRootPath = "C:\\" + folderName;
  if (auto root = text("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot")) {
    WindowsPath parsed = ParseWindowsPath(*root);
    if (parsed.drive && parsed.rooted && !parsed.components.empty()) {
      systemRootPath = *root;
      while (systemRootPath.size() > 3 && (systemRootPath.back() == '\\' || systemRootPath.back() == '/'))
        systemRootPath.pop_back();
    } else {
      warnings.push_back("registry: SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion, value SystemRoot: \"" + *root +
                         "\" is not a path with a drive letter; " + systemRootPath + " is used");
    }
  }
  WindowsPath parsed = ParseWindowsPath(systemRootPath);
  systemDrive = parsed.drive ? parsed.drive : 'C';
  systemRootComponents = parsed.components;
}

void Machine::Impl::SetVariable(const std::string& name, const std::string& value) {
  std::string folded = FoldCase(name);
  auto found = environmentIndex.find(folded);
  if (found != environmentIndex.end()) {
    environment[found->second].second = value;
    return;
  }
  environmentIndex.emplace(folded, environment.size());
  environment.emplace_back(name, value);
}

void Machine::Impl::BuildEnvironment() {
  std::string drive = std::string(1, systemDrive) + ":";
  SetVariable("SystemDrive", drive);
  SetVariable("SystemRoot", systemRootPath);
  SetVariable("windir", systemRootPath);
  auto text = [&](std::string_view key, std::string_view value) -> std::optional<std::string> {
    RegistryKeyNode* node = localMachine.FindKey(localMachine.Root(), key);
    if (!node) return std::nullopt;
    const RegistryValue* found = localMachine.FindValue(*node, value);
    return found ? TextOf(*found) : std::nullopt;
  };
  SetVariable("ProgramFiles", text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir")
                                  .value_or(drive + "\\Program Files"));
  if (auto common = text("SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir"))
    SetVariable("CommonProgramFiles", *common);
  if (!computerName.empty()) SetVariable("COMPUTERNAME", computerName);
  RegistryKeyNode* session =
      localMachine.FindKey(localMachine.Root(), "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
  if (!session) return;
  std::vector<SessionEnvironmentValue> values;
  for (const auto& value : session->Values()) {
    auto content = TextOf(value.value);
    if (!content || value.name.empty()) continue;
    // The system sets these itself; the key cannot change them.
    if (EqualsNoCase(value.name, "SystemRoot") || EqualsNoCase(value.name, "SystemDrive")) continue;
    values.push_back({value.name, *content, value.value.type == REG_EXPAND_SZ});
  }
  SetSessionEnvironment(
      values,
      [this](std::string_view name) -> const std::string* {
        auto found = environmentIndex.find(FoldCase(name));
        return found == environmentIndex.end() ? nullptr : &environment[found->second].second;
      },
      [this](const std::string& name, const std::string& value) { SetVariable(name, value); },
      "registry: SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", warnings);
}

Machine::Machine(std::filesystem::path folder)
    : Machine(folder.empty() ? nullptr : std::make_unique<HostFolderFileSystem>(folder)) {}

Machine::Machine(std::unique_ptr<FileSystem> files) : impl_(std::make_unique<Impl>()) {
  impl_->hasFiles = files != nullptr;
  // The machine without files answers every lookup with nothing.
  impl_->files = files ? std::move(files) : std::make_unique<HostFolderFileSystem>(std::filesystem::path(), false);
  impl_->hostFiles = dynamic_cast<const HostFolderFileSystem*>(impl_->files.get());
  if (impl_->hostFiles && impl_->hasFiles) impl_->folder = impl_->hostFiles->Folder();
  impl_->FindSystemRoot();
  impl_->LoadHives();
  impl_->ReadSettings();
  impl_->BuildEnvironment();
}

Machine::~Machine() = default;

std::uint64_t Machine::Generation() const { return impl_->generation.Current(); }

void Machine::NoteModuleFolder(std::string_view folderInFiles) const {
  ModuleFolders& folders = impl_->moduleFolders;
  std::lock_guard guard(folders.lock);
  if (folders.noted.find(folderInFiles) != folders.noted.end()) return;
  std::string folder(folderInFiles);
  const FolderStamp stamp = StampOf(*impl_->files, folder);
  folders.noted.emplace(std::move(folder), ModuleFolders::Note{stamp, ChangedRecently(stamp)});
}

bool Machine::CheckModuleFolders() const {
  ModuleFolders& folders = impl_->moduleFolders;
  std::lock_guard guard(folders.lock);
  // The file system's listings of folders that changed are dropped first, so that what the
  // lookups read again is what the folders hold now; the generation rises only for a folder that
  // a module lookup read.
  impl_->files->Refresh();
  for (const auto& [folder, note] : folders.noted) {
    if (!note.recent && StampOf(*impl_->files, folder) == note.stamp) continue;
    // The lookups note again what they read from now on.
    folders.noted.clear();
    impl_->generation.Advance();
    return true;
  }
  return false;
}

const std::filesystem::path& Machine::Folder() const { return impl_->folder; }
const std::filesystem::path& Machine::SystemRootFolder() const { return impl_->systemRootFolder; }
const std::string& Machine::SystemRootInFiles() const { return impl_->systemRootInFiles; }
const FileSystem& Machine::Files() const { return *impl_->files; }
bool Machine::HasFiles() const { return impl_->hasFiles; }
std::string Machine::SystemRootPath() const { return impl_->systemRootPath; }
std::string Machine::ComputerName() const { return impl_->computerName; }
UINT Machine::AnsiCodePage() const { return impl_->codePage; }
LANGID Machine::DefaultLanguage() const { return impl_->language; }
char Machine::SystemDriveLetter() const { return impl_->systemDrive; }
std::vector<std::string> Machine::Warnings() const {
  std::vector<std::string> all = impl_->warnings;
  for (auto& warning : impl_->files->Warnings()) all.push_back(std::move(warning));
  return all;
}

bool Machine::RefreshFiles() {
  if (!impl_->files->Refresh()) return false;
  impl_->generation.Advance();
  return true;
}

std::string Machine::SystemDirectoryPath() const { return impl_->systemRootPath + "\\System32"; }

std::optional<std::string> Machine::ResolveArtefact(std::string_view windowsPath) const {
  std::string text(windowsPath);
  // The NT form "\\SystemRoot\\..." that service entries use.
  if (text.size() >= 11 && EqualsNoCase(std::string_view(text).substr(0, 11), "\\SystemRoot") &&
      (text.size() == 11 || text[11] == '\\' || text[11] == '/'))
    text = impl_->systemRootPath + text.substr(11);
  WindowsPath path = ParseWindowsPath(text);
  if (path.unc || !path.rooted) return std::nullopt;
  if (path.drive && path.drive != impl_->systemDrive) return std::nullopt;
  return ResolveInFiles(path.components);
}

std::optional<std::string> Machine::ResolveInFiles(const std::vector<std::string>& components) const {
  // A machine without files holds none, never those of the current directory.
  if (!impl_->hasFiles) return std::nullopt;
  // The system root may be named differently on disk than in SystemRoot ("WINNT" copied as
  // "Windows"): the SystemRoot prefix always leads to the folder found.
  const auto& root = impl_->systemRootComponents;
  if (!impl_->systemRootInFiles.empty() && components.size() >= root.size() && !root.empty()) {
    bool underRoot = true;
    for (std::size_t i = 0; i < root.size() && underRoot; ++i) underRoot = EqualsNoCase(components[i], root[i]);
    if (underRoot) {
      std::vector<std::string> inFiles{impl_->systemRootInFiles};
      inFiles.insert(inFiles.end(), components.begin() + static_cast<std::ptrdiff_t>(root.size()), components.end());
      return impl_->files->Resolve(inFiles);
    }
  }
  return impl_->files->Resolve(components);
}

std::optional<std::filesystem::path> Machine::HostPathOf(std::string_view pathInFiles) const {
  if (!impl_->hostFiles || !impl_->hasFiles) return std::nullopt;
  return impl_->hostFiles->HostPath(pathInFiles);
}

std::optional<std::filesystem::path> Machine::ResolveArtefactPath(std::string_view windowsPath) const {
  auto found = ResolveArtefact(windowsPath);
  return found ? HostPathOf(*found) : std::nullopt;
}

std::optional<std::filesystem::path> Machine::ResolveOnSystemDrive(const std::vector<std::string>& components) const {
  auto found = ResolveInFiles(components);
  return found ? HostPathOf(*found) : std::nullopt;
}

std::string Machine::ExpandEnvironment(std::string_view text) const { return impl_->Expand(text); }

std::optional<std::string> Machine::EnvironmentVariable(std::string_view name) const {
  auto found = impl_->environmentIndex.find(FoldCase(name));
  if (found == impl_->environmentIndex.end()) return std::nullopt;
  return impl_->environment[found->second].second;
}

const std::vector<std::pair<std::string, std::string>>& Machine::Environment() const { return impl_->environment; }

std::optional<RegistryValue> Machine::QueryValue(std::string_view keyPath, std::string_view valueName) const {
  RegistryKeyNode* key = impl_->localMachine.FindKey(impl_->localMachine.Root(), StripRootName(keyPath));
  if (!key) return std::nullopt;
  const RegistryValue* value = impl_->localMachine.FindValue(*key, valueName);
  if (!value) return std::nullopt;
  return *value;
}

std::vector<std::string> Machine::SubkeyNames(std::string_view keyPath) const {
  RegistryKeyNode* key = impl_->localMachine.FindKey(impl_->localMachine.Root(), StripRootName(keyPath));
  if (!key) return {};
  return impl_->localMachine.SubkeyNames(*key);
}

bool Machine::KeyExists(std::string_view keyPath) const {
  return impl_->localMachine.FindKey(impl_->localMachine.Root(), StripRootName(keyPath)) != nullptr;
}

std::optional<std::string> Machine::QueryText(std::string_view keyPath, std::string_view valueName) const {
  auto value = QueryValue(keyPath, valueName);
  return value ? TextOf(*value) : std::nullopt;
}

RegistryTree& Machine::Registry() const { return impl_->localMachine; }

RegistryTree* Machine::RootTree(HKEY root) const {
  if (root == HKEY_LOCAL_MACHINE) return &impl_->localMachine;
  if (root == HKEY_CLASSES_ROOT) return &impl_->classesRoot;
  if (root == HKEY_CURRENT_USER) return &impl_->currentUser;
  if (root == HKEY_USERS) return &impl_->users;
  if (root == HKEY_CURRENT_CONFIG) return &impl_->currentConfig;
  if (root == HKEY_PERFORMANCE_DATA) return &impl_->performanceData;
  return nullptr;
}

// ---- The local machine and the named servers ----------------------------------------------

namespace {

// Never destroyed: tables of the library that close their keys at unload still find them.
struct Machines {
  std::mutex mutex;
  std::map<std::filesystem::path, std::unique_ptr<Machine>> byFolder;
  std::optional<std::filesystem::path> localFolder;
  bool noLocalMachine = false;        // UseNoLocalMachine: the local machine is `none`
  std::unique_ptr<Machine> none;      // the machine without a folder, made at its first use
  Machine* local = nullptr;
  std::optional<std::filesystem::path> serversFolder;
};

// Machines::local as readers see it without the mutex (nor the guard of TheMachines): set
// under the mutex once the machine is made, cleared under it by a switch. Machines are never
// destroyed, so a pointer read here stays valid; every caller asks for the local machine
// afresh, so a switch is seen by the next call.
constinit std::atomic<Machine*> g_publishedLocal{nullptr};

Machines& TheMachines() {
  static Machines* machines = new Machines();
  return *machines;
}

// The local machine of this thread while a ThreadLocalMachine scope lasts; null: the process's.
constinit thread_local Machine* t_threadMachine = nullptr;

std::filesystem::path Normal(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  return (error ? folder : absolute).lexically_normal();
}

Machine& MachineFor(Machines& machines, const std::filesystem::path& folder) {
  auto key = Normal(folder);
  auto found = machines.byFolder.find(key);
  if (found != machines.byFolder.end()) return *found->second;
  std::unique_ptr<Machine> machine;
  if (image::IsImageFile(key.string())) {
    // A disk image: the machine is its Windows volume's file system; one that cannot be read
    // makes the machine without files (the host says why before it asks for the machine).
    std::string problem;
    machine = std::make_unique<Machine>(image::OpenImageFileSystem(key.string(), image::ImageVolumeChoice(), &problem));
  } else {
    machine = std::make_unique<Machine>(key);
  }
  Machine& result = *machine;
  machines.byFolder.emplace(key, std::move(machine));
  return result;
}

// The folder of the library's own file: a host installed anywhere finds the sample machine
// installed with the library.
std::filesystem::path LibraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LocalMachine), &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

std::filesystem::path DefaultLocalFolder() {
  if (const char* named = std::getenv("EVTKIT_MACHINE"); named && *named) return named;
  std::error_code error;
  std::filesystem::path installed = ProgramDirectory() / ".." / "share" / "evtkit" / "sample-machine";
  if (!ProgramDirectory().empty() && std::filesystem::is_directory(installed, error)) return installed;
#ifdef EVTKIT_INSTALLED_MACHINE_FROM_LIBRARY
  if (std::filesystem::path library = LibraryDirectory(); !library.empty()) {
    std::filesystem::path besideLibrary = library / EVTKIT_INSTALLED_MACHINE_FROM_LIBRARY;
    if (std::filesystem::is_directory(besideLibrary, error)) return besideLibrary;
  }
#endif
#ifdef EVTKIT_DEFAULT_MACHINE_DIR
  return EVTKIT_DEFAULT_MACHINE_DIR;
#else
  return installed;
#endif
}

}  // namespace

namespace {
Machine& MakeLocalMachine(Machines& machines) {
  std::lock_guard lock(machines.mutex);
  if (!machines.local && machines.noLocalMachine) {
    if (!machines.none) machines.none = std::make_unique<Machine>(std::filesystem::path());
    machines.local = machines.none.get();
    g_publishedLocal.store(machines.local, std::memory_order_release);
  }
  if (!machines.local) {
    if (!machines.localFolder) machines.localFolder = DefaultLocalFolder();
    machines.local = &MachineFor(machines, *machines.localFolder);
    g_publishedLocal.store(machines.local, std::memory_order_release);
  }
  return *machines.local;
}
}  // namespace

// Asked several times per record (the code page, the user default language): the made machine
// is read without the mutex.
Machine& LocalMachine() {
  if (Machine* own = t_threadMachine) return *own;
  if (Machine* local = g_publishedLocal.load(std::memory_order_acquire)) return *local;
  return MakeLocalMachine(TheMachines());
}

namespace {
// The clock that every machine generation takes its numbers from (GenerationCounter).
std::atomic<std::uint64_t> g_generationClock{0};
}  // namespace

void GenerationCounter::Advance() {
  value_.store(g_generationClock.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
}

void SetLocalMachineFolder(const std::filesystem::path& folder) {
  Machines& machines = TheMachines();
  std::lock_guard lock(machines.mutex);
  // No generation moves: each machine keeps its own caches (GenerationCounter).
  if (folder.empty())
    machines.localFolder.reset();  // back to EVTKIT_MACHINE or the bundled sample machine
  else
    machines.localFolder = folder;
  machines.noLocalMachine = false;
  machines.local = nullptr;  // the machine of that folder is made (or found) at the next use
  g_publishedLocal.store(nullptr, std::memory_order_release);
}

Machine& MachineOfFolder(const std::filesystem::path& folder) {
  Machines& machines = TheMachines();
  std::lock_guard lock(machines.mutex);
  if (folder.empty()) {
    if (!machines.none) machines.none = std::make_unique<Machine>(std::filesystem::path());
    return *machines.none;
  }
  return MachineFor(machines, folder);
}

ThreadLocalMachine::ThreadLocalMachine(Machine& machine) : previous_(t_threadMachine) { t_threadMachine = &machine; }
ThreadLocalMachine::~ThreadLocalMachine() { t_threadMachine = previous_; }

void UseNoLocalMachine() {
  Machines& machines = TheMachines();
  std::lock_guard lock(machines.mutex);
  // No generation moves, as for any switch of the local machine.
  machines.noLocalMachine = true;
  machines.local = nullptr;
  g_publishedLocal.store(nullptr, std::memory_order_release);
}

void SetServersFolder(const std::filesystem::path& folder) {
  Machines& machines = TheMachines();
  std::lock_guard lock(machines.mutex);
  if (folder.empty())
    machines.serversFolder.reset();  // back to EVTKIT_SERVERS
  else
    machines.serversFolder = folder;
}

namespace {
// The image file of a server in the servers folder: its name is the server's (without regard to
// case) and an extension ("HISTSRV01.E01"); the first such in name order, so that of a set of
// segments the first is taken.
std::optional<std::filesystem::path> ServerImageFile(const std::filesystem::path& servers, const std::string& name) {
  std::error_code error;
  std::vector<std::filesystem::path> found;
  std::size_t looked = 0;
  for (std::filesystem::directory_iterator it(servers, error), end; !error && it != end && looked < 100000;
       it.increment(error), ++looked) {
    const std::string entry = it->path().filename().string();
    const std::size_t dot = entry.find('.');
    if (dot == std::string::npos || dot == 0 || !EqualsNoCase(entry.substr(0, dot), name)) continue;
    if (image::IsImageFile(it->path().string())) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}
}  // namespace

Machine* FindServerMachine(const char* server, DWORD* error) {
  if (error) *error = ERROR_SUCCESS;
  std::string_view name = server ? server : "";
  if (name.starts_with("\\\\")) name.remove_prefix(2);
  Machine& local = LocalMachine();
  std::string utf8Name = Utf8FromAnsi(name, local.AnsiCodePage());
  if (utf8Name.empty() || utf8Name == "." || (!local.ComputerName().empty() && EqualsNoCase(utf8Name, local.ComputerName())))
    return &local;
  Machines& machines = TheMachines();
  std::lock_guard lock(machines.mutex);
  if (!machines.serversFolder) {
    const char* named = std::getenv("EVTKIT_SERVERS");
    machines.serversFolder = named ? std::filesystem::path(named) : std::filesystem::path();
  }
  // Only a folder that is there answers: a name with separators or ".." never matches one.
  if (!machines.serversFolder->empty() && utf8Name.find_first_of("\\/") == std::string::npos && utf8Name != "..") {
    if (auto folder = FindChildNoCase(*machines.serversFolder, utf8Name)) {
      std::error_code statError;
      if (std::filesystem::is_directory(*folder, statError) || image::IsImageFile(folder->string()))
        return &MachineFor(machines, *folder);
    }
    if (auto image = ServerImageFile(*machines.serversFolder, utf8Name)) return &MachineFor(machines, *image);
  }
  if (error) *error = RPC_S_SERVER_UNAVAILABLE;
  return nullptr;
}

// ---- Paths that the host and the library supply -------------------------------------------

std::optional<std::filesystem::path> ResolveHostPath(std::string_view windowsPath) {
  WindowsPath path = ParseWindowsPath(windowsPath);
  if (path.unc) return std::nullopt;
  // The host process's current drive is Z:, its current directory a host folder.
  char drive = path.drive ? path.drive : 'Z';
  if (!path.rooted) {
    if (drive != 'Z') return std::nullopt;
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    path = ParseWindowsPath(WindowsPathOfHostPath(current) + "\\" + std::string(windowsPath.substr(path.drive ? 2 : 0)));
  }
  if (drive == 'Z') return ResolveBelow(std::filesystem::path("/"), path.components);
  Machine& local = LocalMachine();
  if (drive == local.SystemDriveLetter()) return local.ResolveOnSystemDrive(path.components);
  return std::nullopt;
}

std::string WindowsPathOfHostPath(const std::filesystem::path& hostPath) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(hostPath, error);
  std::string text = (error ? hostPath : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  for (char& c : text)
    if (c == '/') c = '\\';
  return "Z:" + (text.empty() || text[0] != '\\' ? "\\" + text : text);
}

}  // namespace evtkit::win32
