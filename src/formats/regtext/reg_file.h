#pragma once
// .reg exports, as regedit writes them: the "Windows Registry Editor Version 5.00" form
// (UTF-16LE with its byte-order mark, or UTF-8) and the "REGEDIT4" form (the exporting
// machine's ANSI code page), with every value type that regedit writes. What is read goes to a
// sink; the machine's registry tree is filled through machine/registry_artefacts.h.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/registry_sink.h"
#include "support/export.h"

namespace evtkit::win32 {

struct RegFileLoad {
  bool ok = false;
  bool ansiForm = false;  // REGEDIT4: its texts depend on the code page it was read with
  std::string error;
  std::vector<std::string> warnings;  // lines that were skipped, each with its line number
  std::size_t keyCount = 0;
};

// Hands the export's keys and values, and its deletions, to the sink below mount, in the
// order of the file. Each key path loses its root ("HKEY_LOCAL_MACHINE") and the component
// after it (the hive's own name: "SYSTEM"), so that an export of HKLM\SYSTEM, or of a subtree
// of it, fills the SYSTEM hive's key. Texts of the REGEDIT4 form are read in codePage.
EVTKIT_INTERNAL RegFileLoad ReadRegFile(const std::filesystem::path& file, UINT codePage, RegistrySink& sink,
                                        RegistrySink::Key mount);
// The same from the file's bytes; name is used in messages.
EVTKIT_INTERNAL RegFileLoad ReadRegFileBytes(std::string_view bytes, const std::string& name, UINT codePage,
                                             RegistrySink& sink, RegistrySink::Key mount);

}  // namespace evtkit::win32
