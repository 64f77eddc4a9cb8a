#pragma once
// Printing translation results as `evtkit translate` prints them: text or JSON lines.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/time_writer.h"
#include "results/evt_info.h"

namespace evtkit::host {

// "uint64", "integer", "string", "time" or "notset".
const char* FieldTypeName(CField::OUTTYPE type);
// One field: id, name, type, value (by type: uint64 a decimal string, integer a number read as
// signed 64 bits, string the text, time ISO 8601 UTC, notset null), size, trans, trans2,
// format, flags; a time field also has text (the rule module's text of it, as trans) and time
// (written by `times`). Texts are converted from the ANSI code page to UTF-8.
nlohmann::ordered_json FieldJson(const CField& field, const TimeWriter& times = TimeWriter::Utc());
// record_number, decor_class, match_keys, fields, analysis_fields.
nlohmann::ordered_json TranslationJson(std::uint32_t recordNumber, const CEvtInfo& info,
                                       const TimeWriter& times = TimeWriter::Utc());
// A block of lines: the record number and decor class, each field's name and translation (a
// time field's followed by its time in brackets), the analysis fields and the match keys.
void PrintTranslationText(std::uint32_t recordNumber, const CEvtInfo& info, std::FILE* out,
                          const TimeWriter& times = TimeWriter::Utc());

}  // namespace evtkit::host
