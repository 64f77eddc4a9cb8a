#include "machine/registry_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/ascii.h"
#include "support/backslash_path.h"
#include "support/text_case.h"

namespace evtkit::win32 {

std::vector<std::string_view> SplitRegistryPath(std::string_view path) { return support::SplitAtBackslashes(path); }

bool IsAsciiText(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return false;
  return support::IsAsciiUtf16Le(value.data);
}

RegistryTree::RegistryTree()
    : ownGeneration_(std::make_unique<GenerationCounter>()), generation_(ownGeneration_.get()) {
  root_ = &NewNode(nullptr, std::string(), std::string());
  NoteChange();
}

RegistryTree::RegistryTree(GenerationCounter& machineGeneration) : generation_(&machineGeneration) {
  root_ = &NewNode(nullptr, std::string(), std::string());
  NoteChange();
}

RegistryTree::~RegistryTree() { NoteChange(); }

RegistryKeyNode& RegistryTree::NewNode(RegistryKeyNode* parent, std::string name, std::string folded) {
  auto node = std::make_unique<RegistryKeyNode>();
  node->name_ = std::move(name);
  node->folded_ = std::move(folded);
  node->parent_ = parent;
  node->id_ = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

std::uint64_t RegistryTree::FoldedHash(const RegistryKeyNode& owner, std::string_view folded) {
  return HashBelow(owner.id_, ProbeName(folded).hash);
}

RegistryTree::SubkeyEntry* RegistryTree::FindFoldedSubkeyEntry(const RegistryKeyNode& owner, std::string_view name,
                                                               std::uint64_t& hash) const {
  const std::string folded = FoldCase(name);
  hash = FoldedHash(owner, folded);
  return subkeyIndex_.Find(
      hash, [&](const SubkeyEntry& entry) { return entry.node->parent_ == &owner && entry.node->folded_ == folded; });
}

RegistryTree::ValueEntry* RegistryTree::FindFoldedValueEntry(const RegistryKeyNode& owner, std::string_view name,
                                                             std::uint64_t& hash) const {
  const std::string folded = FoldCase(name);
  hash = FoldedHash(owner, folded);
  return valueIndex_.Find(hash, [&](const ValueEntry& entry) {
    return entry.owner == &owner && owner.valueKeys_[entry.index].folded == folded;
  });
}

RegistryKeyNode* RegistryTree::FindSubkey(const RegistryKeyNode& parent, std::string_view name) const {
  return FindSubkey(parent, ProbeName(name));
}

RegistryKeyNode* RegistryTree::FindKey(const RegistryKeyNode& from, std::string_view path) const {
  RegistryKeyNode* key = const_cast<RegistryKeyNode*>(Resolve(&from));
  for (std::string_view part : SplitRegistryPath(path)) {
    if (part.empty()) return nullptr;
    key = FindSubkey(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

const RegistryValue* RegistryTree::FindValue(const RegistryKeyNode& key, std::string_view name) const {
  return FindValue(key, ProbeName(name));
}

std::size_t RegistryTree::SubkeyCount(const RegistryKeyNode& key) const {
  const RegistryKeyNode* owner = Resolve(&key);
  return owner->subkeys_.size() + owner->links_.size();
}

const RegistryKeyNode* RegistryTree::SubkeyAt(const RegistryKeyNode& key, std::size_t index) const {
  const RegistryKeyNode* owner = Resolve(&key);
  if (index < owner->subkeys_.size()) return owner->subkeys_[index];
  index -= owner->subkeys_.size();
  return index < owner->links_.size() ? owner->links_[index] : nullptr;
}

std::vector<std::string> RegistryTree::SubkeyNames(const RegistryKeyNode& key) const {
  std::vector<std::string> names;
  std::size_t count = SubkeyCount(key);
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(SubkeyAt(key, i)->name_);
  return names;
}

RegistryKeyNode& RegistryTree::AddSubkey(RegistryKeyNode& parent, std::string_view name) {
  RegistryKeyNode* owner = Resolve(&parent);
  std::uint64_t hash = 0;
  if (const SubkeyEntry* found = FindSubkeyEntry(*owner, ProbeName(name), hash)) return *Resolve(found->node);
  NoteChange();
  RegistryKeyNode& node = NewNode(owner, std::string(name), FoldCase(name));
  auto& list = owner->subkeys_;
  // Hives list their subkeys in order already, so the common case appends.
  if (list.empty() || list.back()->folded_ < node.folded_) {
    list.push_back(&node);
  } else {
    auto at = std::upper_bound(list.begin(), list.end(), &node,
                               [](const RegistryKeyNode* a, const RegistryKeyNode* b) { return a->folded_ < b->folded_; });
    list.insert(at, &node);
  }
  subkeyIndex_.Insert(hash, SubkeyEntry{&node});
  return node;
}

RegistryKeyNode* RegistryTree::AddLink(RegistryKeyNode& parent, std::string_view name, RegistryKeyNode& target) {
  RegistryKeyNode* owner = Resolve(&parent);
  std::uint64_t hash = 0;
  if (FindSubkeyEntry(*owner, ProbeName(name), hash)) return nullptr;
  NoteChange();
  RegistryKeyNode& node = NewNode(owner, std::string(name), FoldCase(name));
  node.linkTarget_ = Resolve(&target);
  owner->links_.push_back(&node);
  ++linkCount_;
  subkeyIndex_.Insert(hash, SubkeyEntry{&node});
  return &node;
}

RegistryKeyNode& RegistryTree::AddKeyPath(RegistryKeyNode& from, std::string_view path) {
  RegistryKeyNode* key = Resolve(&from);
  for (std::string_view part : SplitRegistryPath(path)) {
    if (part.empty()) continue;
    key = &AddSubkey(*key, part);
  }
  return *key;
}

void RegistryTree::Unindex(RegistryKeyNode& top) {
  std::vector<RegistryKeyNode*> pending{&top};
  while (!pending.empty()) {
    RegistryKeyNode& key = *pending.back();
    pending.pop_back();
    for (std::size_t i = 0; i < key.valueKeys_.size(); ++i)
      valueIndex_.Erase(FoldedHash(key, key.valueKeys_[i].folded),
                        [&](const ValueEntry& entry) { return entry.owner == &key && entry.index == i; });
    for (RegistryKeyNode* child : key.subkeys_) {
      subkeyIndex_.Erase(FoldedHash(key, child->folded_),
                         [&](const SubkeyEntry& entry) { return entry.node == child; });
      pending.push_back(child);
    }
    for (RegistryKeyNode* link : key.links_) {
      subkeyIndex_.Erase(FoldedHash(key, link->folded_),
                         [&](const SubkeyEntry& entry) { return entry.node == link; });
      link->removed_ = true;
      --linkCount_;
    }
    key.removed_ = true;
  }
}

void RegistryTree::RemoveSubkey(RegistryKeyNode& parent, std::string_view name) {
  RegistryKeyNode* owner = Resolve(&parent);
  std::uint64_t hash = 0;
  const SubkeyEntry* found = FindSubkeyEntry(*owner, ProbeName(name), hash);
  if (!found) return;
  NoteChange();
  RegistryKeyNode* node = found->node;
  subkeyIndex_.Erase(hash, [&](const SubkeyEntry& entry) { return entry.node == node; });
  auto& list = node->linkTarget_ ? owner->links_ : owner->subkeys_;
  list.erase(std::remove(list.begin(), list.end(), node), list.end());
  if (node->linkTarget_) --linkCount_;
  // Links to keys inside the removed subtree are dropped with it.
  if (!node->linkTarget_) {
    Unindex(*node);
    for (std::size_t i = 0; linkCount_ > 0 && i < nodes_.size(); ++i) {
      auto& candidate = nodes_[i];
      if (candidate->linkTarget_ && candidate->linkTarget_->removed_ && !candidate->removed_ && candidate->parent_) {
        RemoveSubkey(*candidate->parent_, candidate->name_);
      }
    }
  }
  node->removed_ = true;
}

void RegistryTree::SetValue(RegistryKeyNode& key, std::string_view name, RegistryValue value) {
  RegistryKeyNode* owner = Resolve(&key);
  std::uint64_t hash = 0;
  NoteChange();
  const bool asciiText = IsAsciiText(value);
  if (const ValueEntry* found = FindValueEntry(*owner, ProbeName(name), hash)) {
    owner->values_[found->index].value = std::move(value);
    owner->valueKeys_[found->index].asciiText = asciiText;
    return;
  }
  owner->values_.push_back(RegistryNamedValue{std::string(name), std::move(value)});
  owner->valueKeys_.push_back(RegistryKeyNode::ValueKey{FoldCase(name), asciiText});
  valueIndex_.Insert(hash, ValueEntry{owner, owner->values_.size() - 1});
}

void RegistryTree::RemoveValue(RegistryKeyNode& key, std::string_view name) {
  RegistryKeyNode* owner = Resolve(&key);
  std::uint64_t hash = 0;
  const ValueEntry* found = FindValueEntry(*owner, ProbeName(name), hash);
  if (!found) return;
  NoteChange();
  const std::size_t index = found->index;
  valueIndex_.Erase(hash, [&](const ValueEntry& entry) { return entry.owner == owner && entry.index == index; });
  // The values after it move up one place.
  for (std::size_t i = index + 1; i < owner->values_.size(); ++i) {
    ValueEntry* moved = valueIndex_.Find(FoldedHash(*owner, owner->valueKeys_[i].folded),
                                         [&](const ValueEntry& entry) { return entry.owner == owner && entry.index == i; });
    if (moved) moved->index = i - 1;
  }
  owner->values_.erase(owner->values_.begin() + static_cast<std::ptrdiff_t>(index));
  owner->valueKeys_.erase(owner->valueKeys_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace evtkit::win32
