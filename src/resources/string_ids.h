#pragma once
// Ids of the library's string table.
#include "win32/win32_types.h"

constexpr UINT IDS_NOT_AVAILABLE = 3200;          // "N/A"
constexpr UINT IDS_CANNOT_TRANSLATE = 3201;       // "Sorry - cannot translate this"
constexpr UINT IDS_GENERIC_RULE_MODULE = 3202;    // "RULGENERIC.DLL"
constexpr UINT IDS_DEFAULT_FUNCTION = 3203;       // "TranslateHeader"
constexpr UINT IDS_ENUMERATE_FUNCTIONS = 3204;    // "EnumerateFunctions"
constexpr UINT IDS_RULE_MODULE_PATTERN = 3205;    // "RUL*.DLL"
constexpr UINT IDS_READ_MEMORY_FAILURE = 3206;    // "Cannot allocate memory to read the event log."
constexpr UINT IDS_FALLBACK_FUNCTION = 4898;      // "TranslateHexDump"
