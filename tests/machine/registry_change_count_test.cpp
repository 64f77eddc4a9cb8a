// The change count that caches of registry answers (account names, for one) compare to know
// when to look again: every edit of a tree moves it, lookups do not.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/registry_tree.h"

namespace {

using evtkit::win32::RegistryChangeCount;
using evtkit::win32::RegistryKeyNode;
using evtkit::win32::RegistryTree;
using evtkit::win32::RegistryValue;

RegistryValue Dword(std::uint8_t low) { return RegistryValue{4, {low, 0, 0, 0}}; }

struct Step {
  std::string what;
  std::function<void(RegistryTree&)> act;
  bool changes;
};

TEST(RegistryChangeCount, MovesOnEveryEditAndOnlyThen) {
  auto tree = std::make_unique<RegistryTree>();
  RegistryKeyNode& services = tree->AddKeyPath(tree->Root(), "System\\Services");
  tree->SetValue(services, "Start", Dword(2));
  const Step steps[] = {
      {"a new subkey", [](RegistryTree& t) { t.AddKeyPath(t.Root(), "System\\Services\\EventLog"); }, true},
      {"adding a subkey that exists", [](RegistryTree& t) { t.AddKeyPath(t.Root(), "SYSTEM\\services"); }, false},
      {"a new value", [](RegistryTree& t) { t.SetValue(*t.FindKey(t.Root(), "System"), "Mode", Dword(1)); }, true},
      {"a value replaced", [](RegistryTree& t) { t.SetValue(*t.FindKey(t.Root(), "System"), "MODE", Dword(3)); }, true},
      {"a link", [](RegistryTree& t) { t.AddLink(t.Root(), "Link", *t.FindKey(t.Root(), "System")); }, true},
      {"lookups", [](RegistryTree& t) {
         t.FindKey(t.Root(), "System\\Services");
         t.FindValue(*t.FindKey(t.Root(), "System\\Services"), "start");
         t.SubkeyNames(t.Root());
       }, false},
      {"a value removed", [](RegistryTree& t) { t.RemoveValue(*t.FindKey(t.Root(), "System"), "mode"); }, true},
      {"removing a value that is absent", [](RegistryTree& t) { t.RemoveValue(t.Root(), "none"); }, false},
      {"a subkey removed", [](RegistryTree& t) { t.RemoveSubkey(*t.FindKey(t.Root(), "System"), "Services"); }, true},
      {"removing a subkey that is absent", [](RegistryTree& t) { t.RemoveSubkey(t.Root(), "none"); }, false},
  };
  for (const Step& step : steps) {
    const std::uint64_t before = RegistryChangeCount();
    step.act(*tree);
    EXPECT_EQ(RegistryChangeCount() != before, step.changes) << step.what;
  }
  const std::uint64_t beforeDestruction = RegistryChangeCount();
  tree.reset();
  EXPECT_NE(RegistryChangeCount(), beforeDestruction) << "a tree destroyed";
  const std::uint64_t beforeConstruction = RegistryChangeCount();
  RegistryTree another;
  EXPECT_NE(RegistryChangeCount(), beforeConstruction) << "a tree made";
}

}  // namespace
