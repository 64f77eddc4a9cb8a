#pragma once
// CTrans: the translator. At construction it loads the rule modules (the generic module
// "RULGENERIC.DLL", then every other "RUL*.DLL" of the program's directory) and keeps one table
// of their translation functions by name; Translate calls the function that a name selects
// (empty: the default function "TranslateHeader"; a name no module lists: "TranslateHexDump")
// with a record and a result to fill. The contract a rule module meets: rules/rule_module.h.
//
// Failures of a lookup are thrown as a CString whose text names the function.
#include <cstdint>

#include "classlib/containers/cmap_string_to_ptr.h"
#include "classlib/cstring.h"
#include "classlib/containers/cstringlist.h"
#include "support/export.h"
#include "win32/win32_types.h"
#include "rules/rule_module.h"

class CEvtInfo;
class CEvtStruct;

class EVTKIT_API CTrans {
 public:
  CTrans();
  // A copy loads nothing and takes nothing: an empty table and no default function.
  CTrans(const CTrans& other);
  ~CTrans();
  // No effect: the table and the default function stay as they were.
  CTrans& operator=(const CTrans& other);
  std::int32_t operator==(const CTrans& other) const;  // always 0
  std::int32_t operator!=(const CTrans& other) const;  // always 1

  // Calls the function that `name` selects for `record` (which must not be null), filling
  // `info`. Returns 1 when the function has returned.
  std::int32_t Translate(CEvtStruct* record, CEvtInfo& info, CString name);
  // The same call without a record: a null record and the length 0xFFFFFFFF.
  std::int32_t TestTranslate(CEvtInfo& info, CString name);

  // The function table (name -> translation function), for hosts that list what is loaded.
  // The translator keeps owning it.
  const CMapStringToPtr& GetFunctionTable() const { return m_Functions; }
  // The default function; null when the generic module supplied none.
  evtkit::rules::TranslationFunction GetDefaultFunction() const { return m_pDefaultFunction; }

 protected:
  void LoadRuleModules();
  // The function stored under `name`, else the one stored under "TranslateHexDump", else
  // throws the text "GetAddressFromMap: Could not locate function <name> or TranslateHexDump!".
  // An entry may be null: a name a module lists but does not export.
  evtkit::rules::TranslationFunction GetAddressFromMap(CString name);
  // The host program's executable path (Windows form) cut before its last backslash.
  CString GetProgramDirectory();

 private:
  enum class ModuleRole { kGeneric, kFirstMatch, kLaterMatch };
  // Calls EnumerateFunctions of a loaded module and stores its functions; returns whether the
  // module has that export.
  bool TakeFunctionsOf(HMODULE module, const CString& fileName, ModuleRole role, CStringList& names);
  evtkit::rules::TranslationFunction ChooseFunction(const CString& name);
  std::int32_t Call(const CString& name, CEvtStruct* record, std::uint32_t length, CEvtInfo& info);

  CMapStringToPtr m_Functions;
  evtkit::rules::TranslationFunction m_pDefaultFunction;
};
