#pragma once
// The rule functions that translate records: the names the rule modules beside the program
// supply (as `evtkit functions` lists them), for the page's choice of translation.
#include <string>
#include <vector>

namespace evtkit::host::serve {

// Sorted by name; read under the library lock.
std::vector<std::string> RuleFunctionNames();

}  // namespace evtkit::host::serve
