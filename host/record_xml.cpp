#include "host/record_xml.h"

#include <cinttypes>
#include <string>

#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_value.h"
#include "host/evtx_event_output.h"
#include "host/record_output.h"
#include "records/evt_struct.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

namespace evtx = win32::evtx;

constexpr std::uint64_t kClassicKeyword = 0x0080000000000000ull;
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

void AppendAnsi(std::string& out, std::string_view ansi, bool attribute = false) {
  evtx::AppendXmlEscaped(out, win32::Utf16FromAnsi(ansi), attribute);
}

// The Level that Windows gives a classic event of a type, and the keywords beside the
// classic one: audits are Level 0 (always logged) with their outcome's keyword.
std::uint64_t ClassicLevel(std::uint16_t type, std::uint64_t& keywords) {
  keywords = kClassicKeyword;
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return 2;
    case EVENTLOG_WARNING_TYPE: return 3;
    case EVENTLOG_INFORMATION_TYPE: return 4;
    case EVENTLOG_AUDIT_SUCCESS: keywords |= evtx::kAuditSuccessKeyword; return 0;
    case EVENTLOG_AUDIT_FAILURE: keywords |= evtx::kAuditFailureKeyword; return 0;
    default: return 0;  // EVENTLOG_SUCCESS and types no event log defines
  }
}

// The XML that Windows gives a classic event: the System element of what the record holds,
// its strings as unnamed Data elements and its data as the Binary element's hex digits.
std::string ClassicEventXml(CEvtStruct& record, const RecordContext& context) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='";
  AppendAnsi(out, record.GetSourceName() ? record.GetSourceName() : "", true);
  const std::uint32_t eventId = record.GetEventId();
  out += "'/><EventID Qualifiers='" + std::to_string(eventId >> 16) + "'>" + std::to_string(eventId & 0xFFFF) +
         "</EventID>";
  std::uint64_t keywords = 0;
  const std::uint64_t level = ClassicLevel(record.GetEventType(), keywords);
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%" PRIx64, keywords);
  out += "<Level>" + std::to_string(level) + "</Level><Task>" + std::to_string(record.GetEventCategory()) +
         "</Task><Keywords>" + hex + "</Keywords><TimeCreated SystemTime='" +
         evtx::FileTimeText(kFileTimeOf1970 + std::uint64_t{record.GetTimeGenerated()} * 10000000ull) +
         "'/><EventRecordID>" + std::to_string(record.GetRecordNumber()) + "</EventRecordID>";
  if (context.logName.empty()) {
    out += "<Channel/>";
  } else {
    out += "<Channel>";
    AppendAnsi(out, context.logName);
    out += "</Channel>";
  }
  out += "<Computer>";
  AppendAnsi(out, record.GetComputerName() ? record.GetComputerName() : "");
  out += "</Computer>";
  const std::string sid = SidText(record);
  out += sid.empty() ? "<Security/>" : "<Security UserID='" + sid + "'/>";
  std::string eventData;
  ForEachInsertionString(record, [&](std::string_view string) {
    eventData += string.empty() ? "<Data/>" : "<Data>";
    if (string.empty()) return;
    AppendAnsi(eventData, string);
    eventData += "</Data>";
  });
  const unsigned char* data = record.GetData();
  if (data && record.GetDataLength() > 0) {
    eventData += "<Binary>";
    for (std::int32_t i = 0; i < record.GetDataLength(); ++i) {
      eventData += kHex[data[i] >> 4];
      eventData += kHex[data[i] & 0xF];
    }
    eventData += "</Binary>";
  }
  out += eventData.empty() ? "</System><EventData/></Event>" : "</System><EventData>" + eventData + "</EventData></Event>";
  return out;
}

class XmlPrinter final : public RecordPrinter {
 public:
  explicit XmlPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    const auto event = FetchRecordEvent(record, context);
    line_ = event ? evtx::EventXmlText(*event->document) : ClassicEventXml(record, context);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE* out_;
  std::string line_;
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeXmlRecordPrinter(std::FILE* out) { return std::make_unique<XmlPrinter>(out); }

}  // namespace evtkit::host
