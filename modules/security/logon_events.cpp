#include "logon_events.h"

#include <string>

#include "logon_vocabulary.h"

namespace evtkit::security {
namespace {

const char* NameOf(FieldId field) {
  switch (field) {
    case kSubjectUserSid: return "SubjectUserSid";
    case kSubjectUser: return "SubjectUser";
    case kSubjectDomain: return "SubjectDomain";
    case kSubjectLogonId: return "SubjectLogonId";
    case kTargetUserSid: return "TargetUserSid";
    case kTargetUser: return "TargetUser";
    case kTargetDomain: return "TargetDomain";
    case kLogonId: return "LogonId";
    case kLogonType: return "LogonType";
    case kLogonProcess: return "LogonProcess";
    case kAuthenticationPackage: return "AuthenticationPackage";
    case kWorkstation: return "Workstation";
    case kLogonGuid: return "LogonGuid";
    case kTransitedServices: return "TransitedServices";
    case kLmPackage: return "LmPackage";
    case kKeyLength: return "KeyLength";
    case kProcessId: return "ProcessId";
    case kProcessName: return "ProcessName";
    case kSourceAddress: return "SourceAddress";
    case kSourcePort: return "SourcePort";
    case kStatus: return "Status";
    case kSubStatus: return "SubStatus";
    case kFailureReason: return "FailureReason";
    case kTargetLogonGuid: return "TargetLogonGuid";
    case kTargetServer: return "TargetServer";
    case kTargetInfo: return "TargetInfo";
    case kSessionName: return "SessionName";
    case kClientName: return "ClientName";
    case kImpersonationLevel: return "ImpersonationLevel";
    case kElevatedToken: return "ElevatedToken";
    case kOutcome: return "Outcome";
    case kLogonTypeName: return "LogonTypeName";
    case kFailureReasonText: return "FailureReasonText";
    case kAccount: return "Account";
  }
  return "";
}

// Windows 2000 wrote the first 7 strings of 528, XP added the logon GUID, Server 2003 the
// caller and network fields; a string an older event lacks is simply absent.
const std::vector<StringSlot> kLegacySuccess = {
    {kTargetUser, 0},  {kTargetDomain, 1},  {kLogonId, 2},       {kLogonType, 3},          {kLogonProcess, 4},
    {kAuthenticationPackage, 5}, {kWorkstation, 6}, {kLogonGuid, 7}, {kSubjectUser, 8},    {kSubjectDomain, 9},
    {kSubjectLogonId, 10}, {kProcessId, 11}, {kTransitedServices, 12}, {kSourceAddress, 13}, {kSourcePort, 14}};
const std::vector<StringSlot> kLegacyFailure = {
    {kTargetUser, 0},   {kTargetDomain, 1}, {kLogonType, 2},     {kLogonProcess, 3},          {kAuthenticationPackage, 4},
    {kWorkstation, 5},  {kSubjectUser, 6},  {kSubjectDomain, 7}, {kSubjectLogonId, 8},        {kProcessId, 9},
    {kTransitedServices, 10}, {kSourceAddress, 11}, {kSourcePort, 12}};
const std::vector<StringSlot> kLegacyFailureWithStatus = {
    {kTargetUser, 0},   {kTargetDomain, 1}, {kLogonType, 2},      {kLogonProcess, 3},   {kAuthenticationPackage, 4},
    {kWorkstation, 5},  {kStatus, 6},       {kSubStatus, 7},      {kSubjectUser, 8},    {kSubjectDomain, 9},
    {kSubjectLogonId, 10}, {kProcessId, 11}, {kTransitedServices, 12}, {kSourceAddress, 13}, {kSourcePort, 14}};
const std::vector<StringSlot> kLegacyLogoff = {{kTargetUser, 0}, {kTargetDomain, 1}, {kLogonId, 2}, {kLogonType, 3}};
const std::vector<StringSlot> kLegacyExplicit = {
    {kSubjectUser, 0}, {kSubjectDomain, 1},  {kSubjectLogonId, 2}, {kLogonGuid, 3},    {kTargetUser, 4},
    {kTargetDomain, 5}, {kTargetLogonGuid, 6}, {kTargetServer, 7},  {kTargetInfo, 8},   {kProcessId, 9},
    {kSourceAddress, 10}, {kSourcePort, 11}};
const std::vector<StringSlot> kSession = {{kTargetUser, 0},  {kTargetDomain, 1}, {kLogonId, 2},
                                          {kSessionName, 3}, {kClientName, 4},   {kSourceAddress, 5}};

const std::vector<StringSlot> kLogon4624 = {
    {kSubjectUserSid, 0},  {kSubjectUser, 1},       {kSubjectDomain, 2},  {kSubjectLogonId, 3}, {kTargetUserSid, 4},
    {kTargetUser, 5},      {kTargetDomain, 6},      {kLogonId, 7},        {kLogonType, 8},      {kLogonProcess, 9},
    {kAuthenticationPackage, 10}, {kWorkstation, 11}, {kLogonGuid, 12},   {kTransitedServices, 13}, {kLmPackage, 14},
    {kKeyLength, 15},      {kProcessId, 16},        {kProcessName, 17},   {kSourceAddress, 18}, {kSourcePort, 19},
    {kImpersonationLevel, 20}, {kElevatedToken, 26}};
const std::vector<StringSlot> kLogon4625 = {
    {kSubjectUserSid, 0}, {kSubjectUser, 1},   {kSubjectDomain, 2},  {kSubjectLogonId, 3},  {kTargetUserSid, 4},
    {kTargetUser, 5},     {kTargetDomain, 6},  {kStatus, 7},         {kFailureReason, 8},   {kSubStatus, 9},
    {kLogonType, 10},     {kLogonProcess, 11}, {kAuthenticationPackage, 12}, {kWorkstation, 13}, {kTransitedServices, 14},
    {kLmPackage, 15},     {kKeyLength, 16},    {kProcessId, 17},     {kProcessName, 18},    {kSourceAddress, 19},
    {kSourcePort, 20}};
const std::vector<StringSlot> kLogoff4634 = {
    {kTargetUserSid, 0}, {kTargetUser, 1}, {kTargetDomain, 2}, {kLogonId, 3}, {kLogonType, 4}};
const std::vector<StringSlot> kLogoff4647 = {{kTargetUserSid, 0}, {kTargetUser, 1}, {kTargetDomain, 2}, {kLogonId, 3}};
const std::vector<StringSlot> kExplicit4648 = {
    {kSubjectUserSid, 0}, {kSubjectUser, 1},   {kSubjectDomain, 2}, {kSubjectLogonId, 3}, {kLogonGuid, 4},
    {kTargetUser, 5},     {kTargetDomain, 6},  {kTargetLogonGuid, 7}, {kTargetServer, 8}, {kTargetInfo, 9},
    {kProcessId, 10},     {kProcessName, 11},  {kSourceAddress, 12}, {kSourcePort, 13}};
const std::vector<StringSlot> kSession4778 = {{kTargetUser, 0},  {kTargetDomain, 1}, {kLogonId, 2},
                                              {kSessionName, 3}, {kClientName, 4},   {kSourceAddress, 5}};

const LogonEventLayout kLayouts[] = {
    {528, Outcome::kLogonSuccess, kLegacySuccess},
    {540, Outcome::kLogonSuccess, kLegacySuccess},
    {529, Outcome::kLogonFailure, kLegacyFailure},
    {530, Outcome::kLogonFailure, kLegacyFailure},
    {531, Outcome::kLogonFailure, kLegacyFailure},
    {532, Outcome::kLogonFailure, kLegacyFailure},
    {533, Outcome::kLogonFailure, kLegacyFailure},
    {534, Outcome::kLogonFailure, kLegacyFailure},
    {535, Outcome::kLogonFailure, kLegacyFailure},
    {536, Outcome::kLogonFailure, kLegacyFailure},
    {537, Outcome::kLogonFailure, kLegacyFailureWithStatus},
    {539, Outcome::kLogonFailure, kLegacyFailure},
    {538, Outcome::kLogoff, kLegacyLogoff},
    {551, Outcome::kLogoff, kLegacyLogoff},
    {552, Outcome::kExplicitCredentials, kLegacyExplicit},
    {682, Outcome::kSessionReconnected, kSession},
    {683, Outcome::kSessionDisconnected, kSession},
    {4624, Outcome::kLogonSuccess, kLogon4624},
    {4625, Outcome::kLogonFailure, kLogon4625},
    {4634, Outcome::kLogoff, kLogoff4634},
    {4647, Outcome::kLogoff, kLogoff4647},
    {4648, Outcome::kExplicitCredentials, kExplicit4648},
    {4778, Outcome::kSessionReconnected, kSession4778},
    {4779, Outcome::kSessionDisconnected, kSession4778},
};

// The reason that the older failure events give by their number.
const char* ReasonOfLegacyFailure(std::uint32_t eventCode) {
  switch (eventCode) {
    case 529: return "Unknown user name or bad password";
    case 530: return "Account logon time restriction violation";
    case 531: return "Account currently disabled";
    case 532: return "The specified user account has expired";
    case 533: return "User not allowed to logon at this computer";
    case 534: return "The user has not been granted the requested logon type at this machine";
    case 535: return "The specified account's password has expired";
    case 536: return "The NetLogon component is not active";
    case 537: return "An unexpected error occurred during logon";
    case 539: return "Account locked out";
    default: return "";
  }
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kLogonSuccess: return "Successful logon";
    case Outcome::kLogonFailure: return "Failed logon";
    case Outcome::kLogoff: return "Logoff";
    case Outcome::kExplicitCredentials: return "Logon with explicit credentials";
    case Outcome::kSessionReconnected: return "Session reconnected";
    case Outcome::kSessionDisconnected: return "Session disconnected";
  }
  return "";
}

// "-" and the empty text stand for a value the event does not have.
bool HasValue(const CString& text) { return !text.IsEmpty() && text != "-"; }

CString Upper(CString text) {
  text.MakeUpper();
  return text;
}

}  // namespace

const LogonEventLayout* FindLogonEventLayout(std::uint32_t eventCode) {
  for (const auto& layout : kLayouts)
    if (layout.eventCode == eventCode) return &layout;
  return nullptr;
}

bool IsSecurityAuditSource(const CString& sourceName) {
  return sourceName.CompareNoCase("Security") == 0 || sourceName.CompareNoCase("Microsoft-Windows-Security-Auditing") == 0;
}

const char* DecorClassOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kLogonSuccess: return "LOGON_SUCCESS";
    case Outcome::kLogonFailure: return "LOGON_FAILURE";
    case Outcome::kLogoff: return "LOGOFF";
    case Outcome::kExplicitCredentials: return "LOGON_EXPLICIT_CREDENTIALS";
    case Outcome::kSessionReconnected: return "SESSION_RECONNECTED";
    case Outcome::kSessionDisconnected: return "SESSION_DISCONNECTED";
  }
  return "UNKNOWN";
}

void TranslateLogonEvent(const LogonEventLayout& layout, const evtkit::rules::RecordView& view, CEvtInfo& info) {
  const std::vector<CString> strings = view.Strings();
  CString values[kElevatedToken - kSubjectUserSid + 1];
  bool present[kElevatedToken - kSubjectUserSid + 1] = {};
  auto value = [&](FieldId field) -> const CString& { return values[field - kSubjectUserSid]; };
  auto has = [&](FieldId field) { return present[field - kSubjectUserSid] && HasValue(value(field)); };

  for (const StringSlot& slot : layout.slots) {
    if (slot.index >= strings.size()) continue;  // an older event without this string
    const CString& text = strings[slot.index];
    values[slot.field - kSubjectUserSid] = text;
    present[slot.field - kSubjectUserSid] = true;
    CField* field = nullptr;
    if (slot.field == kLogonType) {
      if (auto number = ParseNumber(text.view())) field = new CField(slot.field, *number, NameOfLogonType(*number), NameOf(slot.field));
    } else if (slot.field == kStatus || slot.field == kSubStatus) {
      if (auto number = ParseNumber(text.view())) {
        field = new CField(slot.field, *number, ReasonOfLogonStatus(*number), NameOf(slot.field));
        CString hex;
        hex.Format("0x%08X", *number);
        field->SetTrans(hex, CField::OUTFORMAT_HEX, ReasonOfLogonStatus(*number));
      }
    }
    if (!field) field = new CField(slot.field, text, "", NameOf(slot.field));
    info.AddField(field);
  }

  // What the event means, beyond its strings.
  info.AddAnalysisField(new CField(kOutcome, CString(OutcomeText(layout.outcome)), "", NameOf(kOutcome)));
  if (has(kLogonType))
    if (auto number = ParseNumber(value(kLogonType).view()); number && *NameOfLogonType(*number))
      info.AddAnalysisField(new CField(kLogonTypeName, CString(NameOfLogonType(*number)), "", NameOf(kLogonTypeName)));
  if (layout.outcome == Outcome::kLogonFailure) {
    CString reason;
    for (FieldId code : {kSubStatus, kStatus})
      if (reason.IsEmpty() && has(code))
        if (auto number = ParseNumber(value(code).view())) reason = ReasonOfLogonStatus(*number);
    if (reason.IsEmpty() && has(kFailureReason)) reason = ReasonOfFailureInsert(value(kFailureReason).view());
    if (reason.IsEmpty()) reason = ReasonOfLegacyFailure(layout.eventCode);
    if (!reason.IsEmpty()) info.AddAnalysisField(new CField(kFailureReasonText, reason, "", NameOf(kFailureReasonText)));
  }
  CString account;
  if (has(kTargetUser)) {
    account = has(kTargetDomain) ? value(kTargetDomain) + "\\" + value(kTargetUser) : value(kTargetUser);
    info.AddAnalysisField(new CField(kAccount, account, "", NameOf(kAccount)));
  }

  // Keys that tie a logon to its logoff (the logon session on its computer), and the events of
  // one account or one remote address together.
  if (has(kLogonId))
    if (auto logonId = NormalizeLogonId(value(kLogonId).view()))
      info.AddMatchKey("LOGON:" + Upper(view.ComputerName()) + ":" + CString(std::string_view(*logonId)));
  if (!account.IsEmpty()) info.AddMatchKey("ACCOUNT:" + Upper(account));
  if (has(kSourceAddress)) info.AddMatchKey("ADDRESS:" + value(kSourceAddress));
  info.SetDecorClass(DecorClassOf(layout.outcome));
}

}  // namespace evtkit::security
