// The compiled-manifest reader: our manifest compiler and the reader agree on everything a
// manifest of ours defines; the real module of the shared samples reads whole; damaged
// manifests end in the reader's error, naming the offset.
#include "formats/wevt/wevt_manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "fixtures/modules/pe_fixtures.h"
#include "formats/pe/message_table.h"
#include "formats/pe/pe_image.h"
#include "support/byte_reader.h"
#include "support/code_page_text.h"

namespace evtkit::win32::wevt {
namespace {

namespace fs = std::filesystem;
using pe_test::Fixture;

const fs::path kRealModule = fs::path(EVTKIT_SHARED_SAMPLES_DIR) / "pe" / "wrc-test-wevt_template.dll";

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char c : Utf8FromUtf16(text)) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

// The text of a message in the module's en-US table, without the CR LF that ends it.
std::string MessageText(std::span<const std::uint8_t> table, std::uint32_t messageId) {
  if (messageId == kNoMessage) return "-";
  const auto found = FindMessageTableEntry(table, messageId);
  if (found.outcome != MessageLookup::kFound || !found.entry.unicode) return "<no message " + Hex(messageId) + ">";
  std::u16string text;
  for (std::size_t i = 0; i + 1 < found.entry.text.size(); i += 2)
    text += static_cast<char16_t>(support::LoadLe16(found.entry.text.data() + i));
  if (text.size() >= 2 && text.ends_with(u"\r\n")) text.resize(text.size() - 2);
  return Quoted(text);
}

std::string XmlEscaped(const std::u16string& text) {
  std::string out;
  for (char c : Utf8FromUtf16(text)) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string XmlText(const evtx::Element& element);

std::string PiecesText(const std::vector<evtx::Content>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    switch (piece.kind) {
      case evtx::Content::Kind::kText: out += XmlEscaped(piece.text); break;
      case evtx::Content::Kind::kSubstitution:
        out += "{" + std::to_string(piece.substitutionIndex) + ":" + Hex(piece.substitutionType) + "}";
        break;
      case evtx::Content::Kind::kElement: out += XmlText(*piece.element); break;
      case evtx::Content::Kind::kValue: out += "<value>"; break;
    }
  }
  return out;
}

std::string XmlText(const evtx::Element& element) {
  std::string out = "<" + Utf8FromUtf16(element.name.str());
  for (const auto& attribute : element.attributes)
    out += " " + Utf8FromUtf16(attribute.name.str()) + "=\"" + PiecesText(attribute.value) + "\"";
  if (element.content.empty()) return out + "/>";
  return out + ">" + PiecesText(element.content) + "</" + Utf8FromUtf16(element.name.str()) + ">";
}

// What the manifest defines, one line per definition, in the form of the manifest compiler's
// listing; message texts come from the module's en-US message table.
std::vector<std::string> Listing(const Manifest& manifest, std::span<const std::uint8_t> table) {
  std::vector<std::string> lines;
  for (const Provider& provider : manifest.providers) {
    const std::string p = "provider " + GuidText(provider.guid);
    lines.push_back(p + " message=" + MessageText(table, provider.messageId));
    for (const auto& channel : provider.channels)
      lines.push_back(p + " channel " + std::to_string(channel.id) + " name=" + Quoted(channel.name) +
                      " message=" + MessageText(table, channel.messageId));
    for (const auto& level : provider.levels)
      lines.push_back(p + " level " + std::to_string(level.id) + " name=" + Quoted(level.name) +
                      " message=" + MessageText(table, level.messageId));
    for (const auto& task : provider.tasks)
      lines.push_back(p + " task " + std::to_string(task.id) + " name=" + Quoted(task.name) +
                      " guid=" + (task.eventGuid == Guid{} ? std::string("-") : GuidText(task.eventGuid)) +
                      " message=" + MessageText(table, task.messageId));
    for (const auto& opcode : provider.opcodes)
      lines.push_back(p + " opcode " + Hex(opcode.id) + " name=" + Quoted(opcode.name) +
                      " message=" + MessageText(table, opcode.messageId));
    for (const auto& keyword : provider.keywords)
      lines.push_back(p + " keyword " + Hex(keyword.mask) + " name=" + Quoted(keyword.name) +
                      " message=" + MessageText(table, keyword.messageId));
    for (const auto& map : provider.maps) {
      lines.push_back(p + " map " + Quoted(map.name) + " kind=" + (map.bitMap ? "bit" : "value") +
                      " entries=" + std::to_string(map.entries.size()));
      for (const auto& entry : map.entries)
        lines.push_back(p + " map " + Quoted(map.name) + " entry " + Hex(entry.value) +
                        " message=" + MessageText(table, entry.messageId));
    }
    for (const auto& definition : provider.templates) {
      const std::string t = p + " template " + GuidText(definition.guid);
      lines.push_back(t + " kind=" + std::to_string(definition.kind) + " items=" + std::to_string(definition.items.size()));
      std::string xml;
      for (const auto& element : definition.xml) xml += XmlText(element);
      lines.push_back(t + " xml=" + xml);
      for (std::size_t i = 0; i < definition.items.size(); ++i) {
        const TemplateItem& item = definition.items[i];
        const ValueMap* map = item.mapOffset ? provider.MapAt(item.mapOffset) : nullptr;
        lines.push_back(t + " item " + std::to_string(i) + " name=" + Quoted(item.name) + " in=" + Hex(item.inType) +
                        " out=" + Hex(item.outType) + " flags=" + Hex(item.flags) + " count=" + std::to_string(item.count) +
                        " length=" + std::to_string(item.length) + " map=" + (map ? Quoted(map->name) : "-"));
      }
    }
    for (const auto& event : provider.events) {
      const Template* definition = event.templateOffset ? provider.TemplateAt(event.templateOffset) : nullptr;
      lines.push_back(p + " event " + std::to_string(event.id) + " version=" + std::to_string(event.version) +
                      " channel=" + std::to_string(event.channel) + " level=" + std::to_string(event.level) +
                      " opcode=" + std::to_string(event.opcode) + " task=" + std::to_string(event.task) +
                      " keywords=" + Hex(event.keywords) + " template=" + (definition ? GuidText(definition->guid) : "-") +
                      " message=" + MessageText(table, event.messageId));
    }
  }
  return lines;
}

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream stream(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::span<const std::uint8_t> EnglishMessages(const PeImage& module) {
  const auto table = module.FindResource(RT_MESSAGETABLE, 1, 0x0409);
  return table ? table->data : std::span<const std::uint8_t>();
}

std::vector<std::uint8_t> FixtureManifestBytes() {
  const PeImage module = PeImage::FromFile(Fixture("fixture_provider.dll"));
  const auto resources = module.ResourcesOfNamedType(u"WEVT_TEMPLATE");
  if (resources.empty()) return {};
  return std::vector<std::uint8_t>(resources.front().data.begin(), resources.front().data.end());
}

// Every definition of our manifest comes back from the module our compiler made of it, and
// nothing else does: the compiler's listing of the source and the reader's are the same lines.
TEST(WevtManifest, ReadsBackWhatOurCompilerWrote) {
  const PeImage module = PeImage::FromFile(Fixture("fixture_provider.dll"));
  const auto manifest = ReadModuleManifest(module);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->warnings.empty()) << manifest->warnings.front();
  EXPECT_EQ(manifest->majorVersion, 3);
  EXPECT_EQ(manifest->minorVersion, 1);
  const auto expected = ReadLines(Fixture("fixture_provider.dll.listing.txt"));
  ASSERT_GT(expected.size(), 40u);
  const auto read = Listing(*manifest, EnglishMessages(module));
  EXPECT_EQ(read, expected);
}

// The German table holds the texts the manifest gives in de-DE, under the same numbers.
TEST(WevtManifest, GermanMessagesShareTheNumbers) {
  const PeImage module = PeImage::FromFile(Fixture("fixture_provider.dll"));
  const auto manifest = ReadModuleManifest(module);
  ASSERT_TRUE(manifest);
  const auto german = module.FindResource(RT_MESSAGETABLE, 1, 0x0407);
  ASSERT_TRUE(german);
  const Provider* workshop = manifest->providers.data();
  ASSERT_EQ(workshop->events.size(), 5u);
  EXPECT_EQ(MessageText(german->data, workshop->events[0].messageId), "\"Maschine %1 in der %2 gestartet, Schutz %3.\"");
  EXPECT_EQ(MessageText(german->data, workshop->messageId), "\"Werkstatt\"");
}

// The real module of the shared samples: its one provider, event and template, read whole.
TEST(WevtManifest, ReadsTheRealModuleWhole) {
  if (!fs::exists(kRealModule)) GTEST_SKIP() << kRealModule << " is not there";
  const PeImage module = PeImage::FromFile(kRealModule);
  const auto manifest = ReadModuleManifest(module);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->warnings.empty()) << manifest->warnings.front();
  ASSERT_EQ(manifest->providers.size(), 1u);
  const Provider& provider = manifest->providers.front();
  EXPECT_EQ(GuidText(provider.guid), "{67883BBC-D592-4D02-8E29-66907FCB07D6}");
  EXPECT_EQ(provider.messageId, kNoMessage);
  ASSERT_EQ(provider.events.size(), 1u);
  const EventDefinition& event = provider.events.front();
  EXPECT_EQ(event.id, 1);
  EXPECT_EQ(event.version, 1);
  EXPECT_EQ(event.messageId, 0xB0010001u);
  ASSERT_EQ(provider.templates.size(), 1u);
  const Template* definition = provider.TemplateAt(event.templateOffset);
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->kind, 1u);
  ASSERT_EQ(definition->items.size(), 2u);
  EXPECT_EQ(definition->items[0].name, u"name");
  EXPECT_EQ(definition->items[0].inType, 0x01);
  EXPECT_EQ(definition->items[1].name, u"value");
  EXPECT_EQ(definition->items[1].inType, 0x07);
  ASSERT_EQ(definition->xml.size(), 1u);
  EXPECT_EQ(XmlText(definition->xml.front()),
            "<EventData><Data Name=\"name\">{0:0x1}</Data><Data Name=\"value\">{1:0x7}</Data></EventData>");
  EXPECT_TRUE(provider.channels.empty() && provider.levels.empty() && provider.tasks.empty() &&
              provider.opcodes.empty() && provider.keywords.empty() && provider.maps.empty());
  // Its message table holds the event's text.
  EXPECT_NE(MessageText(EnglishMessages(module), event.messageId).rfind("<no message", 0), 0u);
}

// pefile finds the same WEVT_TEMPLATE resources, at the same offsets, with the same bytes.
TEST(WevtManifest, FindsTheResourcePefileFinds) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<fs::path> modules = {Fixture("fixture_provider.dll")};
  if (fs::exists(kRealModule)) modules.push_back(kRealModule);
  for (const fs::path& file : modules) {
    SCOPED_TRACE(file.string());
    const std::string command = std::string("/usr/bin/python3 ") + EVTKIT_WEVT_TEST_SOURCE_DIR +
                                "/list_wevt_resources.py '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
    const int status = ::pclose(pipe);
    if (output.find("No module named 'pefile'") != std::string::npos) GTEST_SKIP() << "python3-pefile is not installed";
    ASSERT_EQ(status, 0) << output;
    const PeImage module = PeImage::FromFile(file);
    const auto resources = module.ResourcesOfNamedType(u"WEVT_TEMPLATE");
    std::istringstream lines(output);
    unsigned name = 0, language = 0, offset = 0, size = 0;
    std::string hex;
    std::size_t seen = 0;
    while (lines >> name >> language >> offset >> size >> hex) {
      ASSERT_LT(seen, resources.size());
      const PeResource& resource = resources[seen++];
      EXPECT_EQ(name, 1u);
      EXPECT_EQ(resource.language, language);
      EXPECT_EQ(resource.fileOffset, offset);
      ASSERT_EQ(resource.data.size(), size);
      std::string ours;
      for (std::uint8_t byte : resource.data) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        ours += digits;
      }
      EXPECT_EQ(ours, hex);
    }
    EXPECT_EQ(seen, 1u) << output;
    EXPECT_EQ(seen, resources.size());
  }
}

// The type's name is compared as Windows compares it; modules without it have no manifest.
TEST(WevtManifest, FindsTheResourceTypeByName) {
  const PeImage module = PeImage::FromFile(Fixture("fixture_provider.dll"));
  EXPECT_EQ(module.ResourcesOfNamedType(u"wevt_template").size(), 1u);
  EXPECT_TRUE(module.ResourcesOfNamedType(u"WEVT_TEMPLATES").empty());
  EXPECT_TRUE(module.ResourcesOfNamedType(u"WEVT_TEMPLAT").empty());
  const PeImage plain = PeImage::FromFile(Fixture("sample_messages.dll"));
  EXPECT_TRUE(plain.ResourcesOfNamedType(u"WEVT_TEMPLATE").empty());
  EXPECT_FALSE(ReadModuleManifest(plain).has_value());
}

std::string RunCommand(const std::string& command, int& status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return {};
  }
  std::string output;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  status = ::pclose(pipe);
  return output;
}

// Our compiler refuses a manifest whose parts do not fit together, naming the manifest and the
// fault, and writes nothing a module could be built from.
TEST(ManifestCompiler, RefusesWhatDoesNotFitTogether) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  struct Case {
    const char* name;
    const char* provider;  // the provider's content
    const char* expected;
  };
  const Case cases[] = {
      {"template", R"x(<events><event value="1" template="T_None"/></events>)x", "template 'T_None' is not defined"},
      {"input type", R"x(<templates><template tid="T"><data name="A" inType="win:Nothing"/></template></templates>)x",
       "input type 'win:Nothing' is not known"},
      {"count", R"x(<templates><template tid="T"><data name="A" inType="win:UInt32" count="Nope"/></template></templates>)x",
       "count 'Nope' names no data item"},
      {"string", R"x(<events><event value="1" message="$(string.Missing)"/></events>)x",
       "string 'Missing' is not in the string table"},
      {"substitution",
       R"x(<templates><template tid="T"><data name="A" inType="win:UInt32"/><UserData><X>%3</X></UserData></template></templates>)x",
       "substitution %3 names no data item"},
      {"map", R"x(<templates><template tid="T"><data name="A" inType="win:UInt32" map="M"/></template></templates>)x",
       "map 'M' is not defined"},
  };
  test::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path manifest = folder.Path() / (std::string(c.name) + ".man");
    std::ofstream(manifest) << R"x(<instrumentationManifest xmlns="http://schemas.microsoft.com/win/2004/08/events">)x"
                            << R"x(<instrumentation><events><provider name="P" guid="{11111111-2222-3333-4444-555555555555}">)x"
                            << c.provider << "</provider></events></instrumentation></instrumentationManifest>\n";
    const fs::path binary = folder.Path() / (std::string(c.name) + ".bin");
    int status = 0;
    const std::string output = RunCommand("/usr/bin/python3 " EVTKIT_SOURCE_DIR "/samples/tools/compile_manifest.py '" +
                                              manifest.string() + "' --binary '" + binary.string() + "' --mc '" +
                                              (folder.Path() / "out.mc").string() + "' 2>&1",
                                          status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(manifest.string() + ": "), std::string::npos) << output;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(binary));
  }
}

// ---- damaged manifests ----------------------------------------------------------------------

// The offset of the first provider's element block with the signature.
std::uint32_t BlockOffset(const std::vector<std::uint8_t>& bytes, const char* signature) {
  const std::uint32_t provider = support::LoadLe32(bytes.data() + 16 + 16);
  const std::uint32_t count = support::LoadLe32(bytes.data() + provider + 12);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = support::LoadLe32(bytes.data() + provider + 20 + 8 * i);
    if (std::memcmp(bytes.data() + offset, signature, 4) == 0) return offset;
  }
  return 0;
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  support::StoreLe32(bytes.data() + offset, value);
}

// Each fault of the table ends in the reader's error, which names what was wrong and where.
TEST(WevtManifest, RefusesDamagedManifests) {
  const std::vector<std::uint8_t> sound = FixtureManifestBytes();
  ASSERT_GT(sound.size(), 1000u);
  ASSERT_NO_THROW(ReadManifest(sound));
  const std::uint32_t provider = support::LoadLe32(sound.data() + 16 + 16);
  const std::uint32_t events = BlockOffset(sound, "EVNT");
  const std::uint32_t templates = BlockOffset(sound, "TTBL");
  const std::uint32_t maps = BlockOffset(sound, "MAPS");
  const std::uint32_t channels = BlockOffset(sound, "CHAN");
  ASSERT_TRUE(events && templates && maps && channels);
  const std::uint32_t firstTemplate = templates + 12;
  const std::uint32_t firstMap = maps + 12 + 4;  // two maps: one offset, then the first

  struct Case {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    const char* expected;
  };
  const Case cases[] = {
      {"signature", 0, 0x4d495258, "does not begin with CRIM"},
      {"size past the bytes", 4, static_cast<std::uint32_t>(sound.size() + 1), "does not fit"},
      {"provider count", 12, 0x10000000, "provider descriptors do not fit"},
      {"provider offset past the end", 16 + 16, 0xFFFFFFF0u, "at 0xfffffff0 lies outside the manifest"},
      {"two providers at one block", 16 + 20 + 16, provider, "shares the block"},
      {"element count", provider + 12, 0x40000000, "element descriptors do not fit"},
      {"element offset past the end", provider + 20, 0x7FFFFFFF, "at 0x7fffffff lies outside the manifest"},
      {"element listed twice", provider + 28, support::LoadLe32(sound.data() + provider + 20), "listed twice"},
      {"event count", events + 8, 0x0FFFFFFF, "entries of 48 bytes do not fit the EVNT block"},
      {"event template offset", events + 16 + 20, firstTemplate + 4, "where the template table has none"},
      {"template count", templates + 8, 0x01000000, "entries of 40 bytes do not fit the TTBL block"},
      {"template size", firstTemplate + 4, 0x00100000, "does not fit the TTBL block"},
      {"template size below its header", firstTemplate + 4, 8, "does not fit the TTBL block"},
      {"template items outside", firstTemplate + 16, 4, "outside it"},
      {"template item count", firstTemplate + 8, 0x00100000, "items do not fit the template"},
      {"template XML element size", firstTemplate + 40 + 4 + 3, 0x00FFFFFF, "the XML of the template"},
      {"channel name size", support::LoadLe32(sound.data() + channels + 12 + 4), 0x7FFFFFFF, "runs past the end"},
      {"channel name offset", channels + 12 + 4, 0xFFFFFFFC, "the name of channel 8 at 0xfffffffc lies outside"},
      {"map count", maps + 8, 0x10000000, "maps do not fit the MAPS block"},
      {"map offset outside", maps + 12, 2, "lies outside the MAPS block"},
      {"map signature", firstMap, 0x50414d58, "not VMAP or BMAP"},
      {"map entry count", firstMap + 12, 0x10000000, "entries do not fit map 0"},
      {"map size", firstMap + 4, 0x10000000, "does not fit the MAPS block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = sound;
    ASSERT_LE(c.offset + 4, bytes.size());
    Put32(bytes, c.offset, c.value);
    try {
      ReadManifest(bytes);
      ADD_FAILURE() << "read without an error";
    } catch (const ManifestFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("compiled manifest offset 0x"), std::string::npos) << error.what();
      EXPECT_LT(error.Offset(), bytes.size()) << error.what();
    }
  }
}

// A manifest cut short anywhere (its size saying so), or with any one byte changed, reads or
// ends in the reader's error; nothing else (the sanitizer build watches the reads).
TEST(WevtManifest, SurvivesEveryCutAndEveryByte) {
  const std::vector<std::uint8_t> sound = FixtureManifestBytes();
  ASSERT_GT(sound.size(), 1000u);
  std::size_t refused = 0;
  for (std::size_t size = 16; size < sound.size(); ++size) {
    std::vector<std::uint8_t> bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(size));
    Put32(bytes, 4, static_cast<std::uint32_t>(size));
    try {
      ReadManifest(bytes);
    } catch (const ManifestFormatError&) {
      ++refused;
    }
  }
  // Only a cut in the padding after the last block can leave every definition whole.
  EXPECT_GT(refused, sound.size() - 16 - 8);
  for (std::size_t at = 0; at < sound.size(); ++at) {
    std::vector<std::uint8_t> bytes = sound;
    bytes[at] ^= 0xA5;
    try {
      ReadManifest(bytes);
    } catch (const ManifestFormatError&) {
    }
  }
}

// A manifest that ends before its header, or is empty, is refused at offset 0.
TEST(WevtManifest, RefusesWhatIsNoManifest) {
  for (std::size_t size : {0u, 3u, 15u}) {
    const std::vector<std::uint8_t> bytes(size, 0);
    EXPECT_THROW(ReadManifest(bytes), ManifestFormatError) << size;
  }
}

}  // namespace
}  // namespace evtkit::win32::wevt
