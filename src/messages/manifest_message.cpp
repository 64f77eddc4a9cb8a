#include "messages/manifest_message.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <unordered_map>

#include "formats/evtx/evtx_value.h"
#include "formats/wevt/wevt_manifest.h"
#include "machine/machine.h"
#include "messages/event_value_text.h"
#include "messages/message_module_cache.h"
#include "messages/message_languages.h"
#include "messages/publisher_metadata.h"
#include "support/code_page_text.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"

namespace evtkit::messages {
namespace {

namespace wevt = win32::wevt;
namespace evtx = win32::evtx;

constexpr UINT kUtf8CodePage = 65001;
constexpr const char* kBitMapSeparator = ", ";

std::string Utf8OfEntry(std::u16string_view text, UINT) { return win32::Utf8FromUtf16(text); }

// Message entries read as UTF-8, whatever the machine's ANSI code page: an event's values are
// Unicode text, and the road's texts stay so.
win32::MessageTextContext Utf8Context() {
  win32::MessageTextContext context;
  context.userDefaultLanguage = win32::LocalMachine().DefaultLanguage();
  context.ansiFromUtf16 = &Utf8OfEntry;
  context.codePage = kUtf8CodePage;
  return context;
}

// A text without the line breaks (and blanks) it ends with.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

class NoArguments final : public win32::MessageArguments {
 public:
  Fetch Get(unsigned, std::string_view&) override { return Fetch::kBeyond; }
};

struct FoundText {
  std::string text;  // as the table holds it
  LANGID language = 0;
  std::string moduleFile;
};

// Looks message numbers up in the modules of a list of path texts, in the languages of the
// rendering (see manifest_message.h, step 3).
class TextFinder {
 public:
  TextFinder(const std::vector<std::string>& pathTexts, const std::vector<LANGID>& languages)
      : languages_(languages), context_(Utf8Context()) {
    for (const std::string& path : pathTexts)
      for (PublisherModule& module : MessageModulesOfPath(path)) modules_.push_back(std::move(module));
  }

  std::optional<FoundText> Find(std::uint32_t messageId) const {
    if (messageId == wevt::kNoMessage || modules_.empty()) return std::nullopt;
    FoundText found;
    for (LANGID language : languages_)
      for (const PublisherModule& module : modules_)
        if (TryIn(module, messageId, language, found)) return found;
    for (const PublisherModule& module : modules_)
      if (TryIn(module, messageId, LANG_NEUTRAL, found)) return found;
    for (const PublisherModule& module : modules_) {
      const std::vector<LANGID> own = win32::ModuleMessageTableLanguages(module.module);
      if (own.size() != 1 || own[0] == LANG_NEUTRAL) continue;
      if (std::find(languages_.begin(), languages_.end(), own[0]) != languages_.end()) continue;  // tried
      if (TryIn(module, messageId, own[0], found)) return found;
    }
    return std::nullopt;
  }

  // The text of a name, map entry or parameter: its escapes ("%0", "%%", "%n") expanded, its
  // inserts kept as written, without its line break.
  std::optional<std::string> Name(std::uint32_t messageId) const {
    auto found = Find(messageId);
    if (!found) return std::nullopt;
    NoArguments none;
    std::string expanded;
    if (win32::ExpandMessageText(found->text, none, false, 0, win32::kMaxAllocatedMessage, expanded) != ERROR_SUCCESS)
      return std::nullopt;
    return Trimmed(std::move(expanded));
  }

 private:
  bool TryIn(const PublisherModule& module, std::uint32_t messageId, LANGID language, FoundText& found) const {
    std::string text;
    if (win32::FindModuleMessageInLanguage(module.module, messageId, language, context_, text) != ERROR_SUCCESS)
      return false;
    found.text = std::move(text);
    found.language = language;
    found.moduleFile = module.windowsPath;
    return true;
  }

  std::vector<LANGID> languages_;
  win32::MessageTextContext context_;
  std::vector<PublisherModule> modules_;
};

// The publisher of an event, the manifest that defines its provider and the provider there.
struct ResolvedProvider {
  std::shared_ptr<const PublisherRegistration> publisher;
  std::shared_ptr<const wevt::Manifest> manifest;  // keeps `provider` alive
  const wevt::Provider* provider = nullptr;
};

std::optional<ResolvedProvider> Resolve(const ManifestEvent& event) {
  auto publisher = FindPublisher(event.providerGuid);
  if (!publisher) return std::nullopt;
  for (const std::string& path : publisher->resourceFiles) {
    auto manifest = ManifestOfPath(path);
    if (!manifest) continue;
    if (const wevt::Provider* provider = manifest->FindProvider(publisher->guidBytes)) {
      ResolvedProvider resolved;
      resolved.publisher = std::move(publisher);
      resolved.manifest = std::move(manifest);
      resolved.provider = provider;
      return resolved;
    }
  }
  return std::nullopt;
}

bool SameNameIgnoringCase(std::u16string_view manifestName, std::string_view name) {
  const std::u16string wide = win32::Utf16FromUtf8(name);
  if (wide.size() != manifestName.size()) return false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (lower(wide[i]) != lower(manifestName[i])) return false;
  }
  return true;
}

// Whether a channel number of the manifest is the event's channel.
bool IsEventChannel(const wevt::Provider& provider, std::uint32_t channel, const ManifestEvent& event) {
  if (event.channelName.empty()) return channel == event.channel;
  for (const wevt::Channel& candidate : provider.channels)
    if (candidate.id == channel) return SameNameIgnoringCase(candidate.name, event.channelName);
  return false;
}

// The name of the event's channel: as the event gives it, else the definition's channel's.
std::string ChannelNameOf(const wevt::Provider& provider, const wevt::EventDefinition& definition,
                          const ManifestEvent& event) {
  if (!event.channelName.empty()) return event.channelName;
  for (const wevt::Channel& channel : provider.channels)
    if (channel.id == definition.channel) return win32::Utf8FromUtf16(channel.name);
  return {};
}

const wevt::EventDefinition* FindDefinition(const wevt::Provider& provider, const ManifestEvent& event) {
  const wevt::EventDefinition* first = nullptr;
  for (const wevt::EventDefinition& definition : provider.events) {
    if (definition.id != event.id || definition.version != event.version) continue;
    if (!first) first = &definition;
    if (IsEventChannel(provider, definition.channel, event) && definition.level == event.level && definition.opcode == event.opcode &&
        definition.task == event.task && definition.keywords == event.keywords)
      return &definition;
  }
  return first;
}

// The insert text of a value through its map; nullopt when no entry's text serves it.
std::optional<std::string> MappedText(const wevt::ValueMap& map, const evtx::Value& value, const TextFinder& texts) {
  const auto number = evtx::UnsignedOf(value);
  if (!number) return std::nullopt;
  if (!map.bitMap) {
    for (const wevt::MapEntry& entry : map.entries)
      if (entry.value == *number) return texts.Name(entry.messageId);
    return std::nullopt;
  }
  std::string joined;
  bool any = false;
  for (const wevt::MapEntry& entry : map.entries) {
    const bool holds = entry.value == 0 ? *number == 0 : (*number & entry.value) == entry.value;
    if (!holds) continue;
    const auto text = texts.Name(entry.messageId);
    if (!text) continue;
    if (any) joined += kBitMapSeparator;
    joined += *text;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// The inserts of an event's values, each made when the message first asks for it.
class InsertArguments final : public win32::MessageArguments {
 public:
  InsertArguments(const ManifestEvent& event, const wevt::Provider& provider, const wevt::Template* valueTemplate,
                  const TextFinder& texts)
      : event_(event), provider_(provider), template_(valueTemplate), texts_(texts), made_(event.values.size()) {}

  Fetch Get(unsigned index, std::string_view& text) override {
    if (index >= made_.size()) return Fetch::kBeyond;
    if (!made_[index]) made_[index] = Make(index);
    text = *made_[index];
    return Fetch::kAvailable;
  }

 private:
  std::string Make(std::size_t index) const {
    const evtx::Value& value = event_.values[index];
    const wevt::TemplateItem* item = template_ && index < template_->items.size() ? &template_->items[index] : nullptr;
    if (item && item->mapOffset != 0)
      if (const wevt::ValueMap* map = provider_.MapAt(item->mapOffset))
        if (auto text = MappedText(*map, value, texts_)) return std::move(*text);
    return InsertTextOfValue(value, item ? item->outType : 0);
  }

  const ManifestEvent& event_;
  const wevt::Provider& provider_;
  const wevt::Template* template_;
  const TextFinder& texts_;
  std::vector<std::optional<std::string>> made_;
};

// The "%%N" references of a rendered text with message N of the parameter modules put in; a
// reference whose message is not found stays as it is. Parameter texts are not scanned again.
std::string WithParameters(const std::string& text, const TextFinder& parameters) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t marker = text.find("%%"); marker != std::string::npos; marker = text.find("%%", at)) {
    out.append(text, at, marker - at);
    std::size_t end = marker + 2;
    std::uint64_t number = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && number <= 0xFFFFFFFFu)
      number = number * 10 + static_cast<unsigned>(text[end++] - '0');
    std::optional<std::string> found;
    if (end > marker + 2 && number <= 0xFFFFFFFFu) found = parameters.Name(static_cast<std::uint32_t>(number));
    if (found) {
      out += *found;
    } else {
      end = marker + 2;
      out += "%%";
    }
    at = end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::optional<ManifestMessage> RenderManifestMessage(const ManifestEvent& event) {
  try {
    const auto resolved = Resolve(event);
    if (!resolved) return std::nullopt;
    const wevt::Provider& provider = *resolved->provider;
    const wevt::EventDefinition* definition = FindDefinition(provider, event);
    if (!definition || definition->messageId == wevt::kNoMessage) return std::nullopt;
    const std::vector<LANGID> languages = PreferredMessageLanguages();
    const TextFinder texts(resolved->publisher->messageFiles, languages);
    auto found = texts.Find(definition->messageId);
    if (!found) return std::nullopt;

    const wevt::Template* valueTemplate =
        definition->templateOffset != 0 ? provider.TemplateAt(definition->templateOffset) : nullptr;
    InsertArguments arguments(event, provider, valueTemplate, texts);
    std::string expanded;
    if (win32::ExpandMessageText(found->text, arguments, false, 0, win32::kMaxAllocatedMessage, expanded) !=
        ERROR_SUCCESS)
      return std::nullopt;
    expanded = Trimmed(std::move(expanded));
    if (expanded.find("%%") != std::string::npos) {
      std::vector<std::string> parameterFiles = resolved->publisher->parameterFiles;
      if (parameterFiles.empty())
        parameterFiles = LogParameterFiles(ChannelNameOf(provider, *definition, event),
                                           event.providerName.empty() ? resolved->publisher->name : event.providerName);
      if (!parameterFiles.empty()) expanded = WithParameters(expanded, TextFinder(parameterFiles, languages));
    }

    ManifestMessage message;
    message.text = std::move(expanded);
    message.source.moduleFile = std::move(found->moduleFile);
    message.source.language = found->language;
    message.source.languageName = LanguageText(found->language);
    message.source.messageId = definition->messageId;
    return message;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

std::optional<ManifestEventNames> NamesOf(const ManifestEvent& event) {
  try {
    const auto resolved = Resolve(event);
    if (!resolved) return std::nullopt;
    const wevt::Provider& provider = *resolved->provider;
    const TextFinder texts(resolved->publisher->messageFiles, PreferredMessageLanguages());
    ManifestEventNames names;
    names.provider = texts.Name(provider.messageId);
    for (const wevt::Level& level : provider.levels)
      if (level.id == event.level) names.level = texts.Name(level.messageId);
    for (const wevt::Task& task : provider.tasks)
      if (task.id == event.task) names.task = texts.Name(task.messageId);
    // A task's own opcode first, then the provider's.
    const std::uint32_t taskOpcode = static_cast<std::uint32_t>(event.task) << 16 | event.opcode;
    const wevt::Opcode* opcode = nullptr;
    for (const wevt::Opcode& candidate : provider.opcodes)
      if (candidate.id == taskOpcode && event.task != 0) opcode = &candidate;
    if (!opcode)
      for (const wevt::Opcode& candidate : provider.opcodes)
        if (candidate.id == event.opcode) opcode = &candidate;
    if (opcode) names.opcode = texts.Name(opcode->messageId);
    for (const wevt::Channel& channel : provider.channels)
      if (IsEventChannel(provider, channel.id, event)) names.channel = texts.Name(channel.messageId);
    for (const wevt::Keyword& keyword : provider.keywords)
      if (keyword.mask != 0 && (event.keywords & keyword.mask) == keyword.mask)
        if (auto name = texts.Name(keyword.messageId)) names.keywords.push_back(std::move(*name));
    return names;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The names of the combinations of publisher, level, task, opcode, channel and keywords met
// so far, while the machine generation, the module cache and the languages stand: events
// repeat a few of them throughout a log.
struct NamesEntry {
  const win32::Machine* machine = nullptr;  // the machine they were read on
  std::uint64_t generation = 0;
  std::uint64_t moduleChanges = 0;
  std::vector<LANGID> languages;
  std::optional<ManifestEventNames> names;
};
std::mutex g_namesLock;
std::unordered_map<std::string, NamesEntry> g_names;
constexpr std::size_t kMaxNames = 4096;

std::string NamesKey(const ManifestEvent& event) {
  std::string key = event.providerGuid;
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "|%u|%u|%u|%u|%llx|", event.level, event.task, event.opcode, event.channel,
                static_cast<unsigned long long>(event.keywords));
  key += numbers;
  key += event.channelName;
  return key;
}

}  // namespace

std::optional<ManifestEventNames> ManifestEventNamesOf(const ManifestEvent& event) {
  try {
    const win32::Machine* machine = &win32::LocalMachine();
    const std::uint64_t generation = win32::MachineGeneration(*machine);
    const std::uint64_t moduleChanges = MessageModules().Changes();
    std::vector<LANGID> languages = PreferredMessageLanguages();
    const std::string key = NamesKey(event);
    {
      std::lock_guard guard(g_namesLock);
      const auto found = g_names.find(key);
      if (found != g_names.end() && found->second.machine == machine && found->second.generation == generation &&
          found->second.moduleChanges == moduleChanges && found->second.languages == languages)
        return found->second.names;
    }
    auto names = NamesOf(event);
    std::lock_guard guard(g_namesLock);
    if (g_names.size() >= kMaxNames) g_names.clear();
    g_names[key] = NamesEntry{machine, generation, moduleChanges, std::move(languages), names};
    return names;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace evtkit::messages
