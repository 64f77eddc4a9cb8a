#include "host/translation_output.h"

#include <ctime>
#include <string>

#include "host/terminal_text.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

std::string Utf8(const CString& ansi) { return evtkit::win32::Utf8FromAnsi(ansi.view()); }

// A 32-bit signed time (before 1970 included) as "2001-09-09T01:46:40Z".
std::string IsoUtc(std::int32_t seconds) {
  std::time_t time = seconds;
  std::tm broken{};
  if (!gmtime_r(&time, &broken)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
  return text;
}

nlohmann::ordered_json FieldArray(const CEvtInfo& info, bool analysis, const TimeWriter& times) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  POSITION p;
  analysis ? info.GetFirstAnalysisFieldPosition(p) : info.GetFirstFieldPosition(p);
  for (CField* field = nullptr; analysis ? info.GetAnalysisField(field, p) : info.GetField(field, p);)
    fields.push_back(FieldJson(*field, times));
  return fields;
}

void PrintFields(const CEvtInfo& info, bool analysis, std::FILE* out, const TimeWriter& times) {
  POSITION p;
  analysis ? info.GetFirstAnalysisFieldPosition(p) : info.GetFirstFieldPosition(p);
  for (CField* field = nullptr; analysis ? info.GetAnalysisField(field, p) : info.GetField(field, p);) {
    TerminalPrintf(out, "  %s: %s", Utf8(field->m_Name).c_str(), Utf8(field->m_Trans).c_str());
    if (!field->m_Trans2.IsEmpty()) TerminalPrintf(out, " (%s)", Utf8(field->m_Trans2).c_str());
    if (field->m_FieldType == CField::OUTTYPE_TIME)
      TerminalPrintf(out, " [%s]", times.Write(field->m_TimeValue.GetTime()).c_str());
    std::fputc('\n', out);
  }
}

}  // namespace

const char* FieldTypeName(CField::OUTTYPE type) {
  switch (type) {
    case CField::OUTTYPE_UINT64: return "uint64";
    case CField::OUTTYPE_INTEGER: return "integer";
    case CField::OUTTYPE_STRING: return "string";
    case CField::OUTTYPE_TIME: return "time";
    case CField::OUTTYPE_NOTSET: return "notset";
  }
  return "notset";
}

nlohmann::ordered_json FieldJson(const CField& field, const TimeWriter& times) {
  nlohmann::ordered_json json;
  json["id"] = field.m_Id;
  json["name"] = Utf8(field.m_Name);
  json["type"] = FieldTypeName(field.m_FieldType);
  switch (field.m_FieldType) {
    case CField::OUTTYPE_UINT64:
      json["value"] = std::to_string(field.m_Value);  // JSON numbers lose precision above 2^53
      break;
    case CField::OUTTYPE_INTEGER:
      json["value"] = static_cast<long long>(field.m_Value);
      break;
    case CField::OUTTYPE_STRING:
      json["value"] = Utf8(field.m_StringValue);
      break;
    case CField::OUTTYPE_TIME:
      json["value"] = IsoUtc(field.m_TimeValue.GetTime());
      break;
    default:
      json["value"] = nullptr;
      break;
  }
  json["size"] = field.m_Size;
  json["trans"] = Utf8(field.m_Trans);
  json["trans2"] = Utf8(field.m_Trans2);
  json["format"] = static_cast<std::int32_t>(field.m_OutFormat);
  json["flags"] = field.m_OutputFlags;
  if (field.m_FieldType == CField::OUTTYPE_TIME) {
    json["text"] = Utf8(field.m_Trans);
    json["time"] = times.Write(field.m_TimeValue.GetTime());
  }
  return json;
}

nlohmann::ordered_json TranslationJson(std::uint32_t recordNumber, const CEvtInfo& info, const TimeWriter& times) {
  nlohmann::ordered_json json;
  json["record_number"] = recordNumber;
  json["decor_class"] = Utf8(info.GetDecorClass());
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  POSITION p;
  info.GetFirstKeyPosition(p);
  for (CString key; info.GetKey(key, p);) keys.push_back(Utf8(key));
  json["match_keys"] = keys;
  json["fields"] = FieldArray(info, false, times);
  json["analysis_fields"] = FieldArray(info, true, times);
  return json;
}

void PrintTranslationText(std::uint32_t recordNumber, const CEvtInfo& info, std::FILE* out, const TimeWriter& times) {
  TerminalPrintf(out, "Record %u [%s]\n", recordNumber, Utf8(info.GetDecorClass()).c_str());
  PrintFields(info, false, out, times);
  if (info.GetAnalysisCount() > 0) {
    std::fputs(" analysis:\n", out);
    PrintFields(info, true, out, times);
  }
  POSITION p;
  if (info.GetFirstKeyPosition(p)) {
    std::fputs(" match keys:", out);
    for (CString key; info.GetKey(key, p);) TerminalPrintf(out, " %s", Utf8(key).c_str());
    std::fputc('\n', out);
  }
  std::fputc('\n', out);
}

}  // namespace evtkit::host
