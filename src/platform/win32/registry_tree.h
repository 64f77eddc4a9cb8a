#pragma once
// A registry indexed in memory: keys with their values, loaded once from the machine's hives
// or .reg exports. Names are UTF-8 and compare without regard to case; subkey and value
// lookups are hash lookups. Keys are listed in Windows' enumeration order: stable keys sorted
// by name without regard to case (as a hive keeps its subkey lists), then the volatile links
// that the system makes at boot (CurrentControlSet).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win32/machine.h"

namespace evtkit::win32 {

struct RegistryNamedValue {
  std::string name;  // UTF-8; empty for the key's default value
  RegistryValue value;
};

class RegistryTree;

class EVTKIT_INTERNAL RegistryKeyNode {
 public:
  const std::string& Name() const { return name_; }
  RegistryKeyNode* Parent() const { return parent_; }
  // A volatile link key stands for its target in every lookup and enumeration.
  RegistryKeyNode* LinkTarget() const { return linkTarget_; }
  const std::vector<RegistryNamedValue>& Values() const { return values_; }
  // When the key was last written (FILETIME ticks), 0 when its source does not say.
  std::uint64_t LastWriteTime() const { return lastWriteTime_; }
  void SetLastWriteTime(std::uint64_t ticks) { lastWriteTime_ = ticks; }

 private:
  friend class RegistryTree;
  std::string name_;
  std::string folded_;
  RegistryKeyNode* parent_ = nullptr;
  RegistryKeyNode* linkTarget_ = nullptr;
  std::uint32_t id_ = 0;
  bool removed_ = false;
  std::uint64_t lastWriteTime_ = 0;
  std::vector<RegistryKeyNode*> subkeys_;  // stable keys, sorted without regard to case
  std::vector<RegistryKeyNode*> links_;    // volatile links, after the stable keys
  std::vector<RegistryNamedValue> values_;
};

class EVTKIT_INTERNAL RegistryTree {
 public:
  RegistryTree();
  ~RegistryTree();
  RegistryTree(const RegistryTree&) = delete;
  RegistryTree& operator=(const RegistryTree&) = delete;

  RegistryKeyNode& Root() { return *root_; }
  const RegistryKeyNode& Root() const { return *root_; }

  // The key itself, or the target of a link.
  static const RegistryKeyNode* Resolve(const RegistryKeyNode* key);
  static RegistryKeyNode* Resolve(RegistryKeyNode* key);

  // A direct subkey by name (links followed), or null.
  RegistryKeyNode* FindSubkey(const RegistryKeyNode& parent, std::string_view name) const;
  // A key by a path of names separated by "\" below a key; an empty path is the key itself.
  // Null when a component is missing or empty.
  RegistryKeyNode* FindKey(const RegistryKeyNode& from, std::string_view path) const;
  const RegistryValue* FindValue(const RegistryKeyNode& key, std::string_view name) const;

  // Enumeration in Windows' order (links followed).
  std::size_t SubkeyCount(const RegistryKeyNode& key) const;
  const RegistryKeyNode* SubkeyAt(const RegistryKeyNode& key, std::size_t index) const;
  std::vector<std::string> SubkeyNames(const RegistryKeyNode& key) const;

  // The subkey of that name, created when absent (kept in order).
  RegistryKeyNode& AddSubkey(RegistryKeyNode& parent, std::string_view name);
  // A volatile link under parent that stands for target; replaces nothing (null when a key of
  // that name exists).
  RegistryKeyNode* AddLink(RegistryKeyNode& parent, std::string_view name, RegistryKeyNode& target);
  // Creates the keys of the path as needed.
  RegistryKeyNode& AddKeyPath(RegistryKeyNode& from, std::string_view path);
  void RemoveSubkey(RegistryKeyNode& parent, std::string_view name);
  // Sets or replaces a value (names compared without regard to case).
  void SetValue(RegistryKeyNode& key, std::string_view name, RegistryValue value);
  void RemoveValue(RegistryKeyNode& key, std::string_view name);

  std::size_t KeyCount() const { return nodes_.size(); }

 private:
  static std::string IndexKey(std::uint32_t id, std::string_view folded);
  RegistryKeyNode& NewNode(RegistryKeyNode* parent, std::string_view name);
  void Unindex(RegistryKeyNode& key);

  std::deque<std::unique_ptr<RegistryKeyNode>> nodes_;
  RegistryKeyNode* root_ = nullptr;
  std::unordered_map<std::string, RegistryKeyNode*> subkeyIndex_;
  std::unordered_map<std::string, std::size_t> valueIndex_;
  std::size_t linkCount_ = 0;
};

// How many times any registry tree of the process has been made, destroyed or changed: a
// cache of what the registry says keeps the count it was filled at and looks again when the
// count has moved.
EVTKIT_INTERNAL std::uint64_t RegistryChangeCount();

// Splits a registry path at "\" (no empty components are dropped).
EVTKIT_INTERNAL std::vector<std::string_view> SplitRegistryPath(std::string_view path);

}  // namespace evtkit::win32
