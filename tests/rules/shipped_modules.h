#pragma once
// The rule modules we ship, as the host program finds them in its own directory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/program_path.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "rules/trans.h"

namespace evtkit::test {

class ShippedModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    evtkit::win32::SetProgramPathOverride(std::filesystem::path(EVTKIT_PROGRAM_DIR) / "evtkit");
    translator_ = new CTrans;
  }
  static void TearDownTestSuite() {
    delete translator_;
    translator_ = nullptr;
    evtkit::win32::SetProgramPathOverride({});
  }

  // Translates a record given as bytes with the named function.
  static CEvtInfo Translate(const std::vector<std::uint8_t>& bytes, const char* function) {
    CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    CEvtInfo info;
    translator_->Translate(&record, info, function);
    return info;
  }

  static std::vector<const CField*> FieldsOf(const CEvtInfo& info, bool analysis = false) {
    std::vector<const CField*> fields;
    POSITION p;
    analysis ? info.GetFirstAnalysisFieldPosition(p) : info.GetFirstFieldPosition(p);
    for (CField* field = nullptr; analysis ? info.GetAnalysisField(field, p) : info.GetField(field, p);)
      fields.push_back(field);
    return fields;
  }

  // The first field of that name; null when there is none.
  static const CField* Find(const CEvtInfo& info, const char* name, bool analysis = false) {
    for (const CField* field : FieldsOf(info, analysis))
      if (field->m_Name == name) return field;
    return nullptr;
  }

  // The field's value as text: the stored text for text fields, else the translation text.
  static std::string ValueOf(const CEvtInfo& info, const char* name, bool analysis = false) {
    const CField* field = Find(info, name, analysis);
    if (!field) return "<absent>";
    return field->m_FieldType == CField::OUTTYPE_STRING ? field->m_StringValue.str() : field->m_Trans.str();
  }

  static std::vector<std::string> KeysOf(const CEvtInfo& info) {
    std::vector<std::string> keys;
    POSITION p;
    info.GetFirstKeyPosition(p);
    for (CString key; info.GetKey(key, p);) keys.push_back(key.str());
    return keys;
  }

  static inline CTrans* translator_ = nullptr;
};

}  // namespace evtkit::test
