// Rendering a manifest provider's event from a machine's publisher registration, its provider
// module's compiled manifest and message tables: the fixture provider module of
// fixtures/modules (fixture_provider.man, en-US and de-DE texts) on machines that the tests
// build around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"
#include "machine/machine.h"
#include "messages/event_value_text.h"
#include "messages/manifest_event.h"
#include "messages/manifest_message.h"
#include "messages/message_languages.h"
#include "messages/message_module_cache.h"
#include "messages/publisher_metadata.h"
#include "fixtures/modules/pe_fixtures.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/modules.h"

namespace {

namespace fs = std::filesystem;
namespace evtx = evtkit::win32::evtx;
using evtkit::messages::ManifestEvent;
using evtkit::messages::ManifestEventNames;
using evtkit::messages::RenderManifestMessage;

constexpr const char* kWorkshop = "{5C1D7E2A-93B4-4F0E-8A61-2D7C90B3E415}";
constexpr const char* kBare = "{9E8D7C6B-5A49-4382-B1A0-F0E1D2C3B4A5}";
constexpr const char* kProviderPath = "%SystemRoot%\\\\System32\\\\fixture_provider.dll";

fs::path ProviderModule() { return pe_test::Fixture("fixture_provider.dll"); }
fs::path ParameterModule() { return fs::path(MESSAGES_MACHINE_DIR) / "WINDOWS" / "system32" / "params.dll"; }
fs::path GermanLanguageFile() { return fs::path(MESSAGES_ROAD_DIR) / "provider_language_de.dll"; }

// The modules that earlier machines left in the message module cache, released: the cache
// knows modules by their path text, which the machines here share.
void ForgetModules() {
  MessageModuleCache& cache = MessageModules();
  POSITION position = cache.GetStartPosition();
  while (position) {
    CString path;
    HMODULE module = nullptr;
    cache.GetNextAssoc(position, path, module);
    FreeLibrary(module);
  }
  cache.RemoveAll();
}

std::string Publisher(const char* guid, const std::string& name, const std::string& values) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\" + std::string(guid) +
         "]\n@=\"" + name + "\"\n" + values + "\n";
}

std::string BothFiles(const std::string& path) {
  return "\"ResourceFileName\"=\"" + path + "\"\n\"MessageFileName\"=\"" + path + "\"\n";
}

// The publishers of both fixture providers, their modules in System32.
std::string FixturePublishers(const std::string& workshopExtra = "") {
  return Publisher(kWorkshop, "Evtkit-Fixture-Workshop",
                   BothFiles(kProviderPath) + "\"ParameterFileName\"=\"%SystemRoot%\\\\System32\\\\params.dll\"\n" +
                       workshopExtra) +
         Publisher(kBare, "Evtkit-Fixture-Bare", BothFiles(kProviderPath));
}

std::string LanguageSettings(const std::string& defaultLanguage, const std::vector<std::string>& uiLanguages) {
  std::string text;
  if (!defaultLanguage.empty())
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\Language]\n\"Default\"=\"" + defaultLanguage +
            "\"\n\"InstallLanguage\"=\"" + defaultLanguage + "\"\n\n";
  for (const std::string& language : uiLanguages)
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\MUI\\UILanguages\\" + language + "]\n\n";
  return text;
}

// A machine folder of the test's own: its SOFTWARE and SYSTEM exports and its files.
class RoadMachine {
 public:
  explicit RoadMachine(const std::string& software, const std::string& system = LanguageSettings("0409", {"en-US"}))
      : folder_("machine") {
    Write("WINDOWS/System32/config/SOFTWARE.reg", "Windows Registry Editor Version 5.00\n\n" + software);
    Write("WINDOWS/System32/config/SYSTEM.reg",
          "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n\"Current\"=dword:00000001\n\n" +
              system);
  }
  ~RoadMachine() {
    ForgetModules();
    evtkit::win32::SetLocalMachineFolder(MESSAGES_MACHINE_DIR);
  }
  RoadMachine& Copy(const fs::path& from, const std::string& to) {
    fs::create_directories((folder_.Path() / to).parent_path());
    fs::copy_file(from, folder_.Path() / to, fs::copy_options::overwrite_existing);
    return *this;
  }
  RoadMachine& Write(const std::string& to, const std::string& bytes) {
    fs::create_directories((folder_.Path() / to).parent_path());
    std::ofstream(folder_.Path() / to, std::ios::binary) << bytes;
    return *this;
  }
  RoadMachine& WithFixtureModules() {
    Copy(ProviderModule(), "WINDOWS/System32/fixture_provider.dll");
    return Copy(ParameterModule(), "WINDOWS/System32/params.dll");
  }
  void Use() {
    ForgetModules();
    evtkit::win32::SetLocalMachineFolder(folder_.Path());
  }
  fs::path Path(const std::string& relative) const { return folder_.Path() / relative; }

 private:
  evtkit::test::TempFolder folder_;
};

// Language choices that a test makes are undone at its end.
struct ChosenLanguage {
  explicit ChosenLanguage(std::optional<LANGID> language) { evtkit::messages::SetMessageLanguage(language); }
  ~ChosenLanguage() { evtkit::messages::SetMessageLanguage(std::nullopt); }
};

evtx::Value Text(const std::u16string& text) {
  evtx::Value value{evtx::kStringType, {}};
  for (char16_t c : text) {
    value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

template <typename Number>
evtx::Value Numeric(std::uint8_t type, Number number) {
  evtx::Value value{type, {}};
  std::uint8_t bytes[sizeof number];
  std::memcpy(bytes, &number, sizeof number);
  value.bytes.assign(bytes, bytes + sizeof number);
  return value;
}

evtx::Value Bytes(std::uint8_t type, std::vector<std::uint8_t> bytes) { return evtx::Value{type, evtx::ValueBytes(bytes)}; }

evtx::Value LocalSystemSid() { return Bytes(evtx::kSidType, {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}); }

std::uint64_t StartTime() { return *evtx::FileTimeOfText(u"2027-01-04T12:30:00.1234567Z"); }

// The events of fixture_provider.man, with values.
ManifestEvent Start(std::uint8_t version, const std::u16string& machine, std::uint32_t shift, std::uint32_t guards) {
  ManifestEvent event;
  event.providerGuid = kWorkshop;
  event.id = 100;
  event.version = version;
  event.channel = 16;
  event.level = 4;
  event.opcode = version == 0 ? 1 : 11;
  event.task = 1;
  event.keywords = 0x1;
  event.values = {Text(machine), Numeric(evtx::kUInt32Type, shift), Numeric(evtx::kUInt32Type, guards), LocalSystemSid(),
                  Numeric(evtx::kFileTimeType, StartTime())};
  return event;
}

ManifestEvent Count() {
  ManifestEvent event;
  event.providerGuid = kWorkshop;
  event.id = 200;
  event.channel = 20;
  event.level = 3;
  event.opcode = 10;
  event.task = 2;
  event.keywords = 0x8000000001ULL;
  event.values = {Numeric(evtx::kUInt16Type, std::uint16_t{3}),
                  Bytes(evtx::kUInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}),
                  Numeric(evtx::kUInt16Type, std::uint16_t{2}),
                  Bytes(evtx::kBinaryType, {0xAB, 0x01}),
                  Bytes(evtx::kInt32Type | evtx::kArrayFlag, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}),
                  Bytes(evtx::kAnsiStringType, {'B', 'A', 'T', 'C', 'H', '-', '0', '7'}),
                  Bytes(evtx::kGuidType, {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                          0xDE, 0xF0})};
  return event;
}

ManifestEvent Alarm() {
  ManifestEvent event;
  event.providerGuid = kWorkshop;
  event.id = 300;
  event.channel = 8;
  event.level = 16;
  event.values = {Text(u"Boiler"), Numeric(evtx::kReal64Type, 21.5)};
  return event;
}

ManifestEvent Silent() {
  ManifestEvent event;
  event.providerGuid = kWorkshop;
  event.id = 301;
  event.channel = 8;
  event.level = 2;
  return event;
}

ManifestEvent BareEvent() {
  ManifestEvent event;
  event.providerGuid = kBare;
  event.id = 1;
  return event;
}

std::string Rendered(const ManifestEvent& event) {
  const auto message = RenderManifestMessage(event);
  return message ? message->text : "<nothing>";
}

struct EventCase {
  const char* what;
  ManifestEvent event;
  std::string english;
  std::string german;
};

std::vector<EventCase> EveryFixtureEvent() {
  const std::string v1 = "Machine Press 7 started by S-1-5-18 at 2027-01-04T12:30:00.123456700Z.";
  return {
      {"value map and bit map inserts", Start(0, u"Press 7", 2, 5),
       "Machine Press 7 started in the Late shift with guards Door closed, Light curtain.",
       "Maschine Press 7 in der Late shift gestartet, Schutz Door closed, Light curtain."},
      {"values no map entry matches: the number, in the item's output type", Start(0, u"Press 7", 9, 2),
       "Machine Press 7 started in the 9 with guards 0x2.", "Maschine Press 7 in der 9 gestartet, Schutz 0x2."},
      {"a SID and a FILETIME (no German text: English serves)", Start(1, u"Press 7", 1, 1), v1, v1},
      {"arrays, binary, ANSI text and a GUID among the values", Count(), "Counted 3 items.", "Counted 3 items."},
      {"a UserData template's values", Alarm(), "Sensor Boiler reads 21.5.", "Sensor Boiler reads 21.5."},
      {"an event without a message", Silent(), "<nothing>", "<nothing>"},
      {"the second provider of the module", BareEvent(), "A bare event.", "Ein schlichtes Ereignis."},
  };
}

class ManifestRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.emplace(FixturePublishers());
    machine_->WithFixtureModules().Use();
  }
  void TearDown() override { machine_.reset(); }
  std::optional<RoadMachine> machine_;
};

}  // namespace

TEST_F(ManifestRoad, EveryEventRendersItsManifestTextInEnglishAndGerman) {
  for (const EventCase& c : EveryFixtureEvent()) EXPECT_EQ(Rendered(c.event), c.english) << c.what;
  ChosenLanguage german(0x0407);
  for (const EventCase& c : EveryFixtureEvent()) EXPECT_EQ(Rendered(c.event), c.german) << c.what << " (de-DE)";
}

TEST_F(ManifestRoad, TheMessageKnowsWhereItCameFrom) {
  auto message = RenderManifestMessage(Count());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->source.road, "manifest");
  EXPECT_EQ(message->source.moduleFile, "C:\\WINDOWS\\System32\\fixture_provider.dll");
  EXPECT_EQ(message->source.language, 0x0409);
  EXPECT_EQ(message->source.languageName, "en-US");
  EXPECT_EQ(message->source.messageId, 200u);

  ChosenLanguage german(0x0407);
  message = RenderManifestMessage(BareEvent());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->source.languageName, "de-DE");
  EXPECT_EQ(message->source.messageId, 1u);
  // A text the German table lacks says that English served it.
  message = RenderManifestMessage(Count());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->source.languageName, "en-US");
}

TEST_F(ManifestRoad, ParameterReferencesGoThroughTheParameterFile) {
  const struct {
    std::u16string machine;
    std::string expected;
  } cases[] = {
      {u"%%7001", "Machine stopped started in the Early shift with guards Door closed."},
      {u"%%7002", "Machine kept as %%7001 is started in the Early shift with guards Door closed."},
      {u"%%7999x", "Machine %%7999x started in the Early shift with guards Door closed."},
      {u"%%", "Machine %% started in the Early shift with guards Door closed."},
  };
  for (const auto& c : cases) EXPECT_EQ(Rendered(Start(0, c.machine, 1, 1)), c.expected);
}

TEST_F(ManifestRoad, DefinitionsAreFoundByIdAndVersionThenByTheirOtherFields) {
  ManifestEvent otherLevel = Start(0, u"M", 3, 4);
  otherLevel.level = 5;  // no definition matches every field: the first of the id and version
  EXPECT_EQ(Rendered(otherLevel), "Machine M started in the Night shift with guards Light curtain.");
  ManifestEvent byName = Start(1, u"M", 3, 4);
  byName.channel = 0;
  byName.channelName = "evtkit-fixture-workshop/operational";
  EXPECT_EQ(Rendered(byName), "Machine M started by S-1-5-18 at 2027-01-04T12:30:00.123456700Z.");
  ManifestEvent unknownVersion = Start(2, u"M", 3, 4);
  EXPECT_EQ(Rendered(unknownVersion), "<nothing>");
  ManifestEvent unknownId = Count();
  unknownId.id = 201;
  EXPECT_EQ(Rendered(unknownId), "<nothing>");
  ManifestEvent fewerValues = Start(0, u"M", 3, 4);
  fewerValues.values.resize(1);  // inserts beyond the values stay as written
  EXPECT_EQ(Rendered(fewerValues), "Machine M started in the %2 with guards %3.");
}

TEST_F(ManifestRoad, NamesComeFromTheManifestAndTheMessageFile) {
  auto names = evtkit::messages::ManifestEventNamesOf(Count());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->provider, "Workshop");
  EXPECT_EQ(names->level, std::nullopt);  // win:Warning: the manifest gives it no message
  EXPECT_EQ(names->task, "Inventory");
  EXPECT_EQ(names->opcode, "Count");
  EXPECT_EQ(names->channel, "Workshop administration");
  EXPECT_EQ(names->keywords, (std::vector<std::string>{"Machines", "Stock"}));

  names = evtkit::messages::ManifestEventNamesOf(Start(1, u"M", 1, 1));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->task, "Lathe");
  EXPECT_EQ(names->opcode, "Spindle");  // the task's own opcode 11
  EXPECT_EQ(names->channel, "Workshop operations");
  names = evtkit::messages::ManifestEventNamesOf(Alarm());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->level, "Alarm");
  EXPECT_EQ(names->channel, std::nullopt);  // the imported System channel has no message here
  EXPECT_EQ(names->task, std::nullopt);

  ChosenLanguage german(0x0407);
  names = evtkit::messages::ManifestEventNamesOf(Count());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->provider, "Werkstatt");
  EXPECT_EQ(names->task, "Inventory");
}

// What the road keeps of a publisher and its modules follows the machine generation: a
// registration written through the registry service counts at once.
TEST_F(ManifestRoad, AChangedRegistrationCountsAtOnce) {
  EXPECT_EQ(Rendered(BareEvent()), "A bare event.");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          (std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\") + kBare).c_str(),
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const auto set = [&](const std::string& value, const std::string& text) {
    ASSERT_EQ(RegSetValueExA(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  };
  set("MessageFileName", "%SystemRoot%\\System32\\absent.dll");
  EXPECT_EQ(Rendered(BareEvent()), "<nothing>");
  set("MessageFileName", "%SystemRoot%\\System32\\absent.dll;%SystemRoot%\\System32\\fixture_provider.dll");
  EXPECT_EQ(Rendered(BareEvent()), "A bare event.");
  set("ResourceFileName", "%SystemRoot%\\System32\\params.dll");
  EXPECT_EQ(Rendered(BareEvent()), "<nothing>");
  RegCloseKey(key);
}

// A publisher that names no parameter file: the EventLog key of the event's channel names it,
// for the event's source first, else for the whole log.
TEST(ManifestParameters, WithoutAParameterFileTheChannelsLogKeyNamesIt) {
  const std::string params = "\"%SystemRoot%\\\\System32\\\\params.dll\"";
  const std::string absent = "\"%SystemRoot%\\\\System32\\\\absent.dll\"";
  const std::string logKey = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\System";
  const struct {
    const char* what;
    std::string system;
    std::string expected;
  } cases[] = {
      {"the log's key", logKey + "]\n\"ParameterMessageFile\"=" + params + "\n\n", "Sensor stopped reads 21.5."},
      {"the source's key before the log's",
       logKey + "]\n\"ParameterMessageFile\"=" + absent + "\n\n" + logKey +
           "\\Evtkit-Fixture-Workshop]\n\"ParameterMessageFile\"=" + params + "\n\n",
       "Sensor stopped reads 21.5."},
      {"neither", logKey + "]\n\n", "Sensor %%7001 reads 21.5."},
  };
  for (const auto& c : cases) {
    RoadMachine machine(Publisher(kWorkshop, "Evtkit-Fixture-Workshop", BothFiles(kProviderPath)),
                        LanguageSettings("0409", {}) + c.system);
    machine.WithFixtureModules().Use();
    ManifestEvent alarm = Alarm();
    alarm.values[0] = Text(u"%%7001");
    EXPECT_EQ(Rendered(alarm), c.expected) << c.what;
  }
}

TEST(ManifestLanguages, TheMachineChoosesUnlessTheHostDoes) {
  {
    RoadMachine german(FixturePublishers(), LanguageSettings("0407", {"de-DE"}));
    german.WithFixtureModules().Use();
    EXPECT_EQ(Rendered(BareEvent()), "Ein schlichtes Ereignis.");
    ChosenLanguage english(0x0409);
    EXPECT_EQ(Rendered(BareEvent()), "A bare event.");
  }
  {
    // Installed UI languages alone name the language.
    RoadMachine german(FixturePublishers(), LanguageSettings("", {"de-DE"}));
    german.WithFixtureModules().Use();
    EXPECT_EQ(Rendered(BareEvent()), "Ein schlichtes Ereignis.");
  }
  {
    // A language the module lacks: English next.
    RoadMachine french(FixturePublishers(), LanguageSettings("040C", {"fr-FR"}));
    french.WithFixtureModules().Use();
    EXPECT_EQ(Rendered(BareEvent()), "A bare event.");
    EXPECT_EQ(evtkit::messages::MachineUiLanguages(), (std::vector<LANGID>{0x040C}));
    EXPECT_EQ(evtkit::messages::PreferredMessageLanguages(), (std::vector<LANGID>{0x040C, 0x0409}));
  }
  {
    RoadMachine mixed(FixturePublishers(),
                      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\Language]\n\"Default\"=\"0407\"\n"
                      "\"InstallLanguage\"=\"0409\"\n\n" +
                          LanguageSettings("", {"fr-FR", "de-DE"}));
    mixed.Use();
    const std::vector<LANGID> languages = evtkit::messages::MachineUiLanguages();
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0], 0x0407);
    EXPECT_EQ(languages[1], 0x0409);
    EXPECT_EQ(languages[2], 0x040C);
  }
}

TEST(ManifestFiles, TheLanguageFileComesBeforeTheModuleAndTheMunFileServesAStrippedModule) {
  {
    RoadMachine machine(FixturePublishers());
    machine.WithFixtureModules().Copy(GermanLanguageFile(), "WINDOWS/System32/de-DE/fixture_provider.dll.mui").Use();
    ChosenLanguage german(0x0407);
    const auto message = RenderManifestMessage(Count());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Aus der Sprachdatei: 3 Teile.");
    EXPECT_EQ(message->source.languageName, "de-DE");
    // Where both hold a text, the language file's serves; where it lacks one, the module's own
    // German table serves.
    EXPECT_EQ(Rendered(BareEvent()), "Aus der Sprachdatei: ein schlichtes Ereignis.");
    EXPECT_EQ(Rendered(Start(0, u"M", 1, 1)), "Maschine M in der Early shift gestartet, Schutz Door closed.");
  }
  {
    RoadMachine machine(FixturePublishers());
    machine.Copy(ParameterModule(), "WINDOWS/System32/params.dll")
        .Copy(ProviderModule(), "WINDOWS/SystemResources/fixture_provider.dll.mun")
        .Use();
    const auto message = RenderManifestMessage(Start(0, u"%%7001", 1, 1));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Machine stopped started in the Early shift with guards Door closed.");
    EXPECT_EQ(message->source.moduleFile, "C:\\WINDOWS\\SystemResources\\fixture_provider.dll.mun");
  }
}

// A language file is a file of the machine: one linked from inside the machine serves, one
// linked from outside it is not read.
TEST(ManifestFiles, ALanguageFileLinkedOutOfTheMachineIsNotRead) {
  evtkit::test::TempFolder outside("outside");
  fs::copy_file(GermanLanguageFile(), outside / "fixture_provider.dll.mui");
  const std::string fromLanguageFile = "Aus der Sprachdatei: ein schlichtes Ereignis.";
  {
    RoadMachine machine(FixturePublishers());
    machine.WithFixtureModules();
    fs::create_directories(machine.Path("WINDOWS/System32/de-DE"));
    fs::create_symlink(outside / "fixture_provider.dll.mui", machine.Path("WINDOWS/System32/de-DE/fixture_provider.dll.mui"));
    machine.Use();
    ChosenLanguage german(0x0407);
    EXPECT_NE(Rendered(BareEvent()), fromLanguageFile);
  }
  {
    RoadMachine machine(FixturePublishers());
    machine.WithFixtureModules().Copy(GermanLanguageFile(), "WINDOWS/mui-copies/fixture_provider.dll.mui");
    fs::create_directories(machine.Path("WINDOWS/System32/de-DE"));
    fs::create_symlink("../../mui-copies/fixture_provider.dll.mui",
                       machine.Path("WINDOWS/System32/de-DE/fixture_provider.dll.mui"));
    machine.Use();
    ChosenLanguage german(0x0407);
    EXPECT_EQ(Rendered(BareEvent()), fromLanguageFile);
  }
}

TEST(ManifestFiles, MissingOrDamagedPiecesGiveNothing) {
  const std::string provider = "%SystemRoot%\\\\System32\\\\fixture_provider.dll";
  const struct {
    const char* what;
    std::string software;
    bool installModule;
    std::string moduleBytes;  // replaces the module when not empty
  } cases[] = {
      {"no publisher", "", true, ""},
      {"a publisher without files", Publisher(kWorkshop, "W", ""), true, ""},
      {"a resource file that is not there", Publisher(kWorkshop, "W", BothFiles(provider)), false, ""},
      {"no message file", Publisher(kWorkshop, "W", "\"ResourceFileName\"=\"" + provider + "\"\n"), true, ""},
      {"a message file that is not there",
       Publisher(kWorkshop, "W", "\"ResourceFileName\"=\"" + provider + "\"\n\"MessageFileName\"=\"absent.dll\"\n"), true,
       ""},
      {"a module that is not a PE file", Publisher(kWorkshop, "W", BothFiles(provider)), true, "MZ not really"},
      {"a resource file without a manifest",
       Publisher(kWorkshop, "W",
                 "\"ResourceFileName\"=\"%SystemRoot%\\\\System32\\\\params.dll\"\n\"MessageFileName\"=\"" + provider +
                     "\"\n"),
       true, ""},
      {"a publisher key named by another GUID", Publisher(kBare, "B", BothFiles(provider)), true, ""},
  };
  for (const auto& c : cases) {
    RoadMachine machine(c.software);
    machine.Copy(ParameterModule(), "WINDOWS/System32/params.dll");
    if (c.installModule) machine.Copy(ProviderModule(), "WINDOWS/System32/fixture_provider.dll");
    if (!c.moduleBytes.empty()) machine.Write("WINDOWS/System32/fixture_provider.dll", c.moduleBytes);
    machine.Use();
    for (const EventCase& e : EveryFixtureEvent())
      if (e.event.providerGuid == kWorkshop) {
        EXPECT_EQ(Rendered(e.event), "<nothing>") << c.what << ": " << e.what;
      }
  }
  ManifestEvent noGuid = Count();
  noGuid.providerGuid = "not a GUID";
  EXPECT_EQ(Rendered(noGuid), "<nothing>");
}

// Every byte of the compiled manifest spoiled in turn (a few values each): the module's
// manifest is read again at each machine generation, and renders or gives nothing.
// A module file changed under the machine is no registry change: a write to the machine's
// registry moves its generation, so that what was cached of the module is read again.
void TouchLocalRegistry() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\TestTouch", &key), ERROR_SUCCESS);
  static DWORD count = 0;
  ++count;
  ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(ManifestFiles, ADamagedManifestNeverCrashes) {
  const std::vector<std::uint8_t> original = pe_test::ReadBytes(ProviderModule());
  const std::string crim = "CRIM";
  const auto found = std::search(original.begin(), original.end(), crim.begin(), crim.end());
  ASSERT_NE(found, original.end());
  const std::size_t start = static_cast<std::size_t>(found - original.begin());
  RoadMachine machine(FixturePublishers());
  machine.WithFixtureModules().Use();
  const fs::path module = machine.Path("WINDOWS/System32/fixture_provider.dll");
  std::size_t rendered = 0, nothing = 0;
  for (std::size_t at = start; at < std::min(original.size(), start + 1200); at += 3) {
    for (std::uint8_t spoiled : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x7F}}) {
      std::vector<std::uint8_t> bytes = original;
      bytes[at] = spoiled;
      std::ofstream(module, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      TouchLocalRegistry();
      for (const EventCase& e : EveryFixtureEvent()) {
        (RenderManifestMessage(e.event) ? rendered : nothing) += 1;
        (void)evtkit::messages::ManifestEventNamesOf(e.event);
      }
    }
  }
  EXPECT_GT(rendered, 0u);
  EXPECT_GT(nothing, 0u);
}

// Bytes of the whole module spoiled in turn (headers, resource directory, message tables):
// the module is loaded again for each, and every event renders or gives nothing.
TEST(ManifestFiles, ADamagedModuleNeverCrashes) {
  const std::vector<std::uint8_t> original = pe_test::ReadBytes(ProviderModule());
  ASSERT_FALSE(original.empty());
  RoadMachine machine(FixturePublishers());
  machine.WithFixtureModules().Use();
  const fs::path module = machine.Path("WINDOWS/System32/fixture_provider.dll");
  std::size_t rendered = 0, nothing = 0;
  for (std::size_t at = 0; at < original.size(); at += 23) {
    std::vector<std::uint8_t> bytes = original;
    bytes[at] ^= 0xA5;
    if (at + 1 < bytes.size()) bytes[at + 1] = 0xFF;
    ForgetModules();  // the loader reads the file again once no one holds it
    std::ofstream(module, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TouchLocalRegistry();
    for (const EventCase& e : EveryFixtureEvent()) {
      (RenderManifestMessage(e.event) ? rendered : nothing) += 1;
      (void)evtkit::messages::ManifestEventNamesOf(e.event);
    }
  }
  EXPECT_GT(rendered, 0u);
  EXPECT_GT(nothing, 0u);
}

// The real provider module of the shared samples, registered in a machine of ours.
TEST(ManifestFiles, TheRealModuleOfTheSharedSamplesRendersItsEvent) {
  const fs::path real = fs::path(EVTKIT_SHARED_SAMPLES_DIR) / "pe" / "wrc-test-wevt_template.dll";
  if (!fs::exists(real)) GTEST_SKIP() << real << " is not there";
  const char* guid = "{67883BBC-D592-4D02-8E29-66907FCB07D6}";
  RoadMachine machine(Publisher(guid, "Test", BothFiles("%SystemRoot%\\System32\\wrc-test-wevt_template.dll")));
  machine.Copy(real, "WINDOWS/System32/wrc-test-wevt_template.dll").Use();
  ManifestEvent event;
  event.providerGuid = guid;
  event.id = 1;
  event.version = 1;
  event.values = {Text(u"answer"), Numeric(evtx::kInt32Type, std::int32_t{42})};
  const auto message = RenderManifestMessage(event);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "A test value");
  EXPECT_EQ(message->source.messageId, 0xB0010001u);
  EXPECT_EQ(message->source.languageName, "en-US");
  event.version = 0;
  EXPECT_FALSE(RenderManifestMessage(event));
}

namespace {

evtx::Element Named(const char16_t* name, std::vector<evtx::Content> content = {},
                    std::vector<evtx::Attribute> attributes = {}) {
  evtx::Element element;
  element.name = name;
  element.content = std::move(content);
  element.attributes = std::move(attributes);
  return element;
}

evtx::Attribute Attribute(const char16_t* name, evtx::Value value) {
  return evtx::Attribute{name, {evtx::Content::OfValue(std::move(value))}};
}

evtx::Content Child(evtx::Element element) { return evtx::Content::OfElement(std::move(element)); }
evtx::Content Of(evtx::Value value) { return evtx::Content::OfValue(std::move(value)); }

// An event document as the .evtx reader gives it: System, then EventData or UserData.
evtx::Element Document(std::uint16_t id, std::uint8_t level, std::uint16_t task, std::uint8_t opcode,
                       std::uint64_t keywords, const std::u16string& channel, evtx::Content data) {
  evtx::Element system = Named(
      u"System",
      {Child(Named(u"Provider", {},
                   {evtx::Attribute{u"Name", {evtx::Content::Text(u"Evtkit-Fixture-Workshop")}},
                    Attribute(u"Guid", Bytes(evtx::kGuidType, {0x2A, 0x7E, 0x1D, 0x5C, 0xB4, 0x93, 0x0E, 0x4F, 0x8A, 0x61,
                                                               0x2D, 0x7C, 0x90, 0xB3, 0xE4, 0x15}))})),
       Child(Named(u"EventID", {Of(Numeric(evtx::kUInt16Type, id))})),
       Child(Named(u"Version", {Of(Numeric(evtx::kUInt8Type, std::uint8_t{0}))})),
       Child(Named(u"Level", {Of(Numeric(evtx::kUInt8Type, level))})),
       Child(Named(u"Task", {Of(Numeric(evtx::kUInt16Type, task))})),
       Child(Named(u"Opcode", {Of(Numeric(evtx::kUInt8Type, opcode))})),
       Child(Named(u"Keywords", {Of(Numeric(evtx::kHexInt64Type, keywords))})),
       Child(Named(u"Channel", {evtx::Content::Text(channel)}))});
  return Named(u"Event", {Child(std::move(system)), std::move(data)});
}

}  // namespace

TEST_F(ManifestRoad, AnEventDocumentGivesWhatTheRoadNeeds) {
  const ManifestEvent count = Count();
  std::vector<evtx::Content> data;
  for (const evtx::Value& value : count.values)
    data.push_back(Child(Named(u"Data", {Of(value)}, {evtx::Attribute{u"Name", {evtx::Content::Text(u"x")}}})));
  data.push_back(Child(Named(u"Binary", {Of(Bytes(evtx::kBinaryType, {1, 2}))})));
  const auto event = evtkit::messages::ManifestEventOfDocument(
      Document(200, 3, 2, 10, 0x8000000001ULL, u"Evtkit-Fixture-Workshop/Admin", Child(Named(u"EventData", data))));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->providerGuid, kWorkshop);
  EXPECT_EQ(event->providerName, "Evtkit-Fixture-Workshop");
  EXPECT_EQ(event->id, 200);
  EXPECT_EQ(event->level, 3);
  EXPECT_EQ(event->task, 2);
  EXPECT_EQ(event->opcode, 10);
  EXPECT_EQ(event->keywords, 0x8000000001ULL);
  EXPECT_EQ(event->channelName, "Evtkit-Fixture-Workshop/Admin");
  EXPECT_EQ(event->values.size(), count.values.size());  // the Binary element is no value
  EXPECT_EQ(Rendered(*event), "Counted 3 items.");
  const auto names = evtkit::messages::ManifestEventNamesOf(*event);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->channel, "Workshop administration");

  // UserData: its typed values in document order, literal text and empty elements aside.
  evtx::Element alarm = Named(u"Alarm", {Child(Named(u"Sensor", {Of(Text(u"Boiler"))},
                                                     {evtx::Attribute{u"unit", {evtx::Content::Text(u"celsius")}}})),
                                         Child(Named(u"Reading", {Of(Numeric(evtx::kReal64Type, 21.5)),
                                                                  evtx::Content::Text(u" degrees")})),
                                         Child(Named(u"Checked"))});
  const auto userData = evtkit::messages::ManifestEventOfDocument(
      Document(300, 16, 0, 0, 0, u"System", Child(Named(u"UserData", {Child(std::move(alarm))}))));
  ASSERT_TRUE(userData);
  EXPECT_EQ(Rendered(*userData), "Sensor Boiler reads 21.5.");

  EXPECT_FALSE(evtkit::messages::ManifestEventOfDocument(Named(u"Event")));
  EXPECT_FALSE(evtkit::messages::ManifestEventOfDocument(Named(u"Event", {Child(Named(u"System"))})));
}

TEST(EventValueText, ValuesAsInsertsOfAMessage) {
  const struct {
    evtx::Value value;
    std::uint8_t outType;
    std::string expected;
  } cases[] = {
      {Numeric(evtx::kUInt32Type, std::uint32_t{255}), 0, "255"},
      {Numeric(evtx::kUInt32Type, std::uint32_t{255}), 0x12, "0xFF"},
      {Numeric(evtx::kInt32Type, std::int32_t{-1}), 0x12, "0xFFFFFFFF"},
      {Numeric(evtx::kInt8Type, std::int8_t{-2}), 0x10, "0xFE"},
      {Numeric(evtx::kHexInt64Type, std::uint64_t{0x1A}), 0, "0x1A"},
      {Numeric(evtx::kHexInt32Type, std::uint32_t{0xC000006D}), 0, "0xC000006D"},
      {Numeric(evtx::kSizeTType, std::uint64_t{0x1F2C}), 0, "0x1f2c"},
      {Numeric(evtx::kSizeTType, std::uint64_t{0x1F2C}), 0x13, "0x1f2c"},
      {Numeric(evtx::kBoolType, std::uint32_t{1}), 0, "true"},
      {Numeric(evtx::kBoolType, std::uint32_t{0}), 0, "false"},
      {Bytes(evtx::kBinaryType, {0x0A, 0xBC}), 0, "0ABC"},
      {LocalSystemSid(), 0, "S-1-5-18"},
      {Numeric(evtx::kFileTimeType, StartTime()), 0, "2027-01-04T12:30:00.123456700Z"},
      {Bytes(evtx::kUInt16Type | evtx::kArrayFlag, {0xAB, 0, 0x10, 0}), 0x11, "0xAB, 0x10"},
      {Text(u"Gr\u00FC\u00DFe"), 0, "Gr\xC3\xBC\xC3\x9F" "e"},
      {Bytes(evtx::kUInt32Type, {1, 2}), 0x12, "0102"},  // bytes that do not fit the type
  };
  for (const auto& c : cases) EXPECT_EQ(evtkit::messages::InsertTextOfValue(c.value, c.outType), c.expected) << c.expected;
}
