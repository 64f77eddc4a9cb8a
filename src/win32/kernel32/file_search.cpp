#include "win32/kernel32/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "support/ascii.h"
#include "support/text_case.h"
#include "machine/windows_path.h"

namespace evtkit::win32 {
namespace {

struct FoundFile {
  std::string name;  // ANSI
  WIN32_FIND_DATAA data;
};

struct Search {
  std::vector<FoundFile> matches;
  std::size_t next = 0;
};

struct Searches {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Search> open;
  std::uintptr_t nextHandle = 0x2000;
};

Searches& TheSearches() {
  static Searches* searches = new Searches();
  return *searches;
}

bool WildcardMatch(const char* pattern, const char* name) {
  // Iterative wildcard match with one backtrack point: linear in practice, no recursion.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && support::AsciiUpper(*pattern) == support::AsciiUpper(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

WIN32_FIND_DATAA DataOf(const std::filesystem::path& file, const std::string& ansiName) {
  WIN32_FIND_DATAA data{};
  struct stat info{};
  if (::stat(file.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(info.st_mode & S_IWUSR)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!S_ISDIR(info.st_mode)) {
      auto size = static_cast<std::uint64_t>(info.st_size);
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    }
    data.ftLastWriteTime = FileTimeFromUnix(info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec));
    data.ftLastAccessTime = FileTimeFromUnix(info.st_atim.tv_sec, static_cast<std::uint32_t>(info.st_atim.tv_nsec));
    data.ftCreationTime = FileTimeFromUnix(info.st_ctim.tv_sec, static_cast<std::uint32_t>(info.st_ctim.tv_nsec));
  }
  if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  std::memcpy(data.cFileName, ansiName.c_str(), ansiName.size() + 1);
  return data;
}

}  // namespace

bool MatchesFilePattern(const char* pattern, const char* name) {
  std::string_view text = pattern;
  // "*.*" is every name, and a pattern ending in ".*" takes names without an extension too.
  if (text == "*.*") return true;
  if (text.size() >= 2 && text.substr(text.size() - 2) == ".*") {
    std::string stem(text.substr(0, text.size() - 2));
    if (WildcardMatch(stem.c_str(), name)) return true;
  }
  return WildcardMatch(pattern, name);
}

}  // namespace evtkit::win32

using namespace evtkit::win32;

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData || !*lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  UINT codePage = GetACP();
  std::string path = Utf8FromAnsi(lpFileName, codePage);
  std::size_t split = path.find_last_of("\\/");
  std::string folderPart = split == std::string::npos ? std::string() : path.substr(0, split + 1);
  std::string pattern = AnsiFromUtf8(split == std::string::npos ? path : path.substr(split + 1), codePage);
  if (split == std::string::npos && path.size() >= 2 && path[1] == ':') {  // "C:name"
    folderPart = path.substr(0, 2) + "\\";
    pattern = AnsiFromUtf8(path.substr(2), codePage);
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::error_code error;
  std::optional<std::filesystem::path> folder;
  if (folderPart.empty()) {
    std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) folder = current;
  } else {
    folder = ResolveHostPath(folderPart);
  }
  if (!folder || !std::filesystem::is_directory(*folder, error)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Search search;
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  // A folder below a drive's root lists itself and its parent, as on Windows.
  WindowsPath parsed = ParseWindowsPath(folderPart);
  if (!folderPart.empty() && !parsed.components.empty()) {
    entries.emplace_back(".", *folder);
    entries.emplace_back("..", folder->parent_path());
  }
  std::filesystem::directory_iterator it(*folder, error), end;
  for (; !error && it != end; it.increment(error)) entries.emplace_back(it->path().filename().string(), it->path());
  for (const auto& [utf8Name, file] : entries) {
    std::string ansiName = AnsiFromUtf8(utf8Name, codePage);
    if (ansiName.size() >= MAX_PATH) continue;  // no Windows program could name it
    if (!MatchesFilePattern(pattern.c_str(), ansiName.c_str())) continue;
    search.matches.push_back(FoundFile{ansiName, DataOf(file, ansiName)});
  }
  if (search.matches.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(search.matches.begin(), search.matches.end(), [](const FoundFile& a, const FoundFile& b) {
    int order = CompareNoCase(Utf8FromAnsi(a.name, GetACP()), Utf8FromAnsi(b.name, GetACP()));
    return order != 0 ? order < 0 : a.name < b.name;
  });
  *lpFindFileData = search.matches[0].data;
  search.next = 1;
  Searches& searches = TheSearches();
  std::lock_guard lock(searches.mutex);
  std::uintptr_t handle = searches.nextHandle;
  searches.nextHandle += 4;
  searches.open.emplace(handle, std::move(search));
  return reinterpret_cast<HANDLE>(handle);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  Searches& searches = TheSearches();
  std::lock_guard lock(searches.mutex);
  auto found = searches.open.find(reinterpret_cast<std::uintptr_t>(hFindFile));
  if (found == searches.open.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Search& search = found->second;
  if (search.next >= search.matches.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = search.matches[search.next++].data;
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  Searches& searches = TheSearches();
  std::lock_guard lock(searches.mutex);
  if (!searches.open.erase(reinterpret_cast<std::uintptr_t>(hFindFile))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
