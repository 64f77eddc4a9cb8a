#include "messages/event_message.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messages/log_key_table.h"
#include "messages/machine_messages.h"
#include "messages/message_module_cache.h"
#include "messages/source_plans.h"
#include "machine/machine.h"
#include "classlib/cexception.h"
#include "classlib/string_table.h"
#include "win32/kernel32/environment.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/system_message_table.h"
#include "messages/publisher_metadata.h"
#include "records/evt_struct.h"
#include "resources/string_ids.h"
#include "support/hash_mix.h"

namespace {
constexpr DWORD kMessageBufferSize = 1024;

// The insertion argument list of a record: one entry per insertion string, each referring to
// its string in place in the record copy (one entry when there are none). The strings are
// walked as far as a message asks for them, and each only once for all the messages of a
// rendering. The walk stays inside the record: a string that is not terminated there, and every
// entry after it, reads as empty.
class InsertionArguments final : public evtkit::win32::MessageArguments {
 public:
  explicit InsertionArguments(const EVENTLOGRECORD* record)
      : base_(reinterpret_cast<const char*>(record)),
        end_(record->Length >= 4 ? record->Length - 4 : 0),  // the closing Length follows the strings
        count_(record->NumStrings > 0 ? record->NumStrings : 1u),
        at_(record->StringOffset) {}

  Fetch Get(unsigned index, std::string_view& text) override {
    if (index < walked_) {
      text = kept_.texts[index];
      return Fetch::kAvailable;
    }
    if (index >= count_) return Fetch::kBeyond;
    if (index < kKept) {
      while (walked_ <= index) kept_.texts[walked_++] = Next(at_);
      text = kept_.texts[index];
      return Fetch::kAvailable;
    }
    // Beyond what an insert can name: walked afresh from the last kept string, never kept.
    while (walked_ < kKept) kept_.texts[walked_++] = Next(at_);
    std::uint32_t at = at_;
    std::string_view piece;
    for (unsigned k = kKept; k <= index; ++k) piece = Next(at);
    text = piece;
    return Fetch::kAvailable;
  }

  std::span<const std::string_view> Leading(unsigned count) override {
    const unsigned available = std::min(count, std::min(count_, kKept));
    while (walked_ < available) kept_.texts[walked_++] = Next(at_);
    return std::span<const std::string_view>(kept_.texts, available);
  }

 private:
  static constexpr unsigned kKept = evtkit::win32::kMaxArgumentIndex + 1;

  // The string at `at`, and `at` moved past it; empty from the first unterminated string on.
  std::string_view Next(std::uint32_t& at) const {
    if (at >= end_) return std::string_view(base_, 0);
    const void* terminator = std::memchr(base_ + at, 0, end_ - at);
    if (!terminator) {
      at = end_;
      return std::string_view(base_, 0);
    }
    const auto size = static_cast<std::size_t>(static_cast<const char*>(terminator) - (base_ + at));
    const std::string_view piece(base_ + at, size);
    at += static_cast<std::uint32_t>(size) + 1;
    return piece;
  }

  const char* base_;
  std::uint32_t end_;
  unsigned count_;
  std::uint32_t at_;
  unsigned walked_ = 0;
  // The first `walked_` are filled; left unset until then (a rendering makes these per message).
  union KeptTexts {
    KeptTexts() {}
    std::string_view texts[kKept];
  } kept_;
};


// Formats one message into `buffer` (kMessageBufferSize bytes, NUL-terminated on success):
// from the module that `module` names, or from the system message table when its path is
// empty. Returns the length of the text, 0 when there is no message.
DWORD RenderMessage(InsertionArguments& arguments, std::uint32_t messageId, ModuleRef& module,
                    MessageModuleCache& modules, char* buffer) {
  DWORD source = FORMAT_MESSAGE_FROM_SYSTEM;
  if (module.path.empty()) {
    // Only the machine's own table speaks for an event: the built-in texts that serve a machine
    // without one describe this platform layer's errors.
    if (!evtkit::win32::MachineHoldsSystemMessageTable()) return 0;
  } else {
    if (!module.module) module.module = LoadMessageModule(module.path.c_str(), modules);
    if (!module.module) return 0;
    source = FORMAT_MESSAGE_FROM_HMODULE;
  }
  try {
    return evtkit::win32::FormatMessageWithArguments(FORMAT_MESSAGE_ARGUMENT_ARRAY | source, module.module, messageId,
                                                     LANG_USER_DEFAULT, buffer, kMessageBufferSize, arguments);
  } catch (...) {
    return 0;  // a failure inside the formatter counts as no message
  }
}

// A message number as "%d" scans its digits: a signed 32-bit decimal number, from a value held
// at the largest long long as strtoll holds it.
std::uint32_t ScannedNumber(std::string_view digits) {
  long long value = 0;
  for (char digit : digits) {
    const int d = digit - '0';
    if (value > (LLONG_MAX - d) / 10) {
      value = LLONG_MAX;
      break;
    }
    value = value * 10 + d;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// The "%%<number>" references of a rendered text with their parameter messages put in, into
// `output`; false (and `output` untouched) when the text holds no "%%".
bool SubstituteInto(InsertionArguments& arguments, std::string_view rest, ModuleRef& parameterModule,
                    MessageModuleCache& modules, std::string& output) {
  // Most texts hold no "%" at all once their inserts are expanded.
  if (rest.empty() || !std::memchr(rest.data(), '%', rest.size())) return false;
  std::size_t marker = rest.find("%%");
  if (marker == std::string_view::npos) return false;
  output.clear();
  char parameter[kMessageBufferSize];
  for (; marker != std::string_view::npos; marker = rest.find("%%")) {
    output.append(rest.substr(0, marker));
    rest.remove_prefix(marker + 2);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) {
      output.append("%%");
      continue;
    }
    const DWORD length =
        RenderMessage(arguments, ScannedNumber(rest.substr(0, digits)), parameterModule, modules, parameter);
    if (length != 0) {
      output.append(parameter, length);
      rest.remove_prefix(digits);
    } else {
      output.append("%%");
    }
  }
  output.append(rest);
  return true;
}

// The fallback text, looked up when it is needed: hosts may add string tables at any time.
const char* CannotTranslateText() {
  const char* text = evtkit::classlib::FindStringResource(IDS_CANNOT_TRANSLATE);
  return text ? text : "";
}

// The plan made again from the values that the queries returned.
void MakePlan(SourcePlan& plan, std::string_view messageFiles, bool found, std::string_view parameterFile,
              bool parameters, std::uint64_t generation, std::uint64_t moduleChanges) {
  plan.Clear();
  if (found) {
    // The modules in order; an empty piece asks the system message table, and a trailing ";"
    // adds no piece.
    std::string_view rest = messageFiles;
    for (;;) {
      const std::string_view current(rest.data(), std::min(rest.size(), rest.find(';')));
      plan.pieces.push_back(ModuleRef{std::string(current), nullptr});
      if (rest.size() > current.size())
        rest.remove_prefix(current.size() + 1);
      else
        rest = std::string_view();
      if (rest.empty()) break;
    }
  }
  if (parameters) plan.parameters.path.assign(parameterFile);
  plan.publisherSource = evtkit::messages::IsPublisherName(plan.source.view());
  plan.generation = generation;
  plan.moduleChanges = moduleChanges;
}

// Texts that each rendering fills, kept per thread so that their storage serves the next record.
// A thread holds them on the heap, made at its first rendering and freed when it ends: they are
// far larger than the pointer that its thread-local storage then holds.
struct RenderingScratch {
  bool inUse = false;
  CString messageFiles, parameterFile;
  std::string substituted;
};
}  // namespace

int FormatEventMessage(const EVENTLOGRECORD* record, std::uint32_t messageId, CString& text, CString modulePath) {
  // A path whose text ends at once names no module that can load.
  if (!modulePath.IsEmpty() && modulePath.GetString()[0] == '\0') return 0;
  InsertionArguments arguments(record);
  char buffer[kMessageBufferSize];
  ModuleRef module{modulePath.GetString(), nullptr};
  const DWORD written = RenderMessage(arguments, messageId, module, MessageModules(), buffer);
  if (written == 0) return 0;
  text = CString(buffer, static_cast<int>(written));
  return 1;
}

CString SubstituteParameters(const EVENTLOGRECORD* record, const CString& rendered, const CString& parameterModule) {
  InsertionArguments arguments(record);
  std::string output;
  ModuleRef module{parameterModule.GetString(), nullptr};
  if (!SubstituteInto(arguments, rendered.view(), module, MessageModules(), output)) return rendered;
  return CString(std::string_view(output));
}

const char* CEvtStruct::GetTranslation() {
  if (m_pTranslation) return m_pTranslation->GetString();
  if (!GetEvent()) {
    // Nothing to render: a record that was never given its copy.
    SetTranslation(CannotTranslateText());
    return m_pTranslation->GetString();
  }
  SetTranslation(RenderLegacyMessage(*this, SystemTableUse::kUnlessPublisher, nullptr));
  return m_pTranslation->GetString();
}

CString RenderLegacyMessage(const CEvtStruct& record, SystemTableUse use, LegacyMessageOrigin* origin) {
  const EVENTLOGRECORD* fixed = record.GetEvent();
  if (origin) *origin = LegacyMessageOrigin{};
  if (!fixed) return CString(CannotTranslateText());
  thread_local std::unique_ptr<RenderingScratch> threadScratch;
  if (!threadScratch) threadScratch = std::make_unique<RenderingScratch>();
  std::unique_ptr<RenderingScratch> ownScratch;  // for a rendering inside another one on this thread
  RenderingScratch& scratch = threadScratch->inUse ? *(ownScratch = std::make_unique<RenderingScratch>()) : *threadScratch;
  scratch.inUse = true;
  struct Release {
    RenderingScratch& scratch;
    ~Release() { scratch.inUse = false; }
  } release{scratch};

  // The value names once for the process: each rendering asks for them in every log it tries.
  static const CString kEventMessageFile("EventMessageFile");
  static const CString kParameterMessageFile("ParameterMessageFile");
  std::unique_ptr<SourcePlan> ownPlan;
  // The local machine's tables, its log key table filled (the record may have been made while
  // another machine was the local one).
  MachineMessages& tables = LocalMachineMessages();
  FillLogKeys(tables);
  SourcePlans& plans = tables.Plans();
  SourcePlan& plan = plans.Take(record.GetSourceName(), ownPlan);
  struct GivePlan {
    SourcePlan& plan;
    bool own;
    ~GivePlan() {
      if (!own) SourcePlans::Give(plan);
    }
  } givePlan{plan, ownPlan != nullptr};
  // Read before the queries: a change while they run leaves the plan stale, never wrong.
  const std::uint64_t generation = evtkit::win32::MachineGeneration(tables.machine);
  bool found = false, parameters = false;
  LogKeyTable& logs = tables.logKeys;
  for (int i = 0; i < logs.GetSize() && !found; ++i) {
    found = logs.GetAt(i)->QueryValue(kEventMessageFile, scratch.messageFiles, plan.source) != 0;
    parameters = logs.GetAt(i)->QueryValue(kParameterMessageFile, scratch.parameterFile, plan.source) != 0;
  }
  const std::uint64_t moduleChanges = tables.modules.Changes();
  if (plan.generation != generation || plan.moduleChanges != moduleChanges)
    MakePlan(plan, scratch.messageFiles.view(), found, scratch.parameterFile.view(), parameters, generation,
             moduleChanges);
  const bool systemTable =
      use == SystemTableUse::kAlways || (use == SystemTableUse::kUnlessPublisher && !plan.publisherSource);

  InsertionArguments arguments(fixed);
  const std::uint32_t eventId = fixed->EventID;
  char buffer[kMessageBufferSize];
  DWORD length = 0;
  if (found) {
    for (ModuleRef& piece : plan.pieces) {
      if (piece.path.empty() && !systemTable) continue;
      if ((length = RenderMessage(arguments, eventId, piece, tables.modules, buffer)) != 0) {
        if (origin) {
          origin->step = piece.path.empty() ? LegacyMessageOrigin::Step::kSystemTable : LegacyMessageOrigin::Step::kModule;
          origin->modulePath = piece.path;
          origin->module = piece.module;
        }
        break;
      }
    }
  } else if (systemTable && evtkit::win32::LocalMachine().HasFiles()) {
    // A source that no log names is looked up in the system table; with no machine at all
    // (a lone log file) nothing speaks for the event, and evtkit's own texts of its error
    // codes would pass for its message.
    ModuleRef systemTable;
    length = RenderMessage(arguments, eventId, systemTable, tables.modules, buffer);
    if (length != 0 && origin) origin->step = LegacyMessageOrigin::Step::kSystemTable;
  }
  std::string_view result = length != 0 ? std::string_view(buffer, length) : std::string_view(CannotTranslateText());
  if (parameters && SubstituteInto(arguments, result, plan.parameters, tables.modules, scratch.substituted))
    result = scratch.substituted;
  // The text up to its first NUL, as the record keeps its texts.
  result = std::string_view(result.data(), std::min(result.size(), std::strlen(result.data())));
  return CString(result);
}
