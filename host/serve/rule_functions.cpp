#include "host/serve/rule_functions.h"

#include <algorithm>
#include <mutex>

#include "host/record_fields.h"
#include "host/serve/library_lock.h"
#include "rules/trans.h"

namespace evtkit::host::serve {

std::vector<std::string> RuleFunctionNames() {
  std::vector<std::string> names;
  {
    std::lock_guard library(LibraryMutex());
    CTrans translator;
    const CMapStringToPtr& table = translator.GetFunctionTable();
    for (POSITION p = table.GetStartPosition(); p;) {
      CString name;
      void* address = nullptr;
      table.GetNextAssoc(p, name, address);
      names.push_back(AnsiToUtf8(name.GetString()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace evtkit::host::serve
