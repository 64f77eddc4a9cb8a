#include "rules/trans.h"

#include <algorithm>
#include <vector>

#include "win32/kernel32/file_search.h"
#include "win32/kernel32/last_error.h"
#include "win32/user32/message_box.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/module_file_name.h"
#include "records/evt_struct.h"
#include "resources/string_ids.h"
#include "results/evt_info.h"

using evtkit::rules::EnumerateFunctionsProc;
using evtkit::rules::TranslationFunction;

namespace {

CString LoadText(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

// The box that tells of a listed function that its module does not export: the system's text
// for the error code, the caption "GetLastError", and which file and function it was.
void ShowMissingExport(DWORD error, const CString& fileName, const CString& functionName) {
  char* systemText = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error,
                                LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&systemText), 0, nullptr);
  CString text;
  if (length > 0 && systemText)
    text = CString(systemText, static_cast<int>(length));
  else
    text.Format("Error %u.\r\n", static_cast<unsigned>(error));
  if (systemText) LocalFree(systemText);
  text += "\r\n" + fileName + " lists the function " + functionName + ", which it does not export.";
  MessageBoxA(nullptr, text, "GetLastError", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

CTrans::CTrans() : m_Functions(10), m_pDefaultFunction(nullptr) { LoadRuleModules(); }

CTrans::CTrans(const CTrans&) : m_Functions(10), m_pDefaultFunction(nullptr) {}

CTrans::~CTrans() = default;

CTrans& CTrans::operator=(const CTrans&) { return *this; }

std::int32_t CTrans::operator==(const CTrans&) const { return 0; }

std::int32_t CTrans::operator!=(const CTrans&) const { return 1; }

CString CTrans::GetProgramDirectory() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return CString();
    if (length < path.size()) {
      CString full(path.data(), static_cast<int>(length));
      int slash = full.ReverseFind('\\');
      return slash < 0 ? full : full.Left(slash);
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

bool CTrans::TakeFunctionsOf(HMODULE module, const CString& fileName, ModuleRole role, CStringList& names) {
  auto enumerate = reinterpret_cast<EnumerateFunctionsProc>(GetProcAddress(module, LoadText(IDS_ENUMERATE_FUNCTIONS)));
  if (!enumerate) return false;  // not a rule module: it contributes nothing
  enumerate(&names);
  const CString defaultName = LoadText(IDS_DEFAULT_FUNCTION);
  while (!names.IsEmpty()) {
    CString name = names.RemoveHead();
    FARPROC address = GetProcAddress(module, name);
    if (!address && role == ModuleRole::kLaterMatch) {
      ShowMissingExport(GetLastError(), fileName, name);
      continue;
    }
    // A null entry (listed, not exported) is kept, so that it replaces what an earlier module
    // stored under the name; it is never called.
    if (role == ModuleRole::kGeneric && !m_pDefaultFunction && name == defaultName)
      m_pDefaultFunction = reinterpret_cast<TranslationFunction>(address);
    m_Functions.SetAt(name, reinterpret_cast<void*>(address));
  }
  return true;
}

void CTrans::LoadRuleModules() {
  CStringList names(10);
  const CString genericName = LoadText(IDS_GENERIC_RULE_MODULE);
  HMODULE generic = LoadLibraryA(genericName);
  if (!generic) return;  // no generic module: no rule module at all
  TakeFunctionsOf(generic, genericName, ModuleRole::kGeneric, names);

  const CString directory = GetProgramDirectory();
  if (directory.IsEmpty()) return;  // no program path: no folder to search
  const CString pattern = directory + "\\" + LoadText(IDS_RULE_MODULE_PATTERN);
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // The generic module also matches the pattern; it has been taken already. Folders are no
  // modules.
  std::vector<CString> matches;
  do {
    CString match(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && match.CompareNoCase(genericName) != 0)
      matches.push_back(match);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // A fixed order, whatever the file system's: which of two same-named functions wins is the
  // later file name, compared without regard to case (ties broken exactly).
  std::sort(matches.begin(), matches.end(), [](const CString& a, const CString& b) {
    int folded = a.CompareNoCase(b);
    return folded != 0 ? folded < 0 : a.Compare(b) < 0;
  });

  for (std::size_t i = 0; i < matches.size(); ++i) {
    const bool first = i == 0;
    HMODULE module = LoadLibraryA(matches[i]);
    if (!module) {
      if (first) break;  // the first match failing ends the search
      continue;
    }
    TakeFunctionsOf(module, matches[i], first ? ModuleRole::kFirstMatch : ModuleRole::kLaterMatch, names);
  }
}

TranslationFunction CTrans::GetAddressFromMap(CString name) {
  void* address = nullptr;
  if (m_Functions.Lookup(name, address)) return reinterpret_cast<TranslationFunction>(address);
  const CString fallback = LoadText(IDS_FALLBACK_FUNCTION);
  if (m_Functions.Lookup(fallback, address)) return reinterpret_cast<TranslationFunction>(address);
  throw CString("GetAddressFromMap: Could not locate function " + name + " or " + fallback + "!");
}

TranslationFunction CTrans::ChooseFunction(const CString& name) {
  if (name == "") {
    if (!m_pDefaultFunction)
      throw CString("Translate: Could not locate the default function " + LoadText(IDS_DEFAULT_FUNCTION) + " of " +
                    LoadText(IDS_GENERIC_RULE_MODULE) + "!");
    return m_pDefaultFunction;
  }
  TranslationFunction function = GetAddressFromMap(name);
  if (!function) {
    void* ignored = nullptr;
    CString listed = m_Functions.Lookup(name, ignored) ? name : LoadText(IDS_FALLBACK_FUNCTION);
    throw CString("Translate: Function " + listed + " is listed by a rule module that does not export it!");
  }
  return function;
}

std::int32_t CTrans::Call(const CString& name, CEvtStruct* record, std::uint32_t length, CEvtInfo& info) {
  TranslationFunction function = ChooseFunction(name);
  function(record, &m_Functions, length, &info, 0, 0);
  return 1;
}

std::int32_t CTrans::Translate(CEvtStruct* record, CEvtInfo& info, CString name) {
  return Call(name, record, record ? record->GetEventLength() : 0, info);
}

std::int32_t CTrans::TestTranslate(CEvtInfo& info, CString name) {
  return Call(name, nullptr, evtkit::rules::kNoRecordLength, info);
}
