#include "win32/kernel32/module_paths.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "machine/machine.h"
#include "support/program_path.h"
#include "machine/windows_path.h"

namespace evtkit::win32 {
namespace {

bool HasSeparator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// The Windows default extension rule for a bare module name.
std::string WithDefaultExtension(std::string_view name) {
  if (!name.empty() && name.back() == '.') return std::string(name.substr(0, name.size() - 1));
  if (name.find('.') == std::string_view::npos) return std::string(name) + ".dll";
  return std::string(name);
}

}  // namespace

std::optional<std::filesystem::path> FindEntryIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  // One name, never a way to another folder.
  if (name.empty() || name == "." || name == ".." || HasSeparator(name)) return std::nullopt;
  return FindChildNoCase(folder, name);
}

std::optional<std::filesystem::path> ResolveCodeModulePath(std::string_view name, std::string& refusal) {
  refusal.clear();
  const std::filesystem::path programDirectory = ProgramDirectory();
  if (!HasSeparator(name)) {
    auto found = FindEntryIgnoringCase(programDirectory, WithDefaultExtension(Utf8FromAnsi(name)));
    if (found && std::filesystem::is_regular_file(*found)) return found;
    return std::nullopt;
  }
  // A path: the host's own (Z:\..., or a host path), resolved as the host's paths are.
  const auto resolved = ResolveHostPath(Utf8FromAnsi(name));
  if (!resolved) {
    refusal = std::string(name) + ": not a file in the program's directory " + programDirectory.string() +
              "; only modules there are loaded as code";
    return std::nullopt;
  }
  const std::filesystem::path file = *resolved;
  std::error_code error;
  const auto canonicalFile = std::filesystem::weakly_canonical(file, error);
  const auto canonicalDirectory = std::filesystem::weakly_canonical(programDirectory, error);
  if (error || canonicalFile.parent_path() != canonicalDirectory) {
    refusal = std::string(name) + ": lies outside the program's directory " + programDirectory.string() +
              "; only modules there are loaded as code";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(canonicalFile, error)) return std::nullopt;
  return canonicalFile;
}

namespace {

std::atomic<bool> g_lookupMemory{true};

// The answers of one machine's data module lookups, by path text.
struct ModuleLookups {
  struct Answer {
    std::uint64_t generation = 0;
    std::optional<std::string> file;  // a path of the machine's files
  };
  std::mutex lock;
  std::unordered_map<std::string, Answer> byName;
};

// Made at a machine's first lookup and kept, as machines are (never destroyed: lookups may run
// while the library's static objects go).
ModuleLookups& LookupsOf(const Machine& machine) {
  static std::mutex lock;
  static auto* all = new std::unordered_map<const Machine*, std::unique_ptr<ModuleLookups>>();
  std::lock_guard guard(lock);
  std::unique_ptr<ModuleLookups>& lookups = (*all)[&machine];
  if (!lookups) lookups = std::make_unique<ModuleLookups>();
  return *lookups;
}

// The Windows paths that a lookup of `path` (UTF-8) tries, in order.
std::vector<std::string> CandidatesOf(const Machine& machine, const std::string& path) {
  // A bare name: the system directory, then the system root, as the loader searches them.
  if (!HasSeparator(path))
    return {machine.SystemDirectoryPath() + "\\" + path, machine.SystemRootPath() + "\\" + path};
  return {path};
}

std::optional<std::string> SearchDataModule(const Machine& machine, const std::string& path) {
  for (const std::string& candidate : CandidatesOf(machine, path)) {
    auto file = machine.ResolveArtefact(candidate);
    if (file && machine.Files().Status(*file).kind == FileKind::File) return file;
  }
  return std::nullopt;
}

// The folder of a path of a file system ("" the root).
std::string_view ParentInFiles(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

// Notes with the machine the folders whose listings the search for `path` reads: for each
// candidate its deepest folder that exists (the file's own folder when it is there), and the
// folders above it up to the root of the machine's files, whose listings lead to it.
void NoteFoldersOf(const Machine& machine, const std::string& path) {
  if (machine.Files().Status("").kind != FileKind::Folder) return;  // a machine without files reads no folder
  for (const std::string& candidate : CandidatesOf(machine, path)) {
    std::string_view rest = candidate;
    for (;;) {
      const std::size_t cut = rest.find_last_of("\\/");
      if (cut == std::string_view::npos) break;
      rest = rest.substr(0, cut + 1);  // the folder, its separator kept ("C:\\" is the drive's root)
      auto folder = machine.ResolveArtefact(rest);
      if (folder && machine.Files().Status(*folder).kind == FileKind::Folder) {
        for (std::string_view at = *folder;;) {
          machine.NoteModuleFolder(at);
          if (at.empty()) break;
          at = ParentInFiles(at);
        }
        break;
      }
      rest.remove_suffix(1);
    }
  }
}

}  // namespace

void SetModuleLookupMemory(bool on) { g_lookupMemory.store(on, std::memory_order_relaxed); }
bool ModuleLookupMemory() { return g_lookupMemory.load(std::memory_order_relaxed); }

std::optional<std::string> ResolveDataModule(std::string_view name) {
  const Machine& machine = LocalMachine();
  const std::string path = Utf8FromAnsi(name);
  if (!ModuleLookupMemory()) return SearchDataModule(machine, path);
  // Read before the search: a change while it runs leaves the answer stale, never wrong.
  const std::uint64_t generation = machine.Generation();
  ModuleLookups& lookups = LookupsOf(machine);
  const std::string key(name);
  {
    std::lock_guard guard(lookups.lock);
    auto found = lookups.byName.find(key);
    if (found != lookups.byName.end() && found->second.generation == generation) return found->second.file;
  }
  // Noted before the search reads them: a change during the search shows at the next check.
  NoteFoldersOf(machine, path);
  auto file = SearchDataModule(machine, path);
  std::lock_guard guard(lookups.lock);
  lookups.byName.insert_or_assign(key, ModuleLookups::Answer{generation, file});
  return file;
}

}  // namespace evtkit::win32
