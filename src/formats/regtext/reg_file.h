#pragma once
// .reg exports, as regedit writes them: the "Windows Registry Editor Version 5.00" form
// (UTF-16LE with its byte-order mark, or UTF-8) and the "REGEDIT4" form (the exporting
// machine's ANSI code page), with every value type that regedit writes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "machine/registry_tree.h"

namespace evtkit::win32 {

struct RegFileLoad {
  bool ok = false;
  bool ansiForm = false;  // REGEDIT4: its texts depend on the code page it was read with
  std::string error;
  std::vector<std::string> warnings;  // lines that were skipped, each with its line number
  std::size_t keyCount = 0;
};

// Applies the export below mount. Each key path loses its root ("HKEY_LOCAL_MACHINE") and the
// component after it (the hive's own name: "SYSTEM"), so that an export of HKLM\SYSTEM, or
// of a subtree of it, fills the SYSTEM hive's key. Texts of the REGEDIT4 form are read in
// codePage.
EVTKIT_INTERNAL RegFileLoad LoadRegFile(const std::filesystem::path& file, UINT codePage, RegistryTree& tree,
                                        RegistryKeyNode& mount);
// The same from the file's bytes; name is used in messages.
EVTKIT_INTERNAL RegFileLoad ApplyRegFileBytes(std::string_view bytes, const std::string& name, UINT codePage,
                                              RegistryTree& tree, RegistryKeyNode& mount);

}  // namespace evtkit::win32
