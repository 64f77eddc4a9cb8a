// The hive and .reg readers without the machine's registry tree: they hand what they read to a
// sink of the test's own, which records it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

#include "formats/regf/hive_file.h"
#include "formats/regtext/reg_file.h"
#include "fixtures/registry/registry_fixtures.h"
#include "support/text_case.h"

namespace {

using evtkit::win32::RegistrySink;
using registry_test::MachineDir;

// A registry of key paths and values as text, and every call in order.
class RecordingSink : public RegistrySink {
 public:
  RecordingSink() { nodes_.push_back(Node{"", {}, {}}); }
  Key Mount() { return &nodes_.front(); }

  Key AddSubkey(Key parent, std::string_view name) override {
    Node& owner = Checked(parent);
    calls.push_back("add " + PathOf(owner, name));
    auto [place, added] = owner.children.emplace(evtkit::win32::FoldCase(name), nullptr);
    if (added) {
      nodes_.push_back(Node{PathOf(owner, name), {}, {}});
      place->second = &nodes_.back();
    }
    return place->second;
  }
  Key FindSubkey(Key parent, std::string_view name) override {
    Node& owner = Checked(parent);
    calls.push_back("find " + PathOf(owner, name));
    auto found = owner.children.find(evtkit::win32::FoldCase(name));
    return found == owner.children.end() ? nullptr : found->second;
  }
  void RemoveSubkey(Key parent, std::string_view name) override {
    Node& owner = Checked(parent);
    calls.push_back("remove key " + PathOf(owner, name));
    owner.children.erase(evtkit::win32::FoldCase(name));  // the nodes stay: no handle dangles
  }
  void SetValue(Key key, std::string_view name, DWORD type, std::vector<std::uint8_t> data) override {
    Node& node = Checked(key);
    std::string text = std::to_string(type) + ":";
    for (std::uint8_t b : data) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    calls.push_back("set " + node.path + " \"" + std::string(name) + "\" " + text);
    node.values[evtkit::win32::FoldCase(name)] = text;
  }
  void RemoveValue(Key key, std::string_view name) override {
    Node& node = Checked(key);
    calls.push_back("remove value " + node.path + " \"" + std::string(name) + "\"");
    node.values.erase(evtkit::win32::FoldCase(name));
  }
  void SetLastWriteTime(Key key, std::uint64_t) override { Checked(key); }

  // Every key reachable from the mount and every value, one line each, in order.
  std::set<std::string> Contents() const {
    std::set<std::string> lines;
    Collect(nodes_.front(), lines);
    return lines;
  }

  std::vector<std::string> calls;
  int foreignKeys = 0;  // keys handed back that this sink never gave

 private:
  struct Node {
    std::string path;
    std::map<std::string, std::string> values;
    std::map<std::string, Node*> children;
  };
  Node& Checked(Key key) {
    for (Node& node : nodes_)
      if (&node == key) return node;
    ++foreignKeys;
    return nodes_.front();
  }
  static std::string PathOf(const Node& owner, std::string_view name) {
    return owner.path.empty() ? std::string(name) : owner.path + "\\" + std::string(name);
  }
  static void Collect(const Node& node, std::set<std::string>& lines) {
    lines.insert("[" + evtkit::win32::FoldCase(node.path) + "]");
    for (const auto& [name, text] : node.values) lines.insert(evtkit::win32::FoldCase(node.path) + " " + name + "=" + text);
    for (const auto& [name, child] : node.children) Collect(*child, lines);
  }
  std::deque<Node> nodes_;
};

TEST(RegistrySink, AnExportHandsOverItsKeysValuesAndDeletionsInFileOrder) {
  RecordingSink sink;
  const auto load = evtkit::win32::ReadRegFileBytes(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\A\\B]\r\n\"v\"=dword:00000001\r\n\"w\"=hex:ff\r\n\"w\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\SYSTEM\\A\\B]\r\n[-HKEY_LOCAL_MACHINE\\SYSTEM\\Absent\\C]\r\n",
      "test.reg", 1252, sink, sink.Mount());
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_THAT(sink.calls, testing::ElementsAre("add A", "add A\\B", "set A\\B \"v\" 4:01000000", "set A\\B \"w\" 3:ff",
                                               "remove value A\\B \"w\"", "find A", "remove key A\\B", "find Absent"));
  EXPECT_EQ(sink.foreignKeys, 0);
  EXPECT_EQ(sink.Contents(), (std::set<std::string>{"[]", "[A]"}));
}

TEST(RegistrySink, AHiveAndTheExportItWasMadeFromHandOverTheSameRegistry) {
  // The SYSTEM hive fixture is filled from system.reg: the two readers must agree on every key
  // and value (names without regard to case, as the registry compares them).
  RecordingSink fromHive, fromExport;
  const auto hive = evtkit::win32::ReadHiveFile(MachineDir("hive") / "Windows/System32/config/SYSTEM", fromHive,
                                                fromHive.Mount());
  ASSERT_TRUE(hive.ok) << hive.error;
  const auto exported = evtkit::win32::ReadRegFile(MachineDir("utf8") / "Windows/System32/Config/SYSTEM.REG", 1252,
                                                   fromExport, fromExport.Mount());
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(fromHive.foreignKeys, 0);
  EXPECT_GT(fromHive.Contents().size(), 20u);
  EXPECT_EQ(fromHive.Contents(), fromExport.Contents());
}

}  // namespace
