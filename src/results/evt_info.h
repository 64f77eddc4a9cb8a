#pragma once
// CEvtInfo: the result of translating one event record. It owns every field added to it (the
// fields and, separately, the analysis fields, each list in the order of addition), holds
// copies of the match keys and the decor class, and copies all of it deeply when copied.
#include <cstdint>

#include "classlib/containers/cptrlist.h"
#include "classlib/cstring.h"
#include "classlib/containers/cstringlist.h"
#include "classlib/containers/ctyped_ptr_list.h"
#include "classlib/containers/position.h"
#include "support/export.h"
#include "results/field.h"

class EVTKIT_API CEvtInfo {
 public:
  using FieldList = CTypedPtrList<CPtrList, CField*>;

  CEvtInfo();
  CEvtInfo(const CEvtInfo& other);
  const CEvtInfo& operator=(const CEvtInfo& other);
  ~CEvtInfo();

  // Identity, not content.
  std::int32_t operator==(const CEvtInfo& other) const;
  std::int32_t operator!=(const CEvtInfo& other) const;

  // Takes ownership of a field allocated with operator new; it must not be null.
  std::int32_t AddField(CField* field);
  std::int32_t GetFirstFieldPosition(POSITION& position) const;
  // Yields the field at `position` and advances it; 0 (out-parameters unchanged) at the end.
  std::int32_t GetField(CField*& field, POSITION& position) const;
  std::int32_t GetCount() const;

  std::int32_t AddAnalysisField(CField* field);
  std::int32_t GetFirstAnalysisFieldPosition(POSITION& position) const;
  std::int32_t GetAnalysisField(CField*& field, POSITION& position) const;
  std::int32_t GetAnalysisCount() const;

  // Keeps the key's text up to its first NUL character.
  std::int32_t AddMatchKey(CString key);
  std::int32_t GetFirstKeyPosition(POSITION& position) const;
  std::int32_t GetKey(CString& key, POSITION& position) const;
  std::uint32_t GetMatchKeyCount() const;

  void SetDecorClass(CString decorClass);
  CString GetDecorClass() const;

 private:
  static constexpr int kBlockSize = 10;
  static void DeleteFieldList(FieldList*& list);
  static FieldList* CopyFieldList(const FieldList& source);
  void CopyContentOf(const CEvtInfo& other);

  FieldList* m_pFields;
  CStringList m_MatchKeys;
  CString m_DecorClass;
  FieldList* m_pAnalysisFields;
};
