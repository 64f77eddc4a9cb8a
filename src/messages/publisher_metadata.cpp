#include "messages/publisher_metadata.h"

#include <cctype>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <cstring>

#include "formats/pe/pe_image.h"
#include "machine/machine.h"
#include "messages/message_module_cache.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/modules.h"

namespace evtkit::messages {
namespace {

constexpr const char* kPublishersKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\";
constexpr const char* kSystemResources = "%SystemRoot%\\SystemResources\\";

std::vector<std::string> Pieces(const std::optional<std::string>& list) {
  std::vector<std::string> pieces;
  if (!list) return pieces;
  std::string_view rest(*list);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.size(), rest.find(';'));
    std::string_view piece = rest.substr(0, end);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) pieces.emplace_back(piece);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
  }
  return pieces;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file name at the end of a path text.
std::string FileNameOf(const std::string& pathText) {
  const std::size_t separator = pathText.find_last_of("\\/");
  return separator == std::string::npos ? pathText : pathText.substr(separator + 1);
}

std::string MunPathOf(const std::string& pathText) { return kSystemResources + FileNameOf(pathText) + ".mun"; }

// The module of a path text (UTF-8), through the message module cache, whose keys are the
// ANSI texts that the registry service gives.
HMODULE ModuleOfPath(const std::string& pathText) {
  if (pathText.empty()) return nullptr;
  return LoadMessageModule(win32::AnsiFromUtf8(pathText).c_str());
}

// The manifest of one loaded module; nullopt when it holds none. Throws what the readers throw.
std::optional<win32::wevt::Manifest> ReadManifestOfModule(HMODULE module) {
  // Opened again where the module came from: a module of a machine's files has no host path.
  std::string problem;
  const auto file = win32::OpenFileOfModule(module, &problem);
  if (!file) return std::nullopt;
  const win32::PeImage image = win32::PeImage::FromFile(*file);
  return win32::wevt::ReadModuleManifest(image);
}

struct ManifestEntry {
  const win32::Machine* machine = nullptr;  // the machine it was read on
  std::uint64_t generation = 0;
  std::shared_ptr<const win32::wevt::Manifest> manifest;
  std::string windowsPath;
};

std::mutex g_manifestsLock;
std::map<std::string, ManifestEntry> g_manifests;  // by path text

// The modules of a path text as last found, at a machine generation and a count of the
// message module cache's changes: a module looked for in vain (most paths have no .mun) is
// not looked for again while both stand.
struct ModulesEntry {
  const win32::Machine* machine = nullptr;  // the machine it was read on
  std::uint64_t generation = 0;
  std::uint64_t moduleChanges = 0;
  std::vector<PublisherModule> modules;
};
std::mutex g_modulesLock;
std::map<std::string, ModulesEntry> g_modules;  // by path text

struct PublisherEntry {
  const win32::Machine* machine = nullptr;  // the machine it was read on
  std::uint64_t generation = 0;
  std::shared_ptr<const PublisherRegistration> publisher;
};
std::mutex g_publishersLock;
std::map<std::string, PublisherEntry, std::less<>> g_publishers;  // by the GUID text as asked for
constexpr std::size_t kMaxKept = 4096;  // entries of each cache; beyond it they are made afresh

std::shared_ptr<const PublisherRegistration> ReadPublisher(std::string_view providerGuid) {
  const auto guid = GuidOfText(providerGuid);
  if (!guid) return nullptr;
  const std::string name = win32::wevt::GuidText(*guid);
  const std::string key = kPublishersKey + name;
  const win32::Machine& machine = win32::LocalMachine();
  if (!machine.KeyExists(key)) return nullptr;
  auto publisher = std::make_shared<PublisherRegistration>();
  publisher->guid = name;
  publisher->guidBytes = *guid;
  publisher->name = machine.QueryText(key, "").value_or(std::string());
  publisher->resourceFiles = Pieces(machine.QueryText(key, "ResourceFileName"));
  publisher->messageFiles = Pieces(machine.QueryText(key, "MessageFileName"));
  publisher->parameterFiles = Pieces(machine.QueryText(key, "ParameterFileName"));
  return publisher;
}

std::vector<PublisherModule> FindMessageModules(const std::string& pathText) {
  std::vector<PublisherModule> modules;
  const win32::Machine& machine = win32::LocalMachine();
  if (HMODULE module = ModuleOfPath(pathText)) modules.push_back({module, machine.ExpandEnvironment(pathText)});
  const std::string mun = MunPathOf(pathText);
  if (HMODULE module = ModuleOfPath(mun)) modules.push_back({module, machine.ExpandEnvironment(mun)});
  return modules;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& ch : folded)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return folded;
}

// The publisher names of each machine at one generation.
struct PublisherNames {
  std::uint64_t generation = 0;
  std::set<std::string, std::less<>> folded;
};
std::mutex g_publisherNamesLock;
std::map<const win32::Machine*, std::shared_ptr<const PublisherNames>> g_publisherNames;

std::shared_ptr<const PublisherNames> PublisherNamesOf(const win32::Machine& machine, std::uint64_t generation) {
  {
    std::lock_guard guard(g_publisherNamesLock);
    const auto found = g_publisherNames.find(&machine);
    if (found != g_publisherNames.end() && found->second->generation == generation) return found->second;
  }
  // Read outside the lock: a change meanwhile leaves the names stale, never wrong.
  auto names = std::make_shared<PublisherNames>();
  names->generation = generation;
  const std::string publishers(kPublishersKey, std::strlen(kPublishersKey) - 1);
  for (const auto& key : machine.SubkeyNames(publishers))
    if (auto text = machine.QueryText(publishers + "\\" + key, ""); text && !text->empty())
      names->folded.insert(Folded(*text));
  std::lock_guard guard(g_publisherNamesLock);
  g_publisherNames[&machine] = names;
  return names;
}

}  // namespace

bool IsPublisherName(std::string_view name) {
  if (name.empty()) return false;
  // Asked for every record a host renders: the names last used on this thread are looked at
  // without a lock while their machine and its generation stand.
  struct LastNames {
    const win32::Machine* machine = nullptr;
    std::uint64_t generation = 0;
    std::shared_ptr<const PublisherNames> names;
  };
  thread_local LastNames last;
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  if (last.machine != machine || last.generation != generation || !last.names) {
    last.names = PublisherNamesOf(*machine, generation);
    last.machine = machine;
    last.generation = generation;
  }
  if (last.names->folded.empty()) return false;
  return last.names->folded.count(Folded(name)) != 0;
}

std::optional<win32::wevt::Guid> GuidOfText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  std::uint8_t digits[16];
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const int high = HexDigit(text[i]), low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    digits[count++] = static_cast<std::uint8_t>(high << 4 | low);
    ++i;
  }
  if (count != 16) return std::nullopt;
  // Data1, Data2 and Data3 are stored little-endian.
  win32::wevt::Guid guid{};
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid[i] = digits[order[i]];
  return guid;
}

std::shared_ptr<const PublisherRegistration> FindPublisher(std::string_view providerGuid) {
  // Read before the queries: a change meanwhile leaves the entry stale, never wrong.
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  {
    std::lock_guard guard(g_publishersLock);
    const auto found = g_publishers.find(providerGuid);
    if (found != g_publishers.end() && found->second.machine == machine && found->second.generation == generation) return found->second.publisher;
  }
  auto publisher = ReadPublisher(providerGuid);
  std::lock_guard guard(g_publishersLock);
  if (g_publishers.size() >= kMaxKept) g_publishers.clear();
  g_publishers[std::string(providerGuid)] = PublisherEntry{machine, generation, publisher};
  return publisher;
}

std::vector<std::string> LogParameterFiles(std::string_view logName, std::string_view sourceName) {
  // A name that would reach another key is no log's.
  const auto isName = [](std::string_view name) { return !name.empty() && name.find('\\') == std::string_view::npos; };
  if (!isName(logName)) return {};
  const win32::Machine& machine = win32::LocalMachine();
  const std::string logKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + std::string(logName);
  if (isName(sourceName)) {
    auto pieces = Pieces(machine.QueryText(logKey + "\\" + std::string(sourceName), "ParameterMessageFile"));
    if (!pieces.empty()) return pieces;
  }
  return Pieces(machine.QueryText(logKey, "ParameterMessageFile"));
}

std::vector<PublisherModule> MessageModulesOfPath(const std::string& pathText) {
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  const std::uint64_t moduleChanges = MessageModules().Changes();
  {
    std::lock_guard guard(g_modulesLock);
    const auto found = g_modules.find(pathText);
    if (found != g_modules.end() && found->second.machine == machine && found->second.generation == generation &&
        found->second.moduleChanges == moduleChanges)
      return found->second.modules;
  }
  std::vector<PublisherModule> modules = FindMessageModules(pathText);
  std::lock_guard guard(g_modulesLock);
  if (g_modules.size() >= kMaxKept) g_modules.clear();
  // Loading added entries to the module cache, which changes no answer it gave.
  g_modules[pathText] = ModulesEntry{machine, generation, moduleChanges, modules};
  return modules;
}

std::shared_ptr<const win32::wevt::Manifest> ManifestOfPath(const std::string& pathText, std::string* windowsPath) {
  // Read before the lookups: a change meanwhile leaves the entry stale, never wrong.
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  {
    std::lock_guard guard(g_manifestsLock);
    const auto found = g_manifests.find(pathText);
    if (found != g_manifests.end() && found->second.machine == machine && found->second.generation == generation) {
      if (windowsPath) *windowsPath = found->second.windowsPath;
      return found->second.manifest;
    }
  }
  ManifestEntry entry;
  entry.machine = machine;
  entry.generation = generation;
  try {
    const win32::Machine& machine = win32::LocalMachine();
    std::optional<win32::wevt::Manifest> manifest;
    if (HMODULE module = ModuleOfPath(pathText)) {
      manifest = ReadManifestOfModule(module);
      if (manifest) entry.windowsPath = machine.ExpandEnvironment(pathText);
    }
    if (!manifest) {
      // Where the module keeps its resources in SystemResources (or is not there at all).
      const std::string mun = MunPathOf(pathText);
      if (HMODULE module = ModuleOfPath(mun)) {
        manifest = ReadManifestOfModule(module);
        if (manifest) entry.windowsPath = machine.ExpandEnvironment(mun);
      }
    }
    if (manifest) entry.manifest = std::make_shared<const win32::wevt::Manifest>(std::move(*manifest));
  } catch (const win32::wevt::ManifestFormatError&) {
    entry.manifest = nullptr;  // a damaged manifest serves nothing
  } catch (const win32::PeFormatError&) {
    entry.manifest = nullptr;
  } catch (const std::bad_alloc&) {
    entry.manifest = nullptr;
  }
  if (!entry.manifest) entry.windowsPath.clear();
  std::lock_guard guard(g_manifestsLock);
  if (windowsPath) *windowsPath = entry.windowsPath;
  auto result = entry.manifest;
  if (g_manifests.size() >= kMaxKept) g_manifests.clear();
  g_manifests[pathText] = std::move(entry);
  return result;
}

}  // namespace evtkit::messages
