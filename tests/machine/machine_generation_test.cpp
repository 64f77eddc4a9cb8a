// The machine generation, which every cache of what a machine says (account names, rendering
// plans) compares to know when to look again: every edit of one of the machine's registry trees
// moves that machine's generation, through the registry service or directly, and so does a tree
// made; lookups and reads do not, nor does a switch of the local machine, nor an edit of
// another machine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/registry.h"
#include "fixtures/registry/registry_fixtures.h"

namespace {

using evtkit::win32::LocalMachine;
using evtkit::win32::Machine;
using evtkit::win32::MachineGeneration;
using evtkit::win32::RegistryKeyNode;
using evtkit::win32::RegistryTree;
using evtkit::win32::RegistryValue;

RegistryValue Dword(std::uint8_t low) { return RegistryValue{4, {low, 0, 0, 0}}; }

struct Step {
  std::string what;
  std::function<void(RegistryTree&)> act;
  bool changes;
};

TEST(MachineGeneration, MovesOnEveryEditAndOnlyThen) {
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
    const std::uint64_t before = tree->Generation();
    step.act(*tree);
    EXPECT_EQ(tree->Generation() != before, step.changes) << step.what;
  }
  // A tree made after another was dropped (perhaps where it lay) takes a later number than any
  // the dropped one had: nothing kept for the dropped tree's keys matches the new tree.
  const std::uint64_t dropped = tree->Generation();
  tree.reset();
  RegistryTree another;
  EXPECT_GT(another.Generation(), dropped) << "a tree made";
}

TEST(MachineGeneration, MovesOnEveryWriteThroughTheServiceToThatMachineAlone) {
  registry_test::ScratchDir scratch;
  const std::string system = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Alpha]\r\n"
                             "\"EventMessageFile\"=\"alpha.dll\"\r\n\r\n";
  for (const char* name : {"one", "other"})
    registry_test::WriteFile(scratch.Path() / name / "WINDOWS" / "system32" / "config" / "SYSTEM.reg", system);
  evtkit::win32::SetLocalMachineFolder(scratch.Path() / "other");
  Machine& other = LocalMachine();
  evtkit::win32::SetLocalMachineFolder(scratch.Path() / "one");
  Machine& machine = LocalMachine();
  ASSERT_NE(&machine, &other);
  HKEY log = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                          KEY_ALL_ACCESS, &log),
            ERROR_SUCCESS);
  const BYTE text[] = "beta.dll";
  const struct {
    std::string what;
    std::function<void()> act;
    bool changes;
  } steps[] = {
      {"opens and queries", [&] {
         HKEY source = nullptr;
         DWORD size = 0;
         ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_ALL_ACCESS, &source), ERROR_SUCCESS);
         RegQueryValueExA(source, "EventMessageFile", nullptr, nullptr, nullptr, &size);
         RegCloseKey(source);
         RegOpenKeyExA(log, "Absent", 0, KEY_ALL_ACCESS, &source);
       }, false},
      {"RegCreateKeyA of a key that exists", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegCreateKeyA(log, "alpha", &source), ERROR_SUCCESS);
         RegCloseKey(source);
       }, false},
      {"RegCreateKeyA of a new key", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegCreateKeyA(log, "Beta", &source), ERROR_SUCCESS);
         RegCloseKey(source);
       }, true},
      {"RegSetValueExA", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegOpenKeyExA(log, "Beta", 0, KEY_ALL_ACCESS, &source), ERROR_SUCCESS);
         ASSERT_EQ(RegSetValueExA(source, "EventMessageFile", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
         RegCloseKey(source);
       }, true},
      {"RegSetValueExA of the same text again", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegOpenKeyExA(log, "Beta", 0, KEY_ALL_ACCESS, &source), ERROR_SUCCESS);
         ASSERT_EQ(RegSetValueExA(source, "EventMessageFile", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
         RegCloseKey(source);
       }, true},
      {"another machine local", [&] { evtkit::win32::SetLocalMachineFolder(scratch.Path() / "other"); }, false},
      {"a write on the other machine", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\Gamma", &source), ERROR_SUCCESS);
         RegCloseKey(source);
       }, false},
      {"a write through a key opened while this machine was local", [&] {
         HKEY source = nullptr;
         ASSERT_EQ(RegCreateKeyA(log, "Delta", &source), ERROR_SUCCESS);
         RegCloseKey(source);
       }, true},
      {"this machine local again (made before)", [&] { evtkit::win32::SetLocalMachineFolder(scratch.Path() / "one"); },
       false},
  };
  for (const auto& step : steps) {
    const std::uint64_t before = MachineGeneration(machine);
    const std::uint64_t otherBefore = MachineGeneration(other);
    step.act();
    EXPECT_EQ(MachineGeneration(machine) != before, step.changes) << step.what;
    EXPECT_EQ(MachineGeneration(other) != otherBefore, step.what == "a write on the other machine") << step.what;
  }
  RegCloseKey(log);
  evtkit::win32::SetLocalMachineFolder({});
}

}  // namespace
