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
#include <unordered_map>  // includers of this header use it
#include <vector>

#include "machine/machine.h"
#include "machine/registry_name_index.h"

namespace evtkit::win32 {

// Whether a value is text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) of ASCII characters only, as
// nearly every path and name is: its ANSI form is then the low byte of each UTF-16 unit,
// whatever the code page. The tree keeps the answer for each value it holds.
bool IsAsciiText(const RegistryValue& value);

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
  struct ValueKey {
    std::string folded;  // the name folded
    bool asciiText = false;
  };
  std::vector<ValueKey> valueKeys_;  // one per value, in the same order
};

class EVTKIT_INTERNAL RegistryTree {
 public:
  // A tree of its own, with a generation of its own (a registry file read alone).
  RegistryTree();
  // A tree of a machine: every edit moves the machine's generation.
  explicit RegistryTree(GenerationCounter& machineGeneration);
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
  RegistryKeyNode* FindSubkey(const RegistryKeyNode& parent, const NameProbe& name) const;
  // A key by a path of names separated by "\" below a key; an empty path is the key itself.
  // Null when a component is missing or empty.
  RegistryKeyNode* FindKey(const RegistryKeyNode& from, std::string_view path) const;
  const RegistryValue* FindValue(const RegistryKeyNode& key, std::string_view name) const;
  // asciiText, when given, tells a text value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) of ASCII
  // characters only, whose ANSI form in any code page is the low byte of each UTF-16 unit.
  const RegistryValue* FindValue(const RegistryKeyNode& key, const NameProbe& name, bool* asciiText = nullptr) const;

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
  // The generation of the tree's machine (of the tree itself when it has none), and the counter
  // that holds it.
  std::uint64_t Generation() const { return generation_->Current(); }
  const GenerationCounter& GenerationOfMachine() const { return *generation_; }

 private:
  struct SubkeyEntry {
    RegistryKeyNode* node = nullptr;  // its parent is the key it is found below
  };
  struct ValueEntry {
    RegistryKeyNode* owner = nullptr;
    std::size_t index = 0;  // in the owner's values
  };

  RegistryKeyNode& NewNode(RegistryKeyNode* parent, std::string name, std::string folded);
  // The index entry of a name below a key, or null; hash is set to the name's either way.
  // (Inline: every open and value query by name comes through here.)
  SubkeyEntry* FindSubkeyEntry(const RegistryKeyNode& owner, const NameProbe& name, std::uint64_t& hash) const;
  ValueEntry* FindValueEntry(const RegistryKeyNode& owner, const NameProbe& name, std::uint64_t& hash) const;
  // The same for a name that is not ASCII: folded first.
  SubkeyEntry* FindFoldedSubkeyEntry(const RegistryKeyNode& owner, std::string_view name, std::uint64_t& hash) const;
  ValueEntry* FindFoldedValueEntry(const RegistryKeyNode& owner, std::string_view name, std::uint64_t& hash) const;
  // The index hash of a folded name below a key.
  static std::uint64_t FoldedHash(const RegistryKeyNode& owner, std::string_view folded);
  void Unindex(RegistryKeyNode& key);
  // Every edit of a tree, and a tree made or destroyed, is a change of its machine.
  void NoteChange() { generation_->Advance(); }

  std::deque<std::unique_ptr<RegistryKeyNode>> nodes_;
  RegistryKeyNode* root_ = nullptr;
  mutable RegistryNameIndex<SubkeyEntry> subkeyIndex_;
  mutable RegistryNameIndex<ValueEntry> valueIndex_;
  std::size_t linkCount_ = 0;
  std::unique_ptr<GenerationCounter> ownGeneration_;  // of a tree without a machine
  GenerationCounter* generation_ = nullptr;
};

inline const RegistryKeyNode* RegistryTree::Resolve(const RegistryKeyNode* key) {
  // Links never point at links (the system makes them to real keys only).
  return key && key->linkTarget_ ? key->linkTarget_ : key;
}

inline RegistryKeyNode* RegistryTree::Resolve(RegistryKeyNode* key) {
  return key && key->linkTarget_ ? key->linkTarget_ : key;
}

inline RegistryTree::SubkeyEntry* RegistryTree::FindSubkeyEntry(const RegistryKeyNode& owner, const NameProbe& name,
                                                                std::uint64_t& hash) const {
  if (!name.ascii) return FindFoldedSubkeyEntry(owner, name.name, hash);
  hash = HashBelow(owner.id_, name.hash);
  return subkeyIndex_.Find(hash, [&](const SubkeyEntry& entry) {
    return entry.node->parent_ == &owner && MatchesFolded(name.name, entry.node->folded_);
  });
}

inline RegistryTree::ValueEntry* RegistryTree::FindValueEntry(const RegistryKeyNode& owner, const NameProbe& name,
                                                              std::uint64_t& hash) const {
  if (!name.ascii) return FindFoldedValueEntry(owner, name.name, hash);
  hash = HashBelow(owner.id_, name.hash);
  return valueIndex_.Find(hash, [&](const ValueEntry& entry) {
    return entry.owner == &owner && MatchesFolded(name.name, owner.valueKeys_[entry.index].folded);
  });
}

inline RegistryKeyNode* RegistryTree::FindSubkey(const RegistryKeyNode& parent, const NameProbe& name) const {
  std::uint64_t hash = 0;
  const SubkeyEntry* found = FindSubkeyEntry(*Resolve(&parent), name, hash);
  return found ? Resolve(found->node) : nullptr;
}

inline const RegistryValue* RegistryTree::FindValue(const RegistryKeyNode& key, const NameProbe& name,
                                                    bool* asciiText) const {
  const RegistryKeyNode* owner = Resolve(&key);
  std::uint64_t hash = 0;
  const ValueEntry* found = FindValueEntry(*owner, name, hash);
  if (!found) return nullptr;
  if (asciiText) *asciiText = owner->valueKeys_[found->index].asciiText;
  return &owner->values_[found->index].value;
}

// Splits a registry path at "\" (no empty components are dropped).
EVTKIT_INTERNAL std::vector<std::string_view> SplitRegistryPath(std::string_view path);

}  // namespace evtkit::win32
