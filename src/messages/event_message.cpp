#include "messages/event_message.h"

#include <string_view>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/log_key_table.h"
#include "messages/message_module_cache.h"
#include "platform/win32/environment.h"
#include "platform/win32/message_formatter.h"
#include "platform/win32/modules.h"
#include "records/evt_struct.h"
#include "resources/string_ids.h"

namespace {
constexpr DWORD kMessageBufferSize = 1024;
constexpr DWORD kExpandedPathSize = 1024;

// The insertion argument list: one entry per insertion string, each referring to its string
// in place in the record copy (one entry when there are none). The walk stays inside the
// record: a string that is not terminated there, and every entry after it, reads as empty.
std::vector<std::string_view> InsertionArguments(const EVENTLOGRECORD* record) {
  const auto* base = reinterpret_cast<const char*>(record);
  const std::uint32_t length = record->Length;
  const std::uint32_t end = length >= 4 ? length - 4 : 0;  // the closing Length follows the strings
  std::size_t count = record->NumStrings > 0 ? record->NumStrings : 1;
  std::vector<std::string_view> arguments(count);
  std::uint32_t at = record->StringOffset;
  for (std::size_t k = 0; k < count && at < end; ++k) {
    const void* terminator = std::memchr(base + at, 0, end - at);
    if (!terminator) break;
    std::size_t size = static_cast<std::size_t>(static_cast<const char*>(terminator) - (base + at));
    arguments[k] = std::string_view(base + at, size);
    at += static_cast<std::uint32_t>(size) + 1;
  }
  return arguments;
}

// The module that a path names, from the cache or loaded now as a data-only module: its
// resources are read, its code never runs.
HMODULE MessageModule(const CString& path) {
  HMODULE module = nullptr;
  if (MessageModules().Lookup(path, module)) return module;
  char expanded[kExpandedPathSize];
  DWORD needed = ExpandEnvironmentStringsA(path.GetString(), expanded, kExpandedPathSize);
  if (needed == 0 || needed > kExpandedPathSize) return nullptr;  // the expansion does not fit
  module = LoadLibraryExA(expanded, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module) MessageModules().SetAt(path, module);
  return module;
}
}  // namespace

int FormatEventMessage(const EVENTLOGRECORD* record, std::uint32_t messageId, CString& text, CString modulePath) {
  DWORD source = FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (!modulePath.IsEmpty()) {
    module = MessageModule(modulePath);
    if (!module) return 0;
    source = FORMAT_MESSAGE_FROM_HMODULE;
  }
  std::vector<std::string_view> arguments = InsertionArguments(record);
  char buffer[kMessageBufferSize];
  DWORD written = 0;
  try {
    written = evtkit::win32::FormatMessageWithStrings(FORMAT_MESSAGE_ARGUMENT_ARRAY | source, module, messageId,
                                                      LANG_USER_DEFAULT, buffer, kMessageBufferSize, arguments);
  } catch (...) {
    written = 0;  // a failure inside the formatter counts as no message
  }
  if (written == 0) return 0;
  text = CString(buffer, static_cast<int>(written));
  return 1;
}

CString SubstituteParameters(const EVENTLOGRECORD* record, const CString& rendered, const CString& parameterModule) {
  CString output;
  CString rest = rendered;
  for (;;) {
    int marker = rest.Find("%%");
    if (marker < 0) break;
    output += rest.Left(marker);
    rest = rest.Mid(marker + 2);
    CString digits = rest.SpanIncluding("0123456789");
    if (digits.IsEmpty()) {
      output += "%%";
      continue;
    }
    // As "%d" scans it: a signed 32-bit decimal number.
    long long scanned = std::strtoll(digits.GetString(), nullptr, 10);
    auto number = static_cast<std::uint32_t>(static_cast<std::int32_t>(scanned));
    CString parameter;
    if (FormatEventMessage(record, number, parameter, parameterModule)) {
      output += parameter;
      rest = rest.Mid(digits.GetLength());
    } else {
      output += "%%";
    }
  }
  return output + rest;
}

const char* CEvtStruct::GetTranslation() {
  if (m_pTranslation) return m_pTranslation->GetString();
  CString result;
  result.LoadString(IDS_CANNOT_TRANSLATE);
  const EVENTLOGRECORD* record = GetEvent();
  if (!record) {
    // Nothing to render: a record that was never given its copy.
    SetTranslation(result.GetString());
    return m_pTranslation->GetString();
  }
  // The value names once for the process: each rendering asks for them in every log it tries.
  static const CString kEventMessageFile("EventMessageFile");
  static const CString kParameterMessageFile("ParameterMessageFile");
  CString source = GetSourceName();
  CString messageFiles, parameterFile;
  bool found = false, parameters = false;
  LogKeyTable& logs = LogKeys();
  for (int i = 0; i < logs.GetSize() && !found; ++i) {
    found = logs.GetAt(i)->QueryValue(kEventMessageFile, messageFiles, source) != 0;
    parameters = logs.GetAt(i)->QueryValue(kParameterMessageFile, parameterFile, source) != 0;
  }
  const std::uint32_t eventId = record->EventID;
  CString formatted;
  if (found) {
    CString rest = messageFiles;
    for (;;) {
      CString current = rest.SpanExcluding(";");
      bool done = FormatEventMessage(record, eventId, formatted, current) != 0;
      if (done) result = formatted;
      if (rest.GetLength() > current.GetLength())
        rest = rest.Mid(current.GetLength() + 1);
      else
        rest.Empty();
      if (done || rest.IsEmpty()) break;
    }
  } else if (FormatEventMessage(record, eventId, formatted, CString())) {
    result = formatted;
  }
  if (parameters) result = SubstituteParameters(record, result, parameterFile);
  SetTranslation(result.GetString());
  return m_pTranslation->GetString();
}
