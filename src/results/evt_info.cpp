#include "results/evt_info.h"

namespace {
const char kUnknownDecorClass[] = "UNKNOWN";

std::int32_t FirstPosition(const evtkit::classlib::ListOf<void*>& list, POSITION& position) {
  position = list.GetHeadPosition();
  return position ? 1 : 0;
}

std::int32_t NextField(const CEvtInfo::FieldList& list, CField*& field, POSITION& position) {
  if (!position) return 0;
  field = list.GetNext(position);
  return 1;
}
}  // namespace

CEvtInfo::CEvtInfo()
    : m_pFields(new FieldList(kBlockSize)),
      m_MatchKeys(kBlockSize),
      m_DecorClass(kUnknownDecorClass),
      m_pAnalysisFields(nullptr) {
  try {
    m_pAnalysisFields = new FieldList(kBlockSize);
  } catch (...) {
    delete m_pFields;
    throw;
  }
}

CEvtInfo::CEvtInfo(const CEvtInfo& other)
    : m_pFields(nullptr), m_MatchKeys(kBlockSize), m_pAnalysisFields(nullptr) {
  try {
    CopyContentOf(other);
  } catch (...) {
    DeleteFieldList(m_pFields);
    DeleteFieldList(m_pAnalysisFields);
    throw;
  }
}

const CEvtInfo& CEvtInfo::operator=(const CEvtInfo& other) {
  if (&other == this) return *this;
  DeleteFieldList(m_pFields);
  DeleteFieldList(m_pAnalysisFields);
  try {
    CopyContentOf(other);
  } catch (...) {
    // Out of memory half-way: leave an info that is whole (and possibly partly copied) so that
    // its destructor and further use stay sound.
    if (!m_pFields) m_pFields = new FieldList(kBlockSize);
    if (!m_pAnalysisFields) m_pAnalysisFields = new FieldList(kBlockSize);
    throw;
  }
  return *this;
}

CEvtInfo::~CEvtInfo() {
  DeleteFieldList(m_pFields);
  DeleteFieldList(m_pAnalysisFields);
}

void CEvtInfo::DeleteFieldList(FieldList*& list) {
  if (!list) return;
  while (!list->IsEmpty()) delete list->RemoveHead();
  delete list;
  list = nullptr;
}

CEvtInfo::FieldList* CEvtInfo::CopyFieldList(const FieldList& source) {
  auto* copy = new FieldList(kBlockSize);
  try {
    for (POSITION p = source.GetHeadPosition(); p;) {
      CField* field = new CField(source.GetNext(p));
      try {
        copy->AddTail(field);
      } catch (...) {
        delete field;
        throw;
      }
    }
  } catch (...) {
    DeleteFieldList(copy);
    throw;
  }
  return copy;
}

void CEvtInfo::CopyContentOf(const CEvtInfo& other) {
  m_DecorClass = other.m_DecorClass;
  m_pFields = CopyFieldList(*other.m_pFields);
  m_pAnalysisFields = CopyFieldList(*other.m_pAnalysisFields);
  m_MatchKeys.RemoveAll();
  for (POSITION p = other.m_MatchKeys.GetHeadPosition(); p;) m_MatchKeys.AddTail(other.m_MatchKeys.GetNext(p));
}

std::int32_t CEvtInfo::operator==(const CEvtInfo& other) const { return &other == this ? 1 : 0; }

std::int32_t CEvtInfo::operator!=(const CEvtInfo& other) const { return &other == this ? 0 : 1; }

std::int32_t CEvtInfo::AddField(CField* field) {
  m_pFields->AddTail(field);
  return 1;
}

std::int32_t CEvtInfo::GetFirstFieldPosition(POSITION& position) const { return FirstPosition(*m_pFields, position); }

std::int32_t CEvtInfo::GetField(CField*& field, POSITION& position) const {
  return NextField(*m_pFields, field, position);
}

std::int32_t CEvtInfo::GetCount() const { return m_pFields->GetCount(); }

std::int32_t CEvtInfo::AddAnalysisField(CField* field) {
  m_pAnalysisFields->AddTail(field);
  return 1;
}

std::int32_t CEvtInfo::GetFirstAnalysisFieldPosition(POSITION& position) const {
  return FirstPosition(*m_pAnalysisFields, position);
}

std::int32_t CEvtInfo::GetAnalysisField(CField*& field, POSITION& position) const {
  return NextField(*m_pAnalysisFields, field, position);
}

std::int32_t CEvtInfo::GetAnalysisCount() const { return m_pAnalysisFields->GetCount(); }

std::int32_t CEvtInfo::AddMatchKey(CString key) {
  m_MatchKeys.AddTail(CString(key.GetString()));
  return 1;
}

std::int32_t CEvtInfo::GetFirstKeyPosition(POSITION& position) const {
  position = m_MatchKeys.GetHeadPosition();
  return position ? 1 : 0;
}

std::int32_t CEvtInfo::GetKey(CString& key, POSITION& position) const {
  if (!position) return 0;
  key = m_MatchKeys.GetNext(position);
  return 1;
}

std::uint32_t CEvtInfo::GetMatchKeyCount() const { return static_cast<std::uint32_t>(m_MatchKeys.GetCount()); }

void CEvtInfo::SetDecorClass(CString decorClass) { m_DecorClass = std::move(decorClass); }

CString CEvtInfo::GetDecorClass() const { return m_DecorClass; }
