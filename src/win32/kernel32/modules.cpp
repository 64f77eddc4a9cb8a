#include "win32/kernel32/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "win32/kernel32/last_error.h"
#include "win32/kernel32/locale_names.h"
#include "win32/kernel32/message_formatter.h"
#include "formats/pe/message_table.h"
#include "win32/kernel32/module_paths.h"
#include "formats/pe/pe_image.h"
#include "machine/machine.h"
#include "support/byte_reader.h"

namespace evtkit::win32 {
namespace {

using AnsiConverter = std::string (*)(std::u16string_view, UINT);

// What one kind of request (a language asked for, the user default it stands for, the text
// conversion) reads of a data module: for a named language the one table that serves it, or the
// failure that every lookup meets, found at the first request; and the texts found so far, in
// single-byte form. Everything here follows from the module's files, which never change once
// read, so it serves until the module is released.
struct MessageCatalog {
  DWORD languageId = 0;
  LANGID userDefault = 0;
  AnsiConverter converter = nullptr;
  UINT codePage = 0;

  bool resolved = false;
  DWORD failure = ERROR_SUCCESS;          // ERROR_SUCCESS: `table` serves
  std::span<const std::uint8_t> table;    // in the module's image or one of its language files
  // Only messages that were found: their number is bounded by the tables' entries.
  struct Text {
    std::string text;
    std::optional<CompiledMessage> compiled;  // refers to `text`, which stays in place in its node
  };
  std::unordered_map<DWORD, Text> texts;
};

// A loaded data module: its image and, found on demand, its language files by language.
struct DataModule {
  // The most kinds of request a module keeps catalogs for; others are looked up afresh.
  static constexpr std::size_t kMaxCatalogs = 32;

  std::filesystem::path file;  // the host file; empty for a module of a machine's files
  // The machine's files it lies in (machines are never destroyed), its path there and its
  // Windows path; null and empty for a host file.
  const FileSystem* files = nullptr;
  std::string pathInFiles;
  std::string windowsPath;
  PeImage image;
  std::mutex languageFilesLock;
  std::map<LANGID, std::shared_ptr<const PeImage>> languageFiles;  // null: none for that language
  std::mutex catalogLock;
  std::vector<std::unique_ptr<MessageCatalog>> catalogs;

  DataModule(std::filesystem::path path, PeImage loaded) : file(std::move(path)), image(std::move(loaded)) {}
  DataModule(const FileSystem& fileSystem, std::string inFiles, std::string windows, PeImage loaded)
      : files(&fileSystem), pathInFiles(std::move(inFiles)), windowsPath(std::move(windows)), image(std::move(loaded)) {}

  // The catalog of a kind of request, made when first asked; null when there are too many.
  // Called with catalogLock held.
  MessageCatalog* CatalogFor(DWORD languageId, const MessageTextContext& context) {
    for (const auto& catalog : catalogs)
      if (catalog->languageId == languageId && catalog->userDefault == context.userDefaultLanguage &&
          catalog->converter == context.ansiFromUtf16 && catalog->codePage == context.codePage)
        return catalog.get();
    if (catalogs.size() >= kMaxCatalogs) return nullptr;
    auto catalog = std::make_unique<MessageCatalog>();
    catalog->languageId = languageId;
    catalog->userDefault = context.userDefaultLanguage;
    catalog->converter = context.ansiFromUtf16;
    catalog->codePage = context.codePage;
    catalogs.push_back(std::move(catalog));
    return catalogs.back().get();
  }
};

// What tells a loaded module's file apart: the file (device and inode) and when it last
// changed, since an inode freed by a deleted file is soon given to a new one, which must not
// share the old file's module. A file of a machine's file system is told apart by that file
// system, its path there, its identity there, its modification time and its size.
struct FileIdentityKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  const FileSystem* files = nullptr;  // null: a host file
  std::string pathInFiles;
  bool operator==(const FileIdentityKey&) const = default;
};

struct ModuleRecord {
  ModuleKind kind = ModuleKind::kData;
  FileIdentityKey identity{};
  std::filesystem::path file;
  unsigned references = 0;
  std::shared_ptr<DataModule> data;
  void* library = nullptr;  // dlopen handle of a code module
};

class ModuleTable {
 public:
  // Never destroyed: modules may be released while the process's static objects (a cache of
  // modules among them) are torn down.
  static ModuleTable& Instance() {
    static auto* table = new ModuleTable;
    return *table;
  }

  std::mutex lock;
  std::map<std::uintptr_t, ModuleRecord> records;  // handles are never given out twice

  std::uintptr_t NewHandle(ModuleKind kind) {
    nextHandle_ += 0x10;
    // As on Windows, a data module's handle has its low bit set.
    return nextHandle_ | (kind == ModuleKind::kData ? 1u : 0u);
  }

  ModuleRecord* Find(HMODULE module) {
    const auto found = records.find(reinterpret_cast<std::uintptr_t>(module));
    return found == records.end() ? nullptr : &found->second;
  }

  ModuleRecord* FindFile(ModuleKind kind, const FileIdentityKey& identity) {
    for (auto& [handle, record] : records)
      if (record.kind == kind && record.identity == identity) return &record;
    return nullptr;
  }

  HMODULE HandleOf(const ModuleRecord* wanted) {
    for (auto& [handle, record] : records)
      if (&record == wanted) return reinterpret_cast<HMODULE>(handle);
    return nullptr;
  }

 private:
  std::uintptr_t nextHandle_ = 0x7e000000;
};

thread_local std::string t_lastLoadError;

HMODULE FailLoad(DWORD code, std::string text) {
  t_lastLoadError = std::move(text);
  SetLastError(code);
  return nullptr;
}

std::optional<FileIdentityKey> FileIdentity(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  FileIdentityKey identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.changedSeconds = status.st_ctim.tv_sec;
  identity.changedNanoseconds = status.st_ctim.tv_nsec;
  return identity;
}

// Adds a reference to an already loaded instance of the file, if there is one.
HMODULE Share(ModuleTable& table, ModuleKind kind, const FileIdentityKey& identity) {
  ModuleRecord* record = table.FindFile(kind, identity);
  if (!record) return nullptr;
  ++record->references;
  SetLastError(ERROR_SUCCESS);
  return table.HandleOf(record);
}

HMODULE LoadCodeModuleFile(const std::filesystem::path& file) {
  const auto identity = FileIdentity(file);
  if (!identity) return FailLoad(ERROR_MOD_NOT_FOUND, file.string() + ": no such file");
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  if (HMODULE shared = Share(table, ModuleKind::kCode, *identity)) return shared;
  ::dlerror();
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    return FailLoad(ERROR_BAD_EXE_FORMAT, file.string() + ": not a loadable library: " + (reason ? reason : "unknown"));
  }
  const std::uintptr_t handle = table.NewHandle(ModuleKind::kCode);
  ModuleRecord& record = table.records[handle];
  record.kind = ModuleKind::kCode;
  record.identity = *identity;
  record.file = file;
  record.references = 1;
  record.library = library;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(handle);
}

std::string LatinFromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

std::string TextOfEntry(const MessageTableEntry& entry, const MessageTextContext& context) {
  if (!entry.unicode) return std::string(reinterpret_cast<const char*>(entry.text.data()), entry.text.size());
  std::u16string wide(entry.text.size() / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(support::LoadLe16(entry.text.data() + 2 * i));
  return context.ansiFromUtf16 ? context.ansiFromUtf16(wide, context.codePage) : LatinFromUtf16(wide);
}

// The components of a path of a file system.
std::vector<std::string> ComponentsInFiles(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    components.emplace_back(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return components;
}

// Where <locale>\<name>.mui beside a module of the host lies: for one inside the local
// machine's folder, found through the machine's files (a link that leads out of the machine is
// no language file of it); for one of the host (the program's directory), in its folder.
std::optional<std::filesystem::path> LanguageFilePath(const std::filesystem::path& moduleFile, std::string_view locale) {
  const Machine& machine = LocalMachine();
  const std::string fileName = moduleFile.filename().string() + ".mui";
  if (!machine.Folder().empty()) {
    const std::filesystem::path relative = moduleFile.parent_path().lexically_relative(machine.Folder());
    if (!relative.empty() && *relative.begin() != "..") {
      std::vector<std::string> components;
      for (const auto& part : relative)
        if (part != ".") components.push_back(part.string());
      components.emplace_back(locale);
      components.push_back(fileName);
      // A path below the machine folder is the machine's, also when nothing is found there.
      const auto found = machine.Files().Resolve(components);
      return found ? machine.HostPathOf(*found) : std::nullopt;
    }
  }
  const auto folder = FindEntryIgnoringCase(moduleFile.parent_path(), locale);
  return folder ? FindEntryIgnoringCase(*folder, fileName) : std::nullopt;
}

// The language file <locale>\<name>.mui beside the module, for one language; null when absent
// or unreadable.
std::shared_ptr<const PeImage> LanguageFile(DataModule& module, LANGID language) {
  std::lock_guard guard(module.languageFilesLock);
  const auto cached = module.languageFiles.find(language);
  if (cached != module.languageFiles.end()) return cached->second;
  std::shared_ptr<const PeImage> image;
  if (const auto locale = LocaleNameOfLanguage(language); locale && module.files) {
    // Beside a module of a machine's files, in those files: <folder>/<locale>/<name>.mui.
    std::vector<std::string> components = ComponentsInFiles(module.pathInFiles);
    if (!components.empty()) {
      components.back() += ".mui";
      components.insert(components.end() - 1, std::string(*locale));
      if (const auto found = module.files->Resolve(components);
          found && module.files->Status(*found).kind == FileKind::File) {
        std::string problem;
        if (auto opened = module.files->Open(*found, &problem)) {
          try {
            image = std::make_shared<const PeImage>(PeImage::FromFile(*opened));
          } catch (const PeFormatError&) {
            image = nullptr;  // a damaged language file serves nothing; the module itself still may
          }
        }
      }
    }
  } else if (locale) {
    const auto file = LanguageFilePath(module.file, *locale);
    if (file) {
      try {
        image = std::make_shared<const PeImage>(PeImage::FromFile(*file));
      } catch (const PeFormatError&) {
        image = nullptr;  // a damaged language file serves nothing; the module itself still may
      }
    }
  }
  module.languageFiles.emplace(language, image);
  return image;
}

}  // namespace

namespace {

// Loads a data module once per file: `load` reads its image, unless the file is loaded already.
template <typename Load>
HMODULE LoadDataModuleOnce(const FileIdentityKey& identity, const std::string& name, const std::filesystem::path& hostFile,
                           Load load) {
  auto& table = ModuleTable::Instance();
  {
    std::lock_guard guard(table.lock);
    if (HMODULE shared = Share(table, ModuleKind::kData, identity)) return shared;
  }
  std::shared_ptr<DataModule> module;
  try {
    module = load();
    if (!module) return nullptr;  // load said why
  } catch (const PeFormatError& error) {
    return FailLoad(error.Code(), error.what());
  } catch (const std::bad_alloc&) {
    return FailLoad(ERROR_NOT_ENOUGH_MEMORY, name + ": out of memory");
  }
  std::lock_guard guard(table.lock);
  if (HMODULE shared = Share(table, ModuleKind::kData, identity)) return shared;  // loaded meanwhile
  const std::uintptr_t handle = table.NewHandle(ModuleKind::kData);
  ModuleRecord& record = table.records[handle];
  record.kind = ModuleKind::kData;
  record.identity = identity;
  record.file = hostFile;
  record.references = 1;
  record.data = std::move(module);
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(handle);
}

}  // namespace

HMODULE LoadDataModuleFile(const std::filesystem::path& hostFile) {
  const auto identity = FileIdentity(hostFile);
  if (!identity) return FailLoad(ERROR_MOD_NOT_FOUND, hostFile.string() + ": no such file");
  return LoadDataModuleOnce(*identity, hostFile.string(), hostFile,
                            [&] { return std::make_shared<DataModule>(hostFile, PeImage::FromFile(hostFile)); });
}

HMODULE LoadDataModuleOfMachine(const Machine& machine, const std::string& pathInFiles) {
  const FileSystem& files = machine.Files();
  const std::string name = files.DisplayName(pathInFiles);
  const FileStatus status = files.Status(pathInFiles);
  if (status.kind != FileKind::File) return FailLoad(ERROR_MOD_NOT_FOUND, name + ": no such file");
  FileIdentityKey identity;
  identity.inode = static_cast<ino_t>(status.identity);
  identity.changedSeconds = status.modified;
  identity.changedNanoseconds = static_cast<std::int64_t>(status.size);
  identity.files = &files;
  identity.pathInFiles = pathInFiles;
  std::string windowsPath = std::string(1, machine.SystemDriveLetter()) + ":\\" + pathInFiles;
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  return LoadDataModuleOnce(identity, name, machine.HostPathOf(pathInFiles).value_or(std::filesystem::path()),
                            [&]() -> std::shared_ptr<DataModule> {
                              std::string problem;
                              auto opened = files.Open(pathInFiles, &problem);
                              if (!opened) {
                                FailLoad(ERROR_MOD_NOT_FOUND, name + ": cannot be opened: " + problem);
                                return nullptr;
                              }
                              return std::make_shared<DataModule>(files, pathInFiles, std::move(windowsPath),
                                                                  PeImage::FromFile(*opened));
                            });
}

std::optional<ModuleKind> KindOfModule(HMODULE module) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  const ModuleRecord* record = table.Find(module);
  if (!record) return std::nullopt;
  return record->kind;
}

std::optional<std::filesystem::path> FileOfModule(HMODULE module) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  const ModuleRecord* record = table.Find(module);
  if (!record || record->file.empty()) return std::nullopt;
  return record->file;
}

std::optional<std::string> WindowsPathOfModule(HMODULE module) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  const ModuleRecord* record = table.Find(module);
  if (!record || !record->data || record->data->windowsPath.empty()) return std::nullopt;
  return record->data->windowsPath;
}

std::unique_ptr<RandomAccessFile> OpenFileOfModule(HMODULE module, std::string* problem) {
  std::shared_ptr<const DataModule> data;
  {
    auto& table = ModuleTable::Instance();
    std::lock_guard guard(table.lock);
    const ModuleRecord* record = table.Find(module);
    if (!record || !record->data) {
      if (problem) *problem = "no data module";
      return nullptr;
    }
    data = record->data;
  }
  if (data->files) return data->files->Open(data->pathInFiles, problem);
  return OpenHostFile(data->file.string(), problem);
}

std::string LastModuleLoadError() { return t_lastLoadError; }

namespace {

// The table of one language: the language file's, else the module's own. Throws PeFormatError
// when the module's own resource directory is damaged.
std::optional<PeResource> LanguageTable(DataModule& data, LANGID language, bool& anyTable) {
  if (language != LANG_NEUTRAL) {
    if (std::shared_ptr<const PeImage> languageFile = LanguageFile(data, language)) {
      try {
        anyTable = anyTable || languageFile->HasResourceType(RT_MESSAGETABLE);
        // The bytes stay valid: the module's cache keeps the language file.
        if (auto table = languageFile->FindResource(RT_MESSAGETABLE, 1, language)) return table;
      } catch (const PeFormatError&) {
        // A damaged language file: the module itself may still serve.
      }
    }
  }
  return data.image.FindResource(RT_MESSAGETABLE, 1, language);
}

DWORD LookUpInTable(std::span<const std::uint8_t> table, DWORD messageId, const MessageTextContext& context,
                    std::string& text) {
  const MessageTableResult found = FindMessageTableEntry(table, messageId);
  switch (found.outcome) {
    case MessageLookup::kFound: text = TextOfEntry(found.entry, context); return ERROR_SUCCESS;
    case MessageLookup::kNotFound: return ERROR_MR_MID_NOT_FOUND;
    case MessageLookup::kDamaged: return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  return ERROR_MR_MID_NOT_FOUND;
}

// The table that serves a named language (not 0): its own, else the neutral one. The outcome
// does not depend on the message asked for. Throws std::bad_alloc.
DWORD ResolveNamedLanguage(DataModule& data, DWORD languageId, LANGID userDefault, std::span<const std::uint8_t>& table) {
  try {
    bool anyTable = data.image.HasResourceType(RT_MESSAGETABLE);
    const LANGID named = (languageId == LANG_USER_DEFAULT || languageId == LANG_SYSTEM_DEFAULT)
                             ? userDefault
                             : static_cast<LANGID>(languageId);
    for (LANGID language : {named, static_cast<LANGID>(LANG_NEUTRAL)}) {
      if (const auto found = LanguageTable(data, language, anyTable)) {
        table = found->data;
        return ERROR_SUCCESS;
      }
    }
    return anyTable ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  } catch (const PeFormatError&) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
}

// Language 0: neutral, the user default, US English, then every table of the module, until one
// holds the message; the first table that answers names the failure. Throws std::bad_alloc.
DWORD SearchEveryLanguage(DataModule& data, DWORD messageId, const MessageTextContext& context, std::string& text) {
  try {
    bool anyTable = data.image.HasResourceType(RT_MESSAGETABLE);
    DWORD result = ERROR_SUCCESS;
    bool tableSeen = false;
    auto tryTable = [&](const PeResource& table) {
      const DWORD found = LookUpInTable(table.data, messageId, context, text);
      if (found != ERROR_SUCCESS && !tableSeen) result = found;
      tableSeen = true;
      return found == ERROR_SUCCESS;
    };
    for (LANGID language : {static_cast<LANGID>(LANG_NEUTRAL), context.userDefaultLanguage, static_cast<LANGID>(0x0409)}) {
      const auto table = LanguageTable(data, language, anyTable);
      if (table && tryTable(*table)) return ERROR_SUCCESS;
    }
    for (LANGID language : data.image.ResourceLanguages(RT_MESSAGETABLE, 1)) {
      const auto table = data.image.FindResource(RT_MESSAGETABLE, 1, language);
      if (table && tryTable(*table)) return ERROR_SUCCESS;
    }
    if (tableSeen) return result;
    return anyTable ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  } catch (const PeFormatError&) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
}

// A message of a module without its catalogs. Throws std::bad_alloc.
DWORD SearchModuleMessage(DataModule& data, DWORD messageId, DWORD languageId, const MessageTextContext& context,
                          std::string& text) {
  if (languageId == 0) return SearchEveryLanguage(data, messageId, context, text);
  std::span<const std::uint8_t> table;
  const DWORD resolved = ResolveNamedLanguage(data, languageId, context.userDefaultLanguage, table);
  if (resolved != ERROR_SUCCESS) return resolved;
  return LookUpInTable(table, messageId, context, text);
}

// A message through the module's catalog of the request's kind. Called with catalogLock held.
// Throws std::bad_alloc.
DWORD CatalogMessage(DataModule& data, MessageCatalog& catalog, DWORD messageId, const MessageTextContext& context,
                     MessageTextRef& text) {
  if (const auto known = catalog.texts.find(messageId); known != catalog.texts.end()) {
    text.text = known->second.text;
    text.compiled = known->second.compiled ? &*known->second.compiled : nullptr;
    return ERROR_SUCCESS;
  }
  std::string found;
  DWORD result = ERROR_SUCCESS;
  if (catalog.languageId == 0) {
    result = SearchEveryLanguage(data, messageId, context, found);
  } else {
    if (!catalog.resolved) {
      catalog.failure = ResolveNamedLanguage(data, catalog.languageId, catalog.userDefault, catalog.table);
      catalog.resolved = true;
    }
    result = catalog.failure != ERROR_SUCCESS ? catalog.failure : LookUpInTable(catalog.table, messageId, context, found);
  }
  if (result != ERROR_SUCCESS) return result;
  MessageCatalog::Text& kept = catalog.texts.emplace(messageId, MessageCatalog::Text{std::move(found), std::nullopt}).first->second;
  kept.compiled = CompiledMessage::Compile(kept.text);
  text.text = kept.text;
  text.compiled = kept.compiled ? &*kept.compiled : nullptr;
  return ERROR_SUCCESS;
}

// The record of the data module behind a handle, taken under the table's lock, or the error of
// a handle that names none.
DWORD DataRecordOf(ModuleTable& table, HMODULE module, const ModuleRecord*& record) {
  record = table.Find(module);
  if (!record) return ERROR_INVALID_HANDLE;
  // A native code module carries no PE resources.
  if (record->kind != ModuleKind::kData) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  return ERROR_SUCCESS;
}

// The data module behind a handle, or the error of a handle that names none. The module stays
// in place while it is loaded: a caller that uses a module holds its reference.
DWORD DataModuleOf(HMODULE module, DataModule*& data) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  const ModuleRecord* record = nullptr;
  if (const DWORD error = DataRecordOf(table, module, record); error != ERROR_SUCCESS) return error;
  data = record->data.get();
  return ERROR_SUCCESS;
}

}  // namespace

DWORD FindModuleMessageInLanguage(HMODULE module, DWORD messageId, LANGID language, const MessageTextContext& context,
                                  std::string& text) {
  try {
    std::shared_ptr<DataModule> held;
    {
      auto& table = ModuleTable::Instance();
      std::lock_guard guard(table.lock);
      const ModuleRecord* record = nullptr;
      if (const DWORD error = DataRecordOf(table, module, record); error != ERROR_SUCCESS) return error;
      held = record->data;
    }
    bool anyTable = false;
    const auto found = LanguageTable(*held, language, anyTable);
    if (!found) return ERROR_RESOURCE_LANG_NOT_FOUND;
    const DWORD result = LookUpInTable(found->data, messageId, context, text);
    if (result == ERROR_SUCCESS || language == LANG_NEUTRAL) return result;
    // The language file lacks the message: the module's own table of the language may hold it.
    const auto own = held->image.FindResource(RT_MESSAGETABLE, 1, language);
    if (!own || own->data.data() == found->data.data()) return result;
    return LookUpInTable(own->data, messageId, context, text);
  } catch (const PeFormatError&) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::vector<LANGID> ModuleMessageTableLanguages(HMODULE module) {
  try {
    std::shared_ptr<DataModule> held;
    {
      auto& table = ModuleTable::Instance();
      std::lock_guard guard(table.lock);
      const ModuleRecord* record = nullptr;
      if (DataRecordOf(table, module, record) != ERROR_SUCCESS) return {};
      held = record->data;
    }
    return held->image.ResourceLanguages(RT_MESSAGETABLE, 1);
  } catch (const PeFormatError&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

DWORD LookUpLoadedModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, const MessageTextContext& context,
                                MessageTextRef& found) {
  try {
    DataModule* data = nullptr;
    if (const DWORD error = DataModuleOf(module, data); error != ERROR_SUCCESS) return error;
    {
      std::lock_guard guard(data->catalogLock);
      if (MessageCatalog* catalog = data->CatalogFor(languageId, context)) {
        const DWORD result = CatalogMessage(*data, *catalog, messageId, context, found);
        if (result != ERROR_SUCCESS) return result;
        found.owner.reset();  // the catalog's texts last as long as the module
        return ERROR_SUCCESS;
      }
    }
    auto text = std::make_shared<std::string>();
    const DWORD result = SearchModuleMessage(*data, messageId, languageId, context, *text);
    if (result != ERROR_SUCCESS) return result;
    found.text = *text;
    found.compiled = nullptr;
    found.owner = std::move(text);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD LookUpModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, const MessageTextContext& context,
                          MessageTextRef& found) {
  // The module held for the caller: its texts stay readable after it is released.
  std::shared_ptr<DataModule> held;
  {
    auto& table = ModuleTable::Instance();
    std::lock_guard guard(table.lock);
    const ModuleRecord* record = nullptr;
    if (const DWORD error = DataRecordOf(table, module, record); error != ERROR_SUCCESS) return error;
    held = record->data;
  }
  const DWORD result = LookUpLoadedModuleMessage(module, messageId, languageId, context, found);
  if (result == ERROR_SUCCESS && !found.owner) found.owner = std::move(held);
  return result;
}

DWORD FindModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, const MessageTextContext& context,
                        std::string& text) {
  MessageTextRef found;
  const DWORD result = LookUpModuleMessage(module, messageId, languageId, context, found);
  if (result != ERROR_SUCCESS) return result;
  try {
    text.assign(found.text);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

}  // namespace evtkit::win32

using evtkit::win32::FailLoad;
using evtkit::win32::ModuleKind;
using evtkit::win32::ModuleTable;

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) return FailLoad(ERROR_INVALID_PARAMETER, "no module name given");
  std::string refusal;
  const auto file = evtkit::win32::ResolveCodeModulePath(fileName, refusal);
  if (!file) return FailLoad(refusal.empty() ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED,
                             refusal.empty() ? std::string(fileName) + ": no such module in the program's directory" : refusal);
  return evtkit::win32::LoadCodeModuleFile(*file);
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags) {
  constexpr DWORD kDataFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | DONT_RESOLVE_DLL_REFERENCES;
  if (file != nullptr || (flags & ~kDataFlags) != 0) return FailLoad(ERROR_INVALID_PARAMETER, "unsupported module loading flags");
  if (flags == 0) return LoadLibraryA(fileName);
  if (!fileName || !*fileName) return FailLoad(ERROR_INVALID_PARAMETER, "no module name given");
  const auto found = evtkit::win32::ResolveDataModule(fileName);
  if (!found) return FailLoad(ERROR_MOD_NOT_FOUND, std::string(fileName) + ": no such file on the machine");
  return evtkit::win32::LoadDataModuleOfMachine(evtkit::win32::LocalMachine(), *found);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  const auto* record = table.Find(module);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Ordinals (values below 0x10000 in place of a name) are not served.
  if (record->kind != ModuleKind::kCode || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(record->library, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  auto& table = ModuleTable::Instance();
  std::lock_guard guard(table.lock);
  auto found = table.records.find(reinterpret_cast<std::uintptr_t>(module));
  if (found == table.records.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--found->second.references == 0) {
    if (found->second.library) ::dlclose(found->second.library);
    table.records.erase(found);
  }
  return TRUE;
}
