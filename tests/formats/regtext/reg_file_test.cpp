#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "machine/registry_artefacts.h"
#include "machine/registry_tree.h"

using namespace evtkit::win32;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

struct Loaded {
  RegistryTree tree;
  RegFileLoad load;
  const RegistryValue* Value(std::string_view key, std::string_view name) {
    RegistryKeyNode* node = tree.FindKey(tree.Root(), key);
    return node ? tree.FindValue(*node, name) : nullptr;
  }
  std::string Bytes(std::string_view key, std::string_view name) {
    const RegistryValue* value = Value(key, name);
    return value ? std::string(value->data.begin(), value->data.end()) : "<absent>";
  }
};

void Load(Loaded& loaded, const std::string& text, UINT codePage = 1252) {
  loaded.load = ApplyRegFileBytes(text, "test.reg", codePage, loaded.tree, loaded.tree.Root());
}

std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

TEST(RegFile, ReadsEveryDataFormThatRegeditWrites) {
  struct Case {
    const char* line;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"\"v\"=\"text\"", REG_SZ, Utf16(std::u16string(u"text\0", 5))},
      {"\"v\"=\"C:\\\\dir\\\\ \\\"q\\\"\"", REG_SZ, Utf16(std::u16string(u"C:\\dir\\ \"q\"\0", 12))},
      {"\"v\"=\"\"", REG_SZ, Utf16(std::u16string(u"\0", 1))},
      {"\"v\"=dword:0000002a", REG_DWORD, std::string("\x2A\0\0\0", 4)},
      {"\"v\"=dword:FFFFFFFF", REG_DWORD, "\xFF\xFF\xFF\xFF"},
      {"\"v\"=hex:00,ff,A0", REG_BINARY, std::string("\0\xFF\xA0", 3)},
      {"\"v\"=hex:", REG_BINARY, ""},
      {"\"v\"=hex(0):", REG_NONE, ""},
      {"\"v\"=hex(2):25,00,41,00,25,00,00,00", REG_EXPAND_SZ, Utf16(std::u16string(u"%A%\0", 4))},
      {"\"v\"=hex(7):61,00,00,00,62,00,00,00,00,00", REG_MULTI_SZ, Utf16(std::u16string(u"a\0b\0\0", 5))},
      {"\"v\"=hex(b):01,00,00,00,00,00,00,00", REG_QWORD, std::string("\1\0\0\0\0\0\0\0", 8)},
      {"\"v\"=hex(ffff0001):01", 0xFFFF0001u, "\1"},
      {"\"v\"=hex:01,\\\r\n  02,\\\r\n  03", REG_BINARY, "\1\2\3"},
      {"\"v\" = hex : 01 , 02", REG_BINARY, "\1\2"},
      {"@=\"default\"", REG_SZ, Utf16(std::u16string(u"default\0", 8))},
  };
  for (const auto& c : cases) {
    Loaded loaded;
    Load(loaded, kHeader + "[HKEY_LOCAL_MACHINE\\SYSTEM\\Key]\r\n" + c.line + "\r\n");
    EXPECT_TRUE(loaded.load.ok) << c.line;
    if (std::string(c.line).find("hex : ") != std::string::npos) {
      // Spaces around "=" are regedit's own; inside "hex :" they are not.
      EXPECT_EQ(loaded.load.warnings.size(), 1u) << c.line;
      continue;
    }
    EXPECT_THAT(loaded.load.warnings, ElementsAre()) << c.line;
    std::string name = c.line[0] == '@' ? "" : "v";
    const RegistryValue* value = loaded.Value("Key", name);
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_EQ(value->type, c.type) << c.line;
    EXPECT_EQ(std::string(value->data.begin(), value->data.end()), c.bytes) << c.line;
  }
}

TEST(RegFile, Regedit4HoldsItsTextsInTheCodePage) {
  Loaded loaded;
  Load(loaded,
       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K\xF6y]\r\n\"\xC4\"=\"\xE4pfel \x80\"\r\n"
       "\"e\"=hex(2):25,41,25,00\r\n\"m\"=hex(7):c4,00,00\r\n\"b\"=hex:c4\r\n");
  ASSERT_TRUE(loaded.load.ok);
  EXPECT_TRUE(loaded.load.ansiForm);
  EXPECT_EQ(loaded.Bytes("K\xC3\xB6y", "\xC3\x84"), Utf16(std::u16string(u"\u00E4pfel \u20AC\0", 8)));
  EXPECT_EQ(loaded.Bytes("K\xC3\xB6y", "e"), Utf16(std::u16string(u"%A%\0", 4)));
  EXPECT_EQ(loaded.Bytes("K\xC3\xB6y", "m"), Utf16(std::u16string(u"\u00C4\0\0", 3)));
  EXPECT_EQ(loaded.Bytes("K\xC3\xB6y", "b"), "\xC4");  // binary data stays bytes
  // Read in another code page, the same bytes are other characters.
  Loaded cyrillic;
  Load(cyrillic, "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\r\n\"v\"=\"\xC6\"\r\n", 1251);
  EXPECT_EQ(cyrillic.Bytes("K", "v"), Utf16(std::u16string(u"\u0416\0", 2)));
}

TEST(RegFile, ReadsUtf16WithAndWithoutItsByteOrderMarkAndUtf8) {
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\\u00C4]\r\n\"\u03A9\"=\"\u65E5\"\r\n";
  for (const std::string& bytes : {"\xFF\xFE" + Utf16(text), Utf16(text)}) {
    Loaded loaded;
    Load(loaded, bytes);
    ASSERT_TRUE(loaded.load.ok) << loaded.load.error;
    EXPECT_EQ(loaded.Bytes("\xC3\x84", "\xCE\xA9"), Utf16(std::u16string(u"\u65E5\0", 2)));
  }
  Loaded utf8;
  Load(utf8, "\xEF\xBB\xBF" + kHeader + "[HKEY_LOCAL_MACHINE\\SYSTEM\\\xC3\x84]\n\"\xCE\xA9\"=\"\xE6\x97\xA5\"\n");
  EXPECT_EQ(utf8.Bytes("\xC3\x84", "\xCE\xA9"), Utf16(std::u16string(u"\u65E5\0", 2)));
}

TEST(RegFile, KeysLoseTheirRootAndHiveNamesAndAreKeptInOrder) {
  Loaded loaded;
  Load(loaded, kHeader +
                   "[HKEY_LOCAL_MACHINE\\SYSTEM]\r\n"
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\Logs\\zeta]\r\n[HKLM\\SYSTEM\\Logs\\Alpha]\r\n"
                   "[HKEY_LOCAL_MACHINE\\OFFLINE\\Logs\\beta]\r\n[hkey_local_machine\\system\\LOGS\\Gamma]\r\n"
                   "; a comment\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Logs\\a]b]\r\n");
  ASSERT_TRUE(loaded.load.ok);
  EXPECT_THAT(loaded.load.warnings, ElementsAre());
  RegistryKeyNode* logs = loaded.tree.FindKey(loaded.tree.Root(), "Logs");
  ASSERT_NE(logs, nullptr);
  // Upper-cased, as a hive orders its lists: "L" comes before "]".
  EXPECT_THAT(loaded.tree.SubkeyNames(*logs), ElementsAre("Alpha", "a]b", "beta", "Gamma", "zeta"));
}

TEST(RegFile, DeletesKeysAndValuesAsItGoes) {
  Loaded loaded;
  Load(loaded, kHeader +
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\A\\B]\r\n\"v\"=\"1\"\r\n\"w\"=\"2\"\r\n"
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\C]\r\n"
                   "[-HKEY_LOCAL_MACHINE\\SYSTEM\\A]\r\n"
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\C]\r\n\"x\"=\"3\"\r\n\"x\"=-\r\n\"y\"=\"4\"\r\n"
                   "[-HKEY_LOCAL_MACHINE\\SYSTEM\\NoSuchKey]\r\n");
  ASSERT_TRUE(loaded.load.ok);
  EXPECT_THAT(loaded.tree.SubkeyNames(loaded.tree.Root()), ElementsAre("C"));
  EXPECT_EQ(loaded.Value("C", "x"), nullptr);
  EXPECT_NE(loaded.Value("C", "y"), nullptr);
  EXPECT_EQ(loaded.Value("A\\B", "v"), nullptr);
}

TEST(RegFile, BadLinesAreSkippedWithTheirLineNumbers) {
  Loaded loaded;
  Load(loaded, kHeader +
                   "\"early\"=\"no key yet\"\r\n"               // line 3
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\r\n"         // line 4
                   "\"a\"=dword:123456789\r\n"                   // line 5: nine digits
                   "\"b\"=hex:0g\r\n"                            // line 6
                   "\"c\"=\"unterminated\r\n"                    // line 7
                   "\"d\"=hex(2\r\n"                              // line 8
                   "\"e\"=text\r\n"                              // line 9
                   "\"f\" \"g\"\r\n"                              // line 10
                   "[HKEY_LOCAL_MACHINE]\r\n"                    // line 11
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\r\n"
                   "\"good\"=dword:00000001\r\n");
  ASSERT_TRUE(loaded.load.ok);
  ASSERT_EQ(loaded.load.warnings.size(), 8u);
  const char* lines[] = {"line 3:", "line 5:", "line 6:", "line 7:", "line 8:", "line 9:", "line 10:", "line 11:"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_THAT(loaded.load.warnings[i], HasSubstr("test.reg, "));
    EXPECT_THAT(loaded.load.warnings[i], HasSubstr(lines[i]));
  }
  EXPECT_NE(loaded.Value("K", "good"), nullptr);
  EXPECT_EQ(loaded.Value("K", "a"), nullptr);
}

TEST(RegFile, AFileWithoutTheHeaderIsNoExport) {
  for (const std::string& text : {std::string("[HKEY_LOCAL_MACHINE\\SYSTEM\\K]\r\n"), std::string(),
                                  std::string("\r\n\r\nWindows Registry Editor Version 4.00\r\n"),
                                  std::string("\x7F" "ELF\x02\x01\x01", 7)}) {
    Loaded loaded;
    Load(loaded, text);
    EXPECT_FALSE(loaded.load.ok);
    EXPECT_THAT(loaded.load.error, HasSubstr("test.reg"));
    EXPECT_THAT(loaded.load.error, HasSubstr("not a registry export"));
    EXPECT_EQ(loaded.tree.SubkeyCount(loaded.tree.Root()), 0u);
  }
}

TEST(RegistryTreeRemoval, RemovingAKeyDropsTheLinksIntoIt) {
  RegistryTree tree;
  RegistryKeyNode& system = tree.AddSubkey(tree.Root(), "SYSTEM");
  RegistryKeyNode& set = tree.AddKeyPath(system, "ControlSet001\\Control");
  tree.SetValue(set, "v", RegistryValue{REG_DWORD, {1, 0, 0, 0}});
  ASSERT_NE(tree.AddLink(tree.Root(), "Current", *tree.FindSubkey(system, "ControlSet001")), nullptr);
  EXPECT_NE(tree.FindKey(tree.Root(), "current\\CONTROL"), nullptr);
  tree.RemoveSubkey(tree.Root(), "system");
  EXPECT_EQ(tree.FindKey(tree.Root(), "Current"), nullptr);
  EXPECT_EQ(tree.SubkeyCount(tree.Root()), 0u);
  // The name is free again.
  RegistryKeyNode& again = tree.AddSubkey(tree.Root(), "SYSTEM");
  EXPECT_EQ(tree.FindValue(again, "v"), nullptr);
  EXPECT_EQ(tree.SubkeyCount(again), 0u);
}
