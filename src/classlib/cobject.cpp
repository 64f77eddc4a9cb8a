#include "classlib/cobject.h"

#include <cstring>
#include <string>
#include <unordered_map>

CDumpContext& CDumpContext::operator<<(const char* text) {
  out_ << (text ? text : "");
  return *this;
}

namespace {
std::unordered_map<std::string, CRuntimeClass*>& Registry() {
  static std::unordered_map<std::string, CRuntimeClass*> classes;
  return classes;
}
}  // namespace

evtkit::classlib::ClassRegistration::ClassRegistration(CRuntimeClass* runtimeClass) {
  Registry()[runtimeClass->m_lpszClassName] = runtimeClass;
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(const char* className) {
  if (!className) return nullptr;
  auto found = Registry().find(className);
  return found == Registry().end() ? nullptr : found->second;
}

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }
CObject::~CObject() = default;
void CObject::Serialize(CArchive&) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext& dc) const {
  dc << "a " << GetRuntimeClass()->m_lpszClassName << " at " ;
  dc.stream() << static_cast<const void*>(this) << "\n";
}

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }
