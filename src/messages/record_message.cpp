#include "messages/record_message.h"

#include <map>
#include <utility>

#include "formats/log_file.h"
#include "machine/machine.h"
#include "messages/event_message.h"
#include "messages/manifest_event.h"
#include "messages/manifest_message.h"
#include "messages/message_languages.h"
#include "messages/message_module_cache.h"
#include "messages/publisher_metadata.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "win32/kernel32/message_language.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/system_message_table.h"

namespace evtkit::messages {
namespace {

// The language whose table served a legacy lookup in the user's default language: that
// language's own, else the neutral table that stands in for it.
std::string LegacyLanguage(HMODULE module, std::uint32_t messageId, const win32::MessageTextContext& context) {
  std::string text;
  if (module && win32::FindModuleMessageInLanguage(module, messageId, context.userDefaultLanguage, context, text) !=
                    ERROR_SUCCESS &&
      win32::FindModuleMessageInLanguage(module, messageId, LANG_NEUTRAL, context, text) == ERROR_SUCCESS)
    return LanguageText(LANG_NEUTRAL);
  return LanguageText(context.userDefaultLanguage);
}

// The legacy sources found last on this thread, by module path and message number, while the
// machine, its generation and its message module cache stand: a log's records come from few
// sources and messages, and a host that shows where each text came from asks for every record.
struct KnownLegacySources {
  const win32::Machine* machine = nullptr;
  std::uint64_t generation = 0;
  std::uint64_t moduleChanges = 0;
  std::size_t count = 0;
  // By module path, then message number: the module file and the language.
  std::map<std::string, std::map<std::uint32_t, std::pair<std::string, std::string>>, std::less<>> byModule;
};

// The module file and language of a legacy text that a module of `modulePath` gave.
const std::pair<std::string, std::string>& LegacyModuleSource(const LegacyMessageOrigin& origin,
                                                              std::uint32_t messageId) {
  thread_local KnownLegacySources known;
  const win32::Machine* machine = &win32::LocalMachine();
  const std::uint64_t generation = win32::MachineGeneration(*machine);
  const std::uint64_t moduleChanges = MessageModules().Changes();
  if (known.machine != machine || known.generation != generation || known.moduleChanges != moduleChanges ||
      known.count >= 4096) {
    known.byModule.clear();
    known.count = 0;
    known.machine = machine;
    known.generation = generation;
    known.moduleChanges = moduleChanges;
  }
  auto module = known.byModule.find(std::string_view(origin.modulePath));
  if (module == known.byModule.end()) module = known.byModule.emplace(origin.modulePath, decltype(module->second)()).first;
  if (const auto found = module->second.find(messageId); found != module->second.end()) return found->second;
  const win32::MessageTextContext context = win32::CurrentMessageTextContext();
  ++known.count;
  return module->second
      .emplace(messageId, std::make_pair(machine->ExpandEnvironment(win32::Utf8FromAnsi(origin.modulePath)),
                                         LegacyLanguage(origin.module, messageId, context)))
      .first->second;
}

RecordMessageSource SourceOfLegacy(const CEvtStruct& record, const LegacyMessageOrigin& origin) {
  RecordMessageSource source;
  const std::uint32_t messageId = record.GetEventId();
  switch (origin.step) {
    case LegacyMessageOrigin::Step::kModule: {
      source.road = MessageRoad::kLegacy;
      const auto& [moduleFile, language] = LegacyModuleSource(origin, messageId);
      source.moduleFile = moduleFile;
      source.language = language;
      source.messageNumber = messageId;
      break;
    }
    case LegacyMessageOrigin::Step::kSystemTable: {
      const win32::MessageTextContext context = win32::CurrentMessageTextContext();
      source.road = MessageRoad::kSystem;
      const auto module = win32::SystemModuleOfMessage(messageId, context);
      if (module) source.moduleFile = module->windowsPath;
      source.language = LegacyLanguage(module ? module->module : nullptr, messageId, context);
      source.messageNumber = messageId;
      break;
    }
    case LegacyMessageOrigin::Step::kFallback:
      source.road = MessageRoad::kFallback;
      break;
  }
  return source;
}

bool RenderLegacy(CEvtStruct& record, SystemTableUse use, RecordMessageSource* source) {
  LegacyMessageOrigin origin;
  record.SetTranslation(RenderLegacyMessage(record, use, source ? &origin : nullptr));
  if (source) *source = SourceOfLegacy(record, origin);
  return true;
}

}  // namespace

const char* MessageRoadName(MessageRoad road) {
  switch (road) {
    case MessageRoad::kManifest: return "manifest";
    case MessageRoad::kLegacy: return "legacy";
    case MessageRoad::kSystem: return "system";
    case MessageRoad::kFallback: break;
  }
  return "fallback";
}

namespace {

bool RenderWithEvent(HANDLE log, CEvtStruct& record, RecordMessageSource* source,
                     const win32::LogRecordEvent* knownEvent) {
  if (record.HasTranslation() || !record.GetEvent()) return false;
  // The cheap test first: most classic sources bear no publisher's name, and their event is
  // never read.
  if (!log || !IsPublisherName(record.GetSourceName())) return RenderLegacy(record, SystemTableUse::kUnlessPublisher, source);
  win32::LogRecordEvent event;
  if (knownEvent) {
    event = *knownEvent;
    // An event that could not be read again is no classic event.
    if (!event.document) return RenderLegacy(record, SystemTableUse::kUnlessPublisher, source);
  } else if (!win32::GetEventLogRecordEvent(log, record.GetRecordNumber(), &event) || !event.document) {
    // An .evt log's record is a classic event whatever its source's name.
    const bool classic = GetLastError() == ERROR_NOT_SUPPORTED;
    return RenderLegacy(record, classic ? SystemTableUse::kAlways : SystemTableUse::kUnlessPublisher, source);
  }
  std::optional<ManifestEvent> manifestEvent;
  try {
    manifestEvent = ManifestEventOfDocument(*event.document);
  } catch (const std::exception&) {
    manifestEvent.reset();  // a document the road cannot take apart gives nothing
  }
  // A provider without a GUID, or one no publisher of the machine registers, is a classic one.
  if (!manifestEvent || !FindPublisher(manifestEvent->providerGuid))
    return RenderLegacy(record, SystemTableUse::kAlways, source);
  if (auto message = RenderManifestMessage(*manifestEvent)) {
    if (source) {
      source->road = MessageRoad::kManifest;
      source->moduleFile = std::move(message->source.moduleFile);
      source->language = std::move(message->source.languageName);
      source->messageNumber = message->source.messageId;
    }
    // The record keeps its texts in the machine's ANSI code page, as every other road's.
    record.SetTranslation(CString(std::string_view(win32::AnsiFromUtf8(message->text))));
    return true;
  }
  return RenderLegacy(record, SystemTableUse::kNever, source);
}

}  // namespace

bool RenderRecordMessage(HANDLE log, CEvtStruct& record, RecordMessageSource* source) {
  return RenderWithEvent(log, record, source, nullptr);
}

bool RenderRecordMessage(HANDLE log, CEvtStruct& record, RecordMessageSource* source,
                         const win32::LogRecordEvent& knownEvent) {
  return RenderWithEvent(log, record, source, &knownEvent);
}

}  // namespace evtkit::messages
