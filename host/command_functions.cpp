// evtkit functions: the translation functions that the rule modules in the program's directory
// offer, one line each: the name, a tab, the file of the module that supplied it (and, for a
// module that is a symbolic link, the file it leads to).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "win32/kernel32/file_search.h"
#include "win32/kernel32/module_file_name.h"
#include "win32/kernel32/modules.h"
#include "support/program_path.h"
#include "resources/string_ids.h"
#include "rules/trans.h"

namespace evtkit::host {
namespace {

// The file of the loaded module that holds a function.
std::string ModuleFileOf(void* function) {
  Dl_info where{};
  if (!function || dladdr(function, &where) == 0 || !where.dli_fname) return {};
  return where.dli_fname;
}

// A module's file as listed: one that is a symbolic link (a module installed elsewhere and
// linked in) is followed by the file the link leads to, "RULX.DLL -> /opt/x/rulx.so".
std::string FileShown(const std::string& file) {
  std::error_code error;
  if (file.empty() || !std::filesystem::is_symlink(file, error)) return file;
  const std::filesystem::path target = std::filesystem::canonical(file, error);
  return error ? file + " -> (a link that leads to no file)" : file + " -> " + target.string();
}

// The rule-module files of the program's directory that supplied no function: the translator
// passes over them without a word, the person listing functions wants to know.
void WarnAboutSilentModules(const std::vector<std::pair<std::string, std::string>>& functions) {
  char program[4096];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return;
  std::string directory(program, length);
  directory = directory.substr(0, directory.rfind('\\'));
  CString pattern;
  pattern.LoadString(IDS_RULE_MODULE_PATTERN);
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((directory + "\\" + pattern.str()).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = found.cFileName;
    bool supplied = std::any_of(functions.begin(), functions.end(), [&](const auto& function) {
      const std::string& file = function.second;
      return file.size() > name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0 &&
             file[file.size() - name.size() - 1] == '/';
    });
    if (supplied) continue;
    HMODULE module = LoadLibraryA(name.c_str());
    std::string why;
    if (!module)
      why = "it cannot be loaded: " + evtkit::win32::LastModuleLoadError();
    else if (!GetProcAddress(module, "EnumerateFunctions"))
      why = "it does not export EnumerateFunctions";
    else
      why = "it lists no function, or a module before it in name order could not be loaded";
    TerminalPrintf(stderr, "evtkit: warning: %s supplied no function: %s\n", name.c_str(), why.c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

int RunFunctions() {
  CTrans translator;
  std::vector<std::pair<std::string, std::string>> functions;
  const CMapStringToPtr& table = translator.GetFunctionTable();
  for (POSITION p = table.GetStartPosition(); p;) {
    CString name;
    void* address = nullptr;
    table.GetNextAssoc(p, name, address);
    std::string file = ModuleFileOf(address);
    if (!address) file = "(listed by its module, not exported)";
    functions.emplace_back(name.str(), file);
  }
  if (functions.empty()) {
    CString generic;
    generic.LoadString(IDS_GENERIC_RULE_MODULE);
    TerminalPrintf(stderr, "evtkit: no translation functions: %s holds no loadable %s\n",
                 evtkit::win32::ProgramDirectory().c_str(), generic.GetString());
    return kExitFailure;
  }
  std::sort(functions.begin(), functions.end());
  WarnAboutSilentModules(functions);
  for (const auto& [name, file] : functions)
    TerminalPrintf(stdout, "%s\t%s\n", name.c_str(), FileShown(file).c_str());
  return FinishOutput(stdout);
}

const CommandRegistration kFunctions{{
    "functions",
    "list the translation functions of the rule modules in the program's directory",
    [](CLI::App& sub, const GlobalOptions&) -> std::function<int()> {
      sub.footer("Exit codes: 0 success, 1 no rule module could be loaded, 2 wrong usage.");
      return [] { return RunFunctions(); };
    },
}};

}  // namespace
}  // namespace evtkit::host
