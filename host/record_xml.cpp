#include "host/record_xml.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_value.h"
#include "host/evtx_event_output.h"
#include "host/record_fields.h"
#include "host/record_output.h"
#include "messages/message_languages.h"
#include "records/evt_struct.h"
#include "support/code_page_text.h"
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

void AppendNameElement(std::string& out, const char* name, const std::optional<std::string>& text) {
  out += '<';
  out += name;
  if (!text || text->empty()) {
    out += "/>";
    return;
  }
  out += '>';
  evtx::AppendXmlEscaped(out, win32::Utf16FromUtf8(*text), false);
  out += "</";
  out += name;
  out += '>';
}

// The RenderingInfo element that Windows adds to an event's XML when it renders the event: its
// message text and the names that the publisher's manifest gives the event's level, task,
// opcode, channel, provider and keywords, in the language asked for; a part not found is an
// empty element. Nothing when neither a message nor the manifest was found.
std::string RenderingInfoOf(CEvtStruct& record, const win32::LogRecordEvent& event) {
  const char* message = record.GetTranslation();
  const bool found = message && IsMessageFound(message);
  const auto names = EventNamesOf(event);
  if (!found && !names) return {};
  std::string out = "<RenderingInfo Culture='";
  const std::vector<LANGID> languages = messages::PreferredMessageLanguages();
  out += languages.empty() ? std::string("en-US") : messages::LanguageText(languages.front());
  out += "'>";
  if (found) {
    out += "<Message>";
    AppendAnsi(out, message);
    out += "</Message>";
  } else {
    out += "<Message/>";
  }
  const messages::ManifestEventNames noNames;
  const messages::ManifestEventNames& named = names ? *names : noNames;
  AppendNameElement(out, "Level", named.level);
  AppendNameElement(out, "Task", named.task);
  AppendNameElement(out, "Opcode", named.opcode);
  AppendNameElement(out, "Channel", named.channel);
  AppendNameElement(out, "Provider", named.provider);
  if (named.keywords.empty()) {
    out += "<Keywords/>";
  } else {
    out += "<Keywords>";
    for (const std::string& keyword : named.keywords) AppendNameElement(out, "Keyword", keyword);
    out += "</Keywords>";
  }
  out += "</RenderingInfo>";
  return out;
}

// An .evtx record's own event, its RenderingInfo the event element's last child.
std::string EvtxEventXml(CEvtStruct& record, const win32::LogRecordEvent& event) {
  std::string out = evtx::EventXmlText(*event.document);
  const std::string renderingInfo = RenderingInfoOf(record, event);
  constexpr std::string_view kEnd = "</Event>";
  if (renderingInfo.empty() || out.size() < kEnd.size() || out.compare(out.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return out;
  out.insert(out.size() - kEnd.size(), renderingInfo);
  return out;
}

class XmlPrinter final : public RecordPrinter {
 public:
  explicit XmlPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    const auto event = FetchRecordEvent(record, context);
    line_ = event ? EvtxEventXml(record, *event) : ClassicEventXml(record, context);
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
