#include "messages/event_message.h"

#include <algorithm>
#include <climits>
#include <new>
#include <memory>
#include <optional>
#include <span>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "messages/log_key_table.h"
#include "messages/message_module_cache.h"
#include "classlib/cexception.h"
#include "classlib/string_table.h"
#include "win32/kernel32/environment.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "records/evt_struct.h"
#include "resources/string_ids.h"

namespace {
constexpr DWORD kMessageBufferSize = 1024;
constexpr DWORD kExpandedPathSize = 1024;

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

// The modules that this thread found in the message module cache lately, by path text, good
// while the cache has not changed since: two places for each path, by its length and its last
// eight bytes, so that a lookup compares at most two texts.
struct RecentModules {
  static constexpr std::size_t kSize = 32;
  struct Entry {
    std::string path;
    HMODULE module = nullptr;
  };
  Entry entries[kSize];
  std::uint64_t cacheChanges = 0;

  static std::uint64_t Mixed(std::string_view path) {
    std::uint64_t tail = 0;
    if (path.size() >= 8)
      std::memcpy(&tail, path.data() + path.size() - 8, 8);
    else if (!path.empty())
      std::memcpy(&tail, path.data(), path.size());
    return (tail ^ path.size()) * 0x9E3779B97F4A7C15ull;
  }
  static_assert(kSize == 32, "a place takes five bits");
  static std::size_t First(std::uint64_t mixed) { return static_cast<std::size_t>(mixed >> 59); }
  static std::size_t Second(std::uint64_t mixed) { return static_cast<std::size_t>(mixed >> 54) % kSize; }

  HMODULE Find(std::string_view path, std::uint64_t changes) {
    if (changes != cacheChanges) {
      for (Entry& entry : entries) entry.module = nullptr;
      cacheChanges = changes;
      return nullptr;
    }
    const std::uint64_t mixed = Mixed(path);
    for (const std::size_t place : {First(mixed), Second(mixed)}) {
      const Entry& entry = entries[place];
      if (entry.module && entry.path == path) return entry.module;
    }
    return nullptr;
  }
  void Remember(std::string_view path, HMODULE module, std::uint64_t changes) {
    if (changes != cacheChanges) Find(path, changes);  // starts afresh
    const std::uint64_t mixed = Mixed(path);
    // The first place unless it is taken and the second is free.
    Entry& first = entries[First(mixed)];
    Entry& entry = first.module && !entries[Second(mixed)].module ? entries[Second(mixed)] : first;
    entry.path.assign(path);
    entry.module = module;
  }
};

// The source names that this thread rendered lately, each kept in a text that the registry
// queries take as it stands: the next record of a source copies nothing. Two places for each
// name, as for the modules.
struct RecentSources {
  static constexpr std::size_t kSize = RecentModules::kSize;  // placed as the modules are
  CString names[kSize];

  const CString& Find(const char* name) {
    const std::string_view wanted(name);
    const std::uint64_t mixed = RecentModules::Mixed(wanted);
    const std::size_t first = RecentModules::First(mixed), second = RecentModules::Second(mixed);
    for (const std::size_t place : {first, second})
      if (names[place].view() == wanted) return names[place];
    // The first place unless it is taken and the second is free.
    CString& entry = !names[first].IsEmpty() && names[second].IsEmpty() ? names[second] : names[first];
    entry = name;
    return entry;
  }
};

// The module that a path names, from the cache or loaded now as a data-only module: its
// resources are read, its code never runs.
HMODULE MessageModule(const char* path, std::size_t length) {
  thread_local RecentModules recent;
  const std::string_view key(path, length);
  MessageModuleCache& cache = MessageModules();
  if (HMODULE module = recent.Find(key, cache.Changes())) return module;
  HMODULE module = nullptr;
  if (!cache.Lookup(path, module)) {
    char expanded[kExpandedPathSize];
    DWORD needed = ExpandEnvironmentStringsA(path, expanded, kExpandedPathSize);
    if (needed == 0 || needed > kExpandedPathSize) return nullptr;  // the expansion does not fit
    module = LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return nullptr;
    cache.SetAt(path, module);
  }
  recent.Remember(key, module, cache.Changes());
  return module;
}

// Formats one message into `buffer` (kMessageBufferSize bytes, NUL-terminated on success):
// from the module that `modulePath` names, or from the system message table when it is empty.
// Returns the length of the text, 0 when there is no message.
// `modulePath` is NUL-terminated; `pathLength` is its length when the caller knows it.
DWORD RenderMessage(InsertionArguments& arguments, std::uint32_t messageId, const char* modulePath, char* buffer,
                    std::size_t pathLength = std::string_view::npos) {
  DWORD source = FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (*modulePath) {
    module = MessageModule(modulePath, pathLength != std::string_view::npos ? pathLength : std::strlen(modulePath));
    if (!module) return 0;
    source = FORMAT_MESSAGE_FROM_HMODULE;
  }
  try {
    return evtkit::win32::FormatMessageWithArguments(FORMAT_MESSAGE_ARGUMENT_ARRAY | source, module, messageId,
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
bool SubstituteInto(InsertionArguments& arguments, std::string_view rest, const char* parameterModule,
                    std::string& output) {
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
    const DWORD length = RenderMessage(arguments, ScannedNumber(rest.substr(0, digits)), parameterModule, parameter);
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

// Texts that each rendering fills, kept per thread so that their storage serves the next record.
// A thread holds them on the heap, made at its first rendering and freed when it ends: they are
// far larger than the pointer that its thread-local storage then holds.
struct RenderingScratch {
  bool inUse = false;
  RecentSources sources;
  CString messageFiles, parameterFile;
  std::string piece, substituted;
};
}  // namespace

int FormatEventMessage(const EVENTLOGRECORD* record, std::uint32_t messageId, CString& text, CString modulePath) {
  // A path whose text ends at once names no module that can load.
  if (!modulePath.IsEmpty() && modulePath.GetString()[0] == '\0') return 0;
  InsertionArguments arguments(record);
  char buffer[kMessageBufferSize];
  const DWORD written = RenderMessage(arguments, messageId, modulePath.GetString(), buffer);
  if (written == 0) return 0;
  text = CString(buffer, static_cast<int>(written));
  return 1;
}

CString SubstituteParameters(const EVENTLOGRECORD* record, const CString& rendered, const CString& parameterModule) {
  InsertionArguments arguments(record);
  std::string output;
  if (!SubstituteInto(arguments, rendered.view(), parameterModule.GetString(), output)) return rendered;
  return CString(std::string_view(output));
}

const char* CEvtStruct::GetTranslation() {
  if (m_pTranslation) return m_pTranslation->GetString();
  const EVENTLOGRECORD* record = GetEvent();
  if (!record) {
    // Nothing to render: a record that was never given its copy.
    SetTranslation(CannotTranslateText());
    return m_pTranslation->GetString();
  }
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
  const CString& source = scratch.sources.Find(GetSourceName());
  bool found = false, parameters = false;
  LogKeyTable& logs = LogKeys();
  for (int i = 0; i < logs.GetSize() && !found; ++i) {
    found = logs.GetAt(i)->QueryValue(kEventMessageFile, scratch.messageFiles, source) != 0;
    parameters = logs.GetAt(i)->QueryValue(kParameterMessageFile, scratch.parameterFile, source) != 0;
  }

  InsertionArguments arguments(record);
  const std::uint32_t eventId = record->EventID;
  char buffer[kMessageBufferSize];
  DWORD length = 0;
  if (found) {
    // The modules in order, up to the first that holds the message; an empty piece asks the
    // system message table, and a trailing ";" adds no piece.
    const std::string_view files = scratch.messageFiles.view();
    std::string_view rest = files;
    for (;;) {
      const std::string_view current(rest.data(), std::min(rest.size(), rest.find(';')));
      const char* path = current.data();
      if (current.data() + current.size() != files.data() + files.size()) {
        scratch.piece.assign(current);
        path = scratch.piece.c_str();
      }
      length = current.empty() ? RenderMessage(arguments, eventId, "", buffer) : RenderMessage(arguments, eventId, path, buffer, current.size());
      if (rest.size() > current.size())
        rest.remove_prefix(current.size() + 1);
      else
        rest = std::string_view();
      if (length != 0 || rest.empty()) break;
    }
  } else {
    length = RenderMessage(arguments, eventId, "", buffer);
  }
  std::string_view result = length != 0 ? std::string_view(buffer, length) : std::string_view(CannotTranslateText());
  if (parameters && SubstituteInto(arguments, result, scratch.parameterFile.GetString(), scratch.substituted))
    result = scratch.substituted;
  // The text up to its first NUL, as the record keeps its texts.
  result = std::string_view(result.data(), std::min(result.size(), std::strlen(result.data())));
  try {
    m_pTranslation = new CString(result);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  return m_pTranslation->GetString();
}
