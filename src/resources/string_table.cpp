// The library's string table, joined to the chain when the library is loaded.
#include "classlib/string_table.h"
#include "resources/string_ids.h"

namespace {
const evtkit::classlib::StringResource kLibraryStrings[] = {
    {IDS_NOT_AVAILABLE, "N/A"},
    {IDS_CANNOT_TRANSLATE, "Sorry - cannot translate this"},
    {IDS_GENERIC_RULE_MODULE, "RULGENERIC.DLL"},
    {IDS_DEFAULT_FUNCTION, "TranslateHeader"},
    {IDS_ENUMERATE_FUNCTIONS, "EnumerateFunctions"},
    {IDS_RULE_MODULE_PATTERN, "RUL*.DLL"},
    {IDS_READ_MEMORY_FAILURE, "Cannot allocate memory to read the event log."},
    {IDS_FALLBACK_FUNCTION, "TranslateHexDump"},
};

const bool kJoined = [] {
  evtkit::classlib::RegisterStringTable(kLibraryStrings, static_cast<int>(sizeof kLibraryStrings / sizeof kLibraryStrings[0]));
  return true;
}();
}  // namespace
