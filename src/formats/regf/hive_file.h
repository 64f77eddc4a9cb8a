#pragma once
// Registry hive files (the "regf" format of System32\config), read through hivex after our
// own checks of the file's structure: a file from an artefact is untrusted, and hivex is
// handed only files whose header, bins and cells are sound. What is read goes to a sink; the
// machine's registry tree is filled through machine/registry_artefacts.h.
#include <filesystem>
#include <string>
#include <vector>

#include "formats/registry_sink.h"
#include "support/export.h"

namespace evtkit::win32 {

struct HiveCheck {
  bool ok = false;
  std::string error;                  // names the file, the offset and what was wrong
  std::vector<std::string> warnings;  // readable, but worth knowing (a hive not cleanly written)
};

// Structural checks of a hive file: base block (signature, checksum, version, sizes), every
// bin's header and the cells that tile it, and the root key cell.
EVTKIT_INTERNAL HiveCheck CheckHiveFile(const std::filesystem::path& file);
// The same, naming the file `name` in what it reports (a file read by another name: /proc/self/fd).
EVTKIT_INTERNAL HiveCheck CheckHiveFile(const std::filesystem::path& file, const std::string& name);

struct HiveLoad {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::size_t keyCount = 0;
};

// Checks the file, then hands every key and value of the hive to the sink below mount (the
// hive's root key itself becomes mount). On a failed check or open nothing is handed over.
EVTKIT_INTERNAL HiveLoad ReadHiveFile(const std::filesystem::path& file, RegistrySink& sink, RegistrySink::Key mount);
EVTKIT_INTERNAL HiveLoad ReadHiveFile(const std::filesystem::path& file, const std::string& name, RegistrySink& sink,
                                      RegistrySink::Key mount);

}  // namespace evtkit::win32
