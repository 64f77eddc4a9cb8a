#include "classlib/string_table.h"

#include <vector>

namespace evtkit::classlib {
namespace {
struct TableRef {
  const StringResource* entries;
  int count;
};
std::vector<TableRef>& Chain() {
  static std::vector<TableRef> chain;
  return chain;
}
}  // namespace

void RegisterStringTable(const StringResource* entries, int count) { Chain().push_back({entries, count}); }

const char* FindStringResource(UINT id) {
  for (const auto& table : Chain())
    for (int i = 0; i < table.count; ++i)
      if (table.entries[i].id == id) return table.entries[i].text;
  return nullptr;
}

}  // namespace evtkit::classlib
