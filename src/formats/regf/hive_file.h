#pragma once
// Registry hive files (the "regf" format of System32\config), read through hivex after our
// own checks of the file's structure: a file from an artefact is untrusted, and hivex is
// handed only files whose header, bins and cells are sound.
#include <filesystem>
#include <string>
#include <vector>

#include "machine/registry_tree.h"

namespace evtkit::win32 {

struct HiveCheck {
  bool ok = false;
  std::string error;                  // names the file, the offset and what was wrong
  std::vector<std::string> warnings;  // readable, but worth knowing (a hive not cleanly written)
};

// Structural checks of a hive file: base block (signature, checksum, version, sizes), every
// bin's header and the cells that tile it, and the root key cell.
EVTKIT_INTERNAL HiveCheck CheckHiveFile(const std::filesystem::path& file);

struct HiveLoad {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::size_t keyCount = 0;
};

// Checks the file, then copies every key and value of the hive below mount (the hive's root
// key itself becomes mount). On a failed check or open nothing is added.
EVTKIT_INTERNAL HiveLoad LoadHiveFile(const std::filesystem::path& file, RegistryTree& tree, RegistryKeyNode& mount);

}  // namespace evtkit::win32
