// RULSECURITY.DLL: the Security log's logon and logoff audit events (successful and failed
// logons, logoffs, logons with explicit credentials, reconnected and disconnected sessions) as
// named fields taken from their insertion strings by position, with analysis fields (the
// outcome, the logon type's name, the failure reason, the account), match keys and a decor class
// per outcome.
//
//   TranslateSecurityLogon  the header fields of the generic module's TranslateHeader (when a
//                           translator has it), then the event's own fields; any other event
//                           gets the header alone
#include "logon_events.h"
#include "rules/record_view.h"
#include "rules/rule_module.h"

using evtkit::rules::RecordView;

EVTKIT_RULE_EXPORT void EnumerateFunctions(CStringList* names) { names->AddTail("TranslateSecurityLogon"); }

EVTKIT_RULE_EXPORT void TranslateSecurityLogon(CEvtStruct* record, CMapStringToPtr* functions, std::uint32_t length,
                                               CEvtInfo* info, std::uint32_t reserved5, std::uint32_t reserved6) {
  RecordView view(record);
  if (!view.IsValid() || !info) return;
  if (auto header = evtkit::rules::FindTranslationFunction(functions, "TranslateHeader"))
    header(record, functions, length, info, reserved5, reserved6);
  if (!evtkit::security::IsSecurityAuditSource(view.SourceName())) return;
  if (const auto* layout = evtkit::security::FindLogonEventLayout(view.Fixed().EventID & 0xFFFFu))
    evtkit::security::TranslateLogonEvent(*layout, view, *info);
}
