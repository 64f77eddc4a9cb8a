#include <string_view>

#include "machine/registry_artefacts.h"
#include "machine/registry_tree.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {
namespace {

// Walks every key and value that a load left, as the registry service serves them.
void WalkTree(const win32::RegistryTree& tree, const win32::RegistryKeyNode& key, std::size_t depth) {
  if (depth > 600) Broken("keys nested deeper than a hive can hold");
  for (const auto& value : key.Values()) (void)value.value.data.size();
  for (std::size_t i = 0; i < tree.SubkeyCount(key); ++i) {
    const win32::RegistryKeyNode* subkey = tree.SubkeyAt(key, i);
    if (!subkey) Broken("a subkey index within the count gives no key");
    WalkTree(tree, *subkey, depth + 1);
  }
}

}  // namespace

void ReadRegFile(Input bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A single-byte and a double-byte code page for the REGEDIT4 form.
  for (UINT codePage : {UINT{1252}, UINT{932}}) {
    win32::RegistryTree tree;
    win32::RegistryKeyNode& mount = tree.AddKeyPath(tree.Root(), "HKEY_LOCAL_MACHINE\\SYSTEM");
    const win32::RegFileLoad load = win32::ApplyRegFileBytes(text, "fuzz.reg", codePage, tree, mount);
    if (!load.ok && load.error.empty()) Broken("a refused export without an error");
    WalkTree(tree, tree.Root(), 0);
    if (!load.ansiForm) break;  // the code page matters only to the REGEDIT4 form
  }
}

void ReadHiveFile(Input bytes) {
  const auto file = WriteScratchFile("hive", bytes);
  win32::RegistryTree tree;
  win32::RegistryKeyNode& mount = tree.AddKeyPath(tree.Root(), "HKEY_LOCAL_MACHINE\\SYSTEM");
  const win32::HiveLoad load = win32::LoadHiveFile(file, tree, mount);
  if (!load.ok && load.error.empty()) Broken("a refused hive without an error");
  WalkTree(tree, tree.Root(), 0);
}

}  // namespace evtkit::fuzz
