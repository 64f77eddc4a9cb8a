#pragma once
// The contract between the translator (CTrans) and a rule module, for module authors.
//
// A rule module is a native shared library whose file name is "RULGENERIC.DLL" (the generic
// module, loaded first) or matches "RUL*.DLL" (compared without regard to case), lying in the
// host program's directory; nothing elsewhere is loaded. It links against libevtkit, so that
// the CField objects it allocates with operator new are the ones the library deletes, and it
// exports, with C linkage and by exactly these names (lookup is case-sensitive):
//
//  1. EnumerateFunctions(CStringList* names): appends the names of the module's translation
//     functions to `names`, a list that is empty on entry and belongs to the translator. It is
//     called once each time a translator loads the module. A module without this export
//     contributes nothing.
//
//  2. For every listed name, a translation function of type TranslationFunction:
//       record     the record to translate; null when the host calls CTrans::TestTranslate
//       functions  the translator's function table (name -> TranslationFunction, as void*),
//                  so that one function can call another (FindTranslationFunction)
//       length     the record's Length; 0xFFFFFFFF (all bits set) with a null record
//       info       the result to fill: fields and analysis fields created with `new CField`
//                  (the info owns them from then on), match keys, the decor class
//       reserved5, reserved6  always 0
//     Its result is not used; an exception it throws passes through CTrans::Translate to
//     the host. A listed name that the module does not export is never called.
//
// The generic module lists "TranslateHeader", the default function (an empty function name).
// Any module may list "TranslateHexDump", the fallback for names no module lists. When two
// modules list the same name, the one processed later wins: the generic module first, then the
// other matches in case-insensitive order of their file names.
//
// A record's variable part comes from outside (a log file, an archive): read it through
// evtkit::rules::RecordView, which checks every offset and length against the record copy.
//
// On Windows the two kinds of function were __stdcall and __cdecl with 32-bit arguments; this
// platform has one calling convention, and the record, table and info pointers are 64 bits.
#include <cstdint>

#include "classlib/containers/cmap_string_to_ptr.h"
#include "classlib/containers/cstringlist.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "results/field.h"

// Marks an export of a rule module (modules are built with hidden visibility).
#define EVTKIT_RULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace evtkit::rules {

using EnumerateFunctionsProc = void (*)(CStringList* names);
using TranslationFunction = void (*)(CEvtStruct* record, CMapStringToPtr* functions, std::uint32_t length,
                                     CEvtInfo* info, std::uint32_t reserved5, std::uint32_t reserved6);

// The length a translation function receives with a null record.
constexpr std::uint32_t kNoRecordLength = 0xFFFFFFFFu;

// The function stored under `name` in a translator's table; null when there is none.
inline TranslationFunction FindTranslationFunction(const CMapStringToPtr* functions, const char* name) {
  void* address = nullptr;
  if (!functions || !functions->Lookup(name, address)) return nullptr;
  return reinterpret_cast<TranslationFunction>(address);
}

}  // namespace evtkit::rules
