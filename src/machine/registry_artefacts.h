#pragma once
// The machine's registry tree filled from the registry artefacts of a machine folder: hive
// files (formats/regf) and .reg exports (formats/regtext), read by their readers into the tree
// below a mount key.
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/regf/hive_file.h"
#include "formats/regtext/reg_file.h"
#include "machine/random_access_file.h"
#include "machine/registry_tree.h"

namespace evtkit::win32 {

// Checks the file, then copies every key and value of the hive below mount (the hive's root
// key itself becomes mount). On a failed check or open nothing is added.
EVTKIT_INTERNAL HiveLoad LoadHiveFile(const std::filesystem::path& file, RegistryTree& tree, RegistryKeyNode& mount);

// The same for a file of a machine's file system (hivex reads it by a /proc/self/fd name).
EVTKIT_INTERNAL HiveLoad LoadHiveFile(const RandomAccessFile& file, RegistryTree& tree, RegistryKeyNode& mount);

// Applies the export below mount (see ReadRegFile for how its key paths are placed).
EVTKIT_INTERNAL RegFileLoad LoadRegFile(const std::filesystem::path& file, UINT codePage, RegistryTree& tree,
                                        RegistryKeyNode& mount);
EVTKIT_INTERNAL RegFileLoad LoadRegFile(const RandomAccessFile& file, UINT codePage, RegistryTree& tree,
                                        RegistryKeyNode& mount);
// The same from the file's bytes; name is used in messages.
EVTKIT_INTERNAL RegFileLoad ApplyRegFileBytes(std::string_view bytes, const std::string& name, UINT codePage,
                                              RegistryTree& tree, RegistryKeyNode& mount);

}  // namespace evtkit::win32
