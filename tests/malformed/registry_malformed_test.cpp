// Damaged registry artefacts. A .reg export is read line by line: a line that is no key or
// value of a form regedit writes is skipped with a warning naming its line, and the rest is
// read. A hive file is checked before hivex sees it: a damaged base block, bin or cell refuses
// the file with the offset of the fault, and nothing is added to the registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "malformed_support.h"
#include "machine/registry_artefacts.h"
#include "machine/registry_tree.h"

namespace {

using malformed::Bytes;
using malformed::Put32;
using evtkit::win32::RegistryTree;

struct RegLoad {
  evtkit::win32::RegFileLoad load;
  std::size_t keys = 0;      // keys below the hive's own
  std::size_t values = 0;    // values of the key "Good", when it is there
};

RegLoad LoadReg(std::string_view text) {
  RegistryTree tree;
  auto& mount = tree.AddKeyPath(tree.Root(), "HKEY_LOCAL_MACHINE\\SYSTEM");
  const std::size_t before = tree.KeyCount();
  RegLoad result;
  result.load = evtkit::win32::ApplyRegFileBytes(text, "damaged.reg", 1252, tree, mount);
  result.keys = tree.KeyCount() - before;
  if (const auto* good = tree.FindKey(mount, "Good")) result.values = good->Values().size();
  return result;
}

TEST(MalformedRegFile, ExportsThatAreNoRegistryExportAreRefusedNamingTheFile) {
  for (std::string_view text : {std::string_view(""), std::string_view("\n\n"), std::string_view("REGEDIT5\n"),
                                std::string_view("\xFF\xFE", 2), std::string_view("\xEF\xBB\xBF"),
                                std::string_view("[HKEY_LOCAL_MACHINE\\SYSTEM\\Good]\n")}) {
    SCOPED_TRACE(std::string(text));
    const RegLoad loaded = LoadReg(text);
    EXPECT_FALSE(loaded.load.ok);
    EXPECT_NE(loaded.load.error.find("damaged.reg"), std::string::npos) << loaded.load.error;
    EXPECT_EQ(loaded.keys, 0u);
  }
}

TEST(MalformedRegFile, DamagedLinesAreSkippedWithTheirLineNumberAndTheRestIsRead) {
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Good]\r\n";
  const std::string after = "\"After\"=dword:00000001\r\n";
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"value name without its closing quote", "\"Name=\"x\""},
      {"string without its closing quote", "\"Name\"=\"text"},
      {"dword of nine digits", "\"Name\"=dword:123456789"},
      {"dword that is no number", "\"Name\"=dword:12x4"},
      {"hex with an odd digit", "\"Name\"=hex:0,12"},
      {"hex type without its close", "\"Name\"=hex(2:41,00"},
      {"hex type of nine digits", "\"Name\"=hex(123456789):00"},
      {"hex without its colon", "\"Name\"=hex 00"},
      {"data of no form", "\"Name\"=qword:1"},
      {"value without =", "\"Name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegLoad loaded = LoadReg(header + c.line + "\r\n" + after);
    ASSERT_TRUE(loaded.load.ok) << loaded.load.error;
    ASSERT_EQ(loaded.load.warnings.size(), 1u);
    EXPECT_NE(loaded.load.warnings[0].find("damaged.reg, line 4"), std::string::npos) << loaded.load.warnings[0];
    EXPECT_EQ(loaded.values, 1u);  // "After"
  }
}

TEST(MalformedRegFile, TruncatedAtEveryLineAndInsideEveryLineLoadsWhatIsWhole) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Good]\r\n\"Text\"=\"a \\\"quoted\\\" word\"\r\n"
      "\"Number\"=dword:0000002a\r\n\"Multi\"=hex(7):41,00,00,00,\\\r\n  42,00,00,00,00,00\r\n@=\"default\"\r\n";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const RegLoad loaded = LoadReg(std::string_view(text).substr(0, cut));
    if (!loaded.load.ok) {
      EXPECT_FALSE(loaded.load.error.empty());
      continue;
    }
    EXPECT_LE(loaded.values, 4u);
  }
}

TEST(MalformedRegFile, OddUtf16AndDeepKeysAreReadWithoutFault) {
  // UTF-16LE with an odd byte at the end, and a lone surrogate.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Good]\r\n\"A\"=\"")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  utf16 += std::string("\x00\xD8\"\x00\r\x00\n\x00", 8) + "x";
  EXPECT_TRUE(LoadReg(utf16).load.ok);
  // A key path 2,000 levels deep and a line of a megabyte.
  std::string deep = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SYSTEM";
  for (int i = 0; i < 2000; ++i) deep += "\\k";
  deep += "]\r\n\"Long\"=\"" + std::string(1 << 20, 'x') + "\"\r\n";
  const RegLoad loaded = LoadReg(deep);
  EXPECT_TRUE(loaded.load.ok);
  EXPECT_EQ(loaded.keys, 2000u);
}

// The hive fixture of the registry tests (our own empty hive), damaged.
Bytes EmptyHive() { return malformed::ReadFile(EMPTY_HIVE_FILE); }

void FixChecksum(Bytes& hive) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 0x1FC; i += 4) sum ^= malformed::Get32(hive, i);
  if (sum == 0) sum = 1;
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  Put32(hive, 0x1FC, sum);
}

evtkit::win32::HiveLoad LoadHive(const Bytes& bytes, std::size_t* keys) {
  static int count = 0;
  RegistryTree tree;
  auto& mount = tree.AddKeyPath(tree.Root(), "HKEY_LOCAL_MACHINE\\SYSTEM");
  const std::size_t before = tree.KeyCount();
  const auto load = evtkit::win32::LoadHiveFile(malformed::WriteFile("hive" + std::to_string(++count), bytes), tree, mount);
  *keys = tree.KeyCount() - before;
  return load;
}

TEST(MalformedHiveFile, DamagedStructuresRefuseTheFileWithTheOffset) {
  ASSERT_EQ(EmptyHive().size(), 8192u);
  constexpr std::size_t kBin = 0x1000, kRootCell = kBin + 0x20;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool base;         // a base block field: the checksum is made right again
    const char* where;  // the offset that the error names
  };
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, false, "too short"},
      {"truncated inside the base block", [](Bytes& b) { b.resize(4095); }, false, "too short"},
      {"truncated after the base block", [](Bytes& b) { b.resize(4096); }, false, "too short"},
      {"truncated inside the bin", [](Bytes& b) { b.resize(8191); }, false, "too short"},
      {"no signature", [](Bytes& b) { b[0] = 'x'; }, true, "offset 0x0:"},
      {"checksum wrong", [](Bytes& b) { b[0x1FC] ^= 1; }, false, "offset 0x1fc:"},
      {"bins size 0", [](Bytes& b) { Put32(b, 0x28, 0); }, true, "offset 0x28:"},
      {"bins size 0xFFFFFFFF", [](Bytes& b) { Put32(b, 0x28, 0xFFFFFFFFu); }, true, "offset 0x28:"},
      {"bins size past the file", [](Bytes& b) { Put32(b, 0x28, 0x2000); }, true, "offset 0x28:"},
      {"root offset 0xFFFFFFFF", [](Bytes& b) { Put32(b, 0x24, 0xFFFFFFF8u); }, true, "offset 0x24:"},
      {"root offset inside a cell", [](Bytes& b) { Put32(b, 0x24, 0x28); }, true, "offset 0x1028:"},
      {"bin signature", [&](Bytes& b) { b[kBin] = 'x'; }, false, "offset 0x1000:"},
      {"bin offset", [&](Bytes& b) { Put32(b, kBin + 4, 0x1000); }, false, "offset 0x1004:"},
      {"bin size 0", [&](Bytes& b) { Put32(b, kBin + 8, 0); }, false, "offset 0x1008:"},
      {"bin size 0xFFFFF000", [&](Bytes& b) { Put32(b, kBin + 8, 0xFFFFF000u); }, false, "offset 0x1008:"},
      {"cell size 0", [&](Bytes& b) { Put32(b, kRootCell, 0); }, false, "offset 0x1020:"},
      {"cell size past the bin", [&](Bytes& b) { Put32(b, kRootCell, 0x7FFFFFF8u); }, false, "offset 0x1020:"},
      {"cell size -2^31", [&](Bytes& b) { Put32(b, kRootCell, 0x80000000u); }, false, "offset 0x1020:"},
      {"root cell not a key", [&](Bytes& b) { b[kRootCell + 4] = 'l'; }, false, "offset 0x1020:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes hive = EmptyHive();
    c.damage(hive);
    if (c.base) FixChecksum(hive);
    std::size_t keys = 0;
    const auto load = LoadHive(hive, &keys);
    EXPECT_FALSE(load.ok);
    EXPECT_NE(load.error.find(c.where), std::string::npos) << load.error;
    EXPECT_EQ(keys, 0u);
  }
  std::size_t keys = 0;
  EXPECT_TRUE(LoadHive(EmptyHive(), &keys).ok);
}

}  // namespace
