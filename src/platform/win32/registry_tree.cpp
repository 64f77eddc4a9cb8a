#include "platform/win32/registry_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win32/text_case.h"

namespace evtkit::win32 {

std::vector<std::string_view> SplitRegistryPath(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

namespace {
std::atomic<std::uint64_t> g_changes{0};
void NoteChange() { g_changes.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace

std::uint64_t RegistryChangeCount() { return g_changes.load(std::memory_order_acquire); }

RegistryTree::RegistryTree() {
  root_ = &NewNode(nullptr, "");
  NoteChange();
}

RegistryTree::~RegistryTree() { NoteChange(); }

std::string RegistryTree::IndexKey(std::uint32_t id, std::string_view folded) {
  std::string key(sizeof id, '\0');
  std::memcpy(key.data(), &id, sizeof id);
  key.append(folded);
  return key;
}

RegistryKeyNode& RegistryTree::NewNode(RegistryKeyNode* parent, std::string_view name) {
  auto node = std::make_unique<RegistryKeyNode>();
  node->name_ = std::string(name);
  node->folded_ = FoldCase(name);
  node->parent_ = parent;
  node->id_ = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

const RegistryKeyNode* RegistryTree::Resolve(const RegistryKeyNode* key) {
  // Links never point at links (the system makes them to real keys only).
  return key && key->linkTarget_ ? key->linkTarget_ : key;
}

RegistryKeyNode* RegistryTree::Resolve(RegistryKeyNode* key) {
  return key && key->linkTarget_ ? key->linkTarget_ : key;
}

namespace {
// The index key of a name below a key, built in a buffer of the calling thread: lookups
// (every rendering makes several) allocate nothing.
const std::string& ProbeKey(std::uint32_t id, std::string_view name) {
  thread_local std::string probe;
  probe.resize(sizeof id + name.size());
  char* out = probe.data();
  std::memcpy(out, &id, sizeof id);
  out += sizeof id;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      probe.resize(sizeof id);
      return probe.append(FoldCase(name));
    }
    out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  }
  return probe;
}
}  // namespace

RegistryKeyNode* RegistryTree::FindSubkey(const RegistryKeyNode& parent, std::string_view name) const {
  const RegistryKeyNode* owner = Resolve(&parent);
  auto found = subkeyIndex_.find(ProbeKey(owner->id_, name));
  return found == subkeyIndex_.end() ? nullptr : Resolve(found->second);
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
  const RegistryKeyNode* owner = Resolve(&key);
  auto found = valueIndex_.find(ProbeKey(owner->id_, name));
  return found == valueIndex_.end() ? nullptr : &owner->values_[found->second].value;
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
  std::string folded = FoldCase(name);
  std::string indexKey = IndexKey(owner->id_, folded);
  auto found = subkeyIndex_.find(indexKey);
  if (found != subkeyIndex_.end()) return *Resolve(found->second);
  NoteChange();
  RegistryKeyNode& node = NewNode(owner, name);
  auto& list = owner->subkeys_;
  // Hives list their subkeys in order already, so the common case appends.
  if (list.empty() || list.back()->folded_ < node.folded_) {
    list.push_back(&node);
  } else {
    auto at = std::upper_bound(list.begin(), list.end(), &node,
                               [](const RegistryKeyNode* a, const RegistryKeyNode* b) { return a->folded_ < b->folded_; });
    list.insert(at, &node);
  }
  subkeyIndex_.emplace(std::move(indexKey), &node);
  return node;
}

RegistryKeyNode* RegistryTree::AddLink(RegistryKeyNode& parent, std::string_view name, RegistryKeyNode& target) {
  RegistryKeyNode* owner = Resolve(&parent);
  std::string indexKey = IndexKey(owner->id_, FoldCase(name));
  if (subkeyIndex_.count(indexKey)) return nullptr;
  NoteChange();
  RegistryKeyNode& node = NewNode(owner, name);
  node.linkTarget_ = Resolve(&target);
  owner->links_.push_back(&node);
  ++linkCount_;
  subkeyIndex_.emplace(std::move(indexKey), &node);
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
    for (auto& value : key.values_) valueIndex_.erase(IndexKey(key.id_, FoldCase(value.name)));
    for (RegistryKeyNode* child : key.subkeys_) {
      subkeyIndex_.erase(IndexKey(key.id_, child->folded_));
      pending.push_back(child);
    }
    for (RegistryKeyNode* link : key.links_) {
      subkeyIndex_.erase(IndexKey(key.id_, link->folded_));
      link->removed_ = true;
      --linkCount_;
    }
    key.removed_ = true;
  }
}

void RegistryTree::RemoveSubkey(RegistryKeyNode& parent, std::string_view name) {
  RegistryKeyNode* owner = Resolve(&parent);
  std::string indexKey = IndexKey(owner->id_, FoldCase(name));
  auto found = subkeyIndex_.find(indexKey);
  if (found == subkeyIndex_.end()) return;
  NoteChange();
  RegistryKeyNode* node = found->second;
  subkeyIndex_.erase(found);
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
  std::string indexKey = IndexKey(owner->id_, FoldCase(name));
  NoteChange();
  auto found = valueIndex_.find(indexKey);
  if (found != valueIndex_.end()) {
    owner->values_[found->second].value = std::move(value);
    return;
  }
  owner->values_.push_back(RegistryNamedValue{std::string(name), std::move(value)});
  valueIndex_.emplace(std::move(indexKey), owner->values_.size() - 1);
}

void RegistryTree::RemoveValue(RegistryKeyNode& key, std::string_view name) {
  RegistryKeyNode* owner = Resolve(&key);
  auto found = valueIndex_.find(IndexKey(owner->id_, FoldCase(name)));
  if (found == valueIndex_.end()) return;
  NoteChange();
  std::size_t index = found->second;
  valueIndex_.erase(found);
  owner->values_.erase(owner->values_.begin() + static_cast<std::ptrdiff_t>(index));
  for (std::size_t i = index; i < owner->values_.size(); ++i)
    valueIndex_[IndexKey(owner->id_, FoldCase(owner->values_[i].name))] = i;
}

}  // namespace evtkit::win32
