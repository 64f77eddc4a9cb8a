#include "header_translation.h"

#include "generic_fields.h"
#include "resources/string_ids.h"

namespace evtkit::generic {

const char* DecorClassOfEventType(std::uint16_t eventType) {
  switch (eventType) {
    case EVENTLOG_SUCCESS:
      return "SUCCESS";
    case EVENTLOG_ERROR_TYPE:
      return "ERROR";
    case EVENTLOG_WARNING_TYPE:
      return "WARNING";
    case EVENTLOG_INFORMATION_TYPE:
      return "INFORMATION";
    case EVENTLOG_AUDIT_SUCCESS:
      return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE:
      return "AUDIT_FAILURE";
    default:
      return "UNKNOWN";
  }
}

const char* NameOfEventType(std::uint16_t eventType) {
  switch (eventType) {
    case EVENTLOG_SUCCESS:
      return "Success";
    case EVENTLOG_ERROR_TYPE:
      return "Error";
    case EVENTLOG_WARNING_TYPE:
      return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
      return "Audit Failure";
    default:
      return "";
  }
}

namespace {

// The two top bits of an event identifier.
const char* SeverityOf(std::uint32_t eventId) {
  static const char* const kNames[] = {"Success", "Informational", "Warning", "Error"};
  return kNames[eventId >> 30];
}

void AddText(CEvtInfo& info, std::uint32_t id, const CString& value, const char* name) {
  info.AddField(new CField(id, value, "", name));
}

}  // namespace

void AddStringFields(const evtkit::rules::RecordView& view, CEvtInfo& info) {
  std::uint32_t index = 0;
  for (const CString& text : view.Strings()) {
    CString name;
    name.Format("String%u", index + 1);
    info.AddField(new CField(kFirstString + index, text, "", name));
    ++index;
  }
}

void AddHeaderFields(CEvtStruct& record, const evtkit::rules::RecordView& view, CEvtInfo& info) {
  const EVENTLOGRECORD& fixed = view.Fixed();
  info.AddField(new CField(kRecordNumber, std::uint32_t{fixed.RecordNumber}, "", "RecordNumber"));
  // Times beyond 2038 do not fit the 32-bit signed time and read as before 1970.
  info.AddField(new CField(kTimeGenerated, CTime(static_cast<std::int32_t>(fixed.TimeGenerated)), "", "TimeGenerated"));
  info.AddField(new CField(kTimeWritten, CTime(static_cast<std::int32_t>(fixed.TimeWritten)), "", "TimeWritten"));
  info.AddField(new CField(kEventType, std::uint16_t{fixed.EventType}, NameOfEventType(fixed.EventType), "EventType"));

  // The full identifier, severity, customer and facility bits included, shown in hex.
  auto* eventId = new CField(kEventId, std::uint32_t{fixed.EventID}, "", "EventId");
  CString hex, parts;
  hex.Format("0x%08X", fixed.EventID);
  parts.Format("Severity %s, Customer %u, Facility %u, Code %u", SeverityOf(fixed.EventID), (fixed.EventID >> 29) & 1u,
               (fixed.EventID >> 16) & 0xFFFu, fixed.EventID & 0xFFFFu);
  eventId->SetTrans(hex, CField::OUTFORMAT_HEX, parts);
  info.AddField(eventId);
  info.AddField(new CField(kEventCode, static_cast<std::uint16_t>(fixed.EventID & 0xFFFFu), "", "EventCode"));
  AddText(info, kSeverity, SeverityOf(fixed.EventID), "Severity");
  info.AddField(new CField(kFacility, static_cast<std::uint16_t>((fixed.EventID >> 16) & 0xFFFu), "", "Facility"));
  info.AddField(new CField(kCategory, std::uint16_t{fixed.EventCategory}, "", "Category"));

  AddText(info, kSource, view.SourceName(), "Source");
  AddText(info, kComputer, view.ComputerName(), "Computer");
  // The account name is looked up only for a security identifier that lies inside the record
  // copy; otherwise it reads "N/A", as for a record without one.
  CString sid = view.SidText();
  CString user;
  if (!view.Sid().empty())
    user = record.GetUserString();
  else
    user.LoadString(IDS_NOT_AVAILABLE);
  AddText(info, kUser, user, "User");
  if (!sid.IsEmpty()) AddText(info, kUserSid, sid, "UserSid");

  info.AddField(new CField(kStringCount, std::uint16_t{fixed.NumStrings}, "", "StringCount"));
  AddStringFields(view, info);
  info.AddField(new CField(kDataLength, static_cast<std::int32_t>(view.Data().size()), "", "DataLength"));
  info.SetDecorClass(DecorClassOfEventType(fixed.EventType));
}

}  // namespace evtkit::generic
