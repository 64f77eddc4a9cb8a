/*
 * Finds a module's path as UTF-8, converts it to the ANSI code page and copies it out under the
 * caller's size limit. A null handle means the program; other handles are asked first for a stored
 * Windows path, then for a host file to translate.
 */
#include "win32/kernel32/module_file_name.h"

#include <cstring>
#include <optional>
#include <string>

#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/modules.h"
#include "support/program_path.h"

namespace evtkit::win32 {
namespace {

// A host file as the process sees it: inside the local machine on its system drive, else on Z:.
std::string WindowsPathOfFile(const std::filesystem::path& file) {
  Machine& local = LocalMachine();
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error).lexically_normal();
  std::filesystem::path folder = std::filesystem::absolute(local.Folder(), error).lexically_normal();
  std::filesystem::path relative = absolute.lexically_relative(folder);
  // An empty relative path means that none could be formed, a leading ".." that the file lies
  // outside the folder.
  if (!folder.empty() && !relative.empty() && *relative.begin() != "..") {
    std::string text = std::string(1, local.SystemDriveLetter()) + ":\\" + relative.string();
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }
  return WindowsPathOfHostPath(absolute);
}

}  // namespace
}  // namespace evtkit::win32

using namespace evtkit::win32;

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::optional<std::string> path;
  if (!hModule) {
    std::filesystem::path program = ProgramPath();
    if (!program.empty()) path = WindowsPathOfHostPath(program);
  } else if (auto windowsPath = WindowsPathOfModule(hModule)) {
    // Only data modules loaded from a machine's files carry this path; code modules fall through
    // to their host file.
    path = std::move(windowsPath);
  } else if (auto file = FileOfModule(hModule)) {
    path = WindowsPathOfFile(*file);
  }
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string ansi = AnsiFromUtf8(*path, GetACP());
  // Must come before the cut below, where nSize - 1 would wrap round for 0.
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With nSize 5, "C:\a.dll" (8 bytes, 9 with its NUL) becomes "C:\a" and 5 is returned.
  if (ansi.size() + 1 > nSize) {
    std::memcpy(lpFilename, ansi.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, ansi.c_str(), ansi.size() + 1);
  return static_cast<DWORD>(ansi.size());
}
