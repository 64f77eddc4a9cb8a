#include "machine/registry_artefacts.h"

#include <utility>

#include "support/host_file.h"

namespace evtkit::win32 {
namespace {

// What ReadRegFile reads at most of an export (1 GiB).
constexpr std::uint64_t kMaxExportSize = 1ull << 30;

// The tree as the readers' sink: a sink key is a node of the tree.
class TreeSink final : public RegistrySink {
 public:
  explicit TreeSink(RegistryTree& tree) : tree_(tree) {}

  static Key Of(RegistryKeyNode& node) { return &node; }

  Key AddSubkey(Key parent, std::string_view name) override { return &tree_.AddSubkey(Node(parent), name); }
  Key FindSubkey(Key parent, std::string_view name) override { return tree_.FindSubkey(Node(parent), name); }
  void RemoveSubkey(Key parent, std::string_view name) override { tree_.RemoveSubkey(Node(parent), name); }
  void SetValue(Key key, std::string_view name, DWORD type, std::vector<std::uint8_t> data) override {
    tree_.SetValue(Node(key), name, RegistryValue{type, std::move(data)});
  }
  void RemoveValue(Key key, std::string_view name) override { tree_.RemoveValue(Node(key), name); }
  void SetLastWriteTime(Key key, std::uint64_t fileTime) override { Node(key).SetLastWriteTime(fileTime); }

 private:
  static RegistryKeyNode& Node(Key key) { return *static_cast<RegistryKeyNode*>(key); }

  RegistryTree& tree_;
};

}  // namespace

HiveLoad LoadHiveFile(const std::filesystem::path& file, RegistryTree& tree, RegistryKeyNode& mount) {
  TreeSink sink(tree);
  return ReadHiveFile(file, sink, TreeSink::Of(mount));
}

RegFileLoad LoadRegFile(const std::filesystem::path& file, UINT codePage, RegistryTree& tree, RegistryKeyNode& mount) {
  TreeSink sink(tree);
  return ReadRegFile(file, codePage, sink, TreeSink::Of(mount));
}

HiveLoad LoadHiveFile(const RandomAccessFile& file, RegistryTree& tree, RegistryKeyNode& mount) {
  std::string problem;
  FileByName named(file, &problem);
  if (named.Name().empty()) {
    HiveLoad load;
    load.error = "registry hive " + file.DisplayName() + ": " + problem;
    return load;
  }
  TreeSink sink(tree);
  return ReadHiveFile(named.Name(), file.DisplayName(), sink, TreeSink::Of(mount));
}

RegFileLoad LoadRegFile(const RandomAccessFile& file, UINT codePage, RegistryTree& tree, RegistryKeyNode& mount) {
  std::string bytes, problem;
  if (!ReadWholeFile(file, kMaxExportSize, bytes, &problem)) {
    RegFileLoad load;
    load.error = "registry export " + file.DisplayName() + ": " + problem;
    return load;
  }
  return ApplyRegFileBytes(bytes, "registry export " + file.DisplayName(), codePage, tree, mount);
}

RegFileLoad ApplyRegFileBytes(std::string_view bytes, const std::string& name, UINT codePage, RegistryTree& tree,
                              RegistryKeyNode& mount) {
  TreeSink sink(tree);
  return ReadRegFileBytes(bytes, name, codePage, sink, TreeSink::Of(mount));
}

}  // namespace evtkit::win32
