#pragma once
// The Security log's logon and logoff audit events, from Windows NT 4.0 to Windows 10, and
// what each one's insertion strings are, by position.
#include <cstdint>
#include <vector>

#include "rules/record_view.h"
#include "results/evt_info.h"

namespace evtkit::security {

// The fields this module writes: their identifiers, the vocabulary it shares with hosts.
enum FieldId : std::uint32_t {
  kSubjectUserSid = 200,
  kSubjectUser,
  kSubjectDomain,
  kSubjectLogonId,
  kTargetUserSid,
  kTargetUser,
  kTargetDomain,
  kLogonId,
  kLogonType,
  kLogonProcess,
  kAuthenticationPackage,
  kWorkstation,
  kLogonGuid,
  kTransitedServices,
  kLmPackage,
  kKeyLength,
  kProcessId,
  kProcessName,
  kSourceAddress,
  kSourcePort,
  kStatus,
  kSubStatus,
  kFailureReason,
  kTargetLogonGuid,
  kTargetServer,
  kTargetInfo,
  kSessionName,
  kClientName,
  kImpersonationLevel,
  kElevatedToken,
  // Analysis fields.
  kOutcome = 300,
  kLogonTypeName,
  kFailureReasonText,
  kAccount,
};

enum class Outcome { kLogonSuccess, kLogonFailure, kLogoff, kExplicitCredentials, kSessionReconnected, kSessionDisconnected };

struct StringSlot {
  FieldId field;
  std::uint8_t index;  // insertion string, 0 for %1
};

struct LogonEventLayout {
  std::uint32_t eventCode;
  Outcome outcome;
  std::vector<StringSlot> slots;
};

// The layout of an event of the Security log's logon family; null for other events.
const LogonEventLayout* FindLogonEventLayout(std::uint32_t eventCode);
// Whether a record's event source is the Security log's auditing source ("Security" up to
// Windows Server 2003, "Microsoft-Windows-Security-Auditing" from Vista on).
bool IsSecurityAuditSource(const CString& sourceName);
// "LOGON_SUCCESS", "LOGON_FAILURE", "LOGOFF", ...
const char* DecorClassOf(Outcome outcome);

// The named fields, the analysis fields, the match keys and the decor class of one event.
void TranslateLogonEvent(const LogonEventLayout& layout, const evtkit::rules::RecordView& view, CEvtInfo& info);

}  // namespace evtkit::security
