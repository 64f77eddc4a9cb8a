#include "win32/kernel32/module_paths.h"

#include <algorithm>
#include <system_error>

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

std::optional<std::filesystem::path> ResolveDataModulePath(std::string_view name) {
  const Machine& machine = LocalMachine();
  const std::string path = Utf8FromAnsi(name);
  std::optional<std::filesystem::path> file;
  if (!HasSeparator(path)) {
    // A bare name: the system directory, then the system root, as the loader searches them.
    file = machine.ResolveArtefactPath(machine.SystemDirectoryPath() + "\\" + path);
    if (!file || !std::filesystem::is_regular_file(*file)) file = machine.ResolveArtefactPath(machine.SystemRootPath() + "\\" + path);
  } else {
    file = machine.ResolveArtefactPath(path);
  }
  std::error_code error;
  if (!file || !std::filesystem::is_regular_file(*file, error)) return std::nullopt;
  return file;
}

}  // namespace evtkit::win32
