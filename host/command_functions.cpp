// evtkit functions: the translation functions that the rule modules in the program's directory
// offer, one line each: the name, a tab, the file of the module that supplied it.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/command_registry.h"
#include "platform/win32/program_path.h"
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
    std::fprintf(stderr, "evtkit: no translation functions: %s holds no loadable %s\n",
                 evtkit::win32::ProgramDirectory().c_str(), generic.GetString());
    return kExitFailure;
  }
  std::sort(functions.begin(), functions.end());
  for (const auto& [name, file] : functions) std::printf("%s\t%s\n", name.c_str(), file.c_str());
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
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
