// RULGENERIC.DLL: the generic rule module. Its functions read any record:
//   TranslateHeader   the fixed part, the account and the insertion strings (the default)
//   TranslateHexDump  the record's data as hex-dump lines (the fallback for unknown names)
//   TranslateStrings  the insertion strings alone
//   TranslateFull     the header, the rendered message text and the hex dump
// Called without a record (CTrans::TestTranslate), each leaves the result as it is.
#include "generic_fields.h"
#include "header_translation.h"
#include "hex_dump.h"
#include "rules/record_view.h"
#include "rules/rule_module.h"

using evtkit::rules::RecordView;

EVTKIT_RULE_EXPORT void EnumerateFunctions(CStringList* names) {
  for (const char* name : {"TranslateHeader", "TranslateHexDump", "TranslateStrings", "TranslateFull"})
    names->AddTail(name);
}

EVTKIT_RULE_EXPORT void TranslateHeader(CEvtStruct* record, CMapStringToPtr*, std::uint32_t, CEvtInfo* info,
                                        std::uint32_t, std::uint32_t) {
  RecordView view(record);
  if (!view.IsValid() || !info) return;
  evtkit::generic::AddHeaderFields(*record, view, *info);
}

EVTKIT_RULE_EXPORT void TranslateHexDump(CEvtStruct* record, CMapStringToPtr*, std::uint32_t, CEvtInfo* info,
                                         std::uint32_t, std::uint32_t) {
  RecordView view(record);
  if (!view.IsValid() || !info) return;
  evtkit::generic::AddHexDumpFields(view.Data(), *info);
}

EVTKIT_RULE_EXPORT void TranslateStrings(CEvtStruct* record, CMapStringToPtr*, std::uint32_t, CEvtInfo* info,
                                         std::uint32_t, std::uint32_t) {
  RecordView view(record);
  if (!view.IsValid() || !info) return;
  evtkit::generic::AddStringFields(view, *info);
}

EVTKIT_RULE_EXPORT void TranslateFull(CEvtStruct* record, CMapStringToPtr*, std::uint32_t, CEvtInfo* info,
                                      std::uint32_t, std::uint32_t) {
  RecordView view(record);
  if (!view.IsValid() || !info) return;
  evtkit::generic::AddHeaderFields(*record, view, *info);
  // Message rendering follows the record's offsets: only a record whose offsets all lie inside
  // it is rendered.
  CString problem;
  CString message;
  if (CEvtStruct::IsWellFormedRecord(reinterpret_cast<const unsigned char*>(record->GetEvent()), view.Length(), &problem))
    message = record->GetTranslation();
  auto* field = new CField(evtkit::generic::kMessage, message, "", "Message");
  if (message.IsEmpty() && !problem.IsEmpty()) field->SetTrans("", CField::OUTFORMAT_TEXT, "not rendered: " + problem);
  info->AddField(field);
  evtkit::generic::AddHexDumpFields(view.Data(), *info, false);
}
