#pragma once
// CObject, the serialisable base, and run-time class records: class name, schema, factory and
// base class, registered by name so that an archive can create objects of a stored class.
#include <ostream>

#include "support/export.h"
#include "win32/win32_types.h"

class CArchive;
class CObject;

// Marks a schema as versionable: the archive hands a differing stored schema to Serialize.
constexpr UINT VERSIONABLE_SCHEMA = 0x80000000u;

// The diagnostic output that CObject::Dump writes to.
class EVTKIT_API CDumpContext {
 public:
  explicit CDumpContext(std::ostream& out) : out_(out) {}
  CDumpContext& operator<<(const char* text);
  std::ostream& stream() { return out_; }

 private:
  std::ostream& out_;
};

struct EVTKIT_API CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;  // schema number, with VERSIONABLE_SCHEMA for versionable classes; 0xFFFF: not serialisable
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* m_pBaseClass;

  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
  // The serialisable class registered under a name (exact, case-sensitive); null when none.
  static CRuntimeClass* FromName(const char* className);
  // Archive helpers: the class record (schema, name length, name) and its reading.
  void Store(CArchive& archive) const;
  static CRuntimeClass* Load(CArchive& archive, UINT* schema);
};

namespace evtkit::classlib {
// Registers a class by its name at load time (the serial registration macros use it).
struct EVTKIT_API ClassRegistration {
  explicit ClassRegistration(CRuntimeClass* runtimeClass);
};
}  // namespace evtkit::classlib

class EVTKIT_API CObject {
 public:
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();
  virtual void Serialize(CArchive& archive);
  virtual void AssertValid() const;
  virtual void Dump(CDumpContext& dc) const;

  BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;
  BOOL IsSerializable() const;

  static CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Declares the run-time class and factory of a serialisable class.
#define EVTKIT_DECLARE_SERIAL(class_name)                        \
 public:                                                         \
  static CRuntimeClass class##class_name;                        \
  CRuntimeClass* GetRuntimeClass() const override;               \
  static CObject* CreateObject();                                \
  friend CArchive& operator>>(CArchive& ar, class_name*& object);

// Defines them and registers the class under its name when the library is loaded.
#define EVTKIT_IMPLEMENT_SERIAL(class_name, base_class_name, schema)                                   \
  CObject* class_name::CreateObject() { return new class_name; }                                       \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)),    \
                                                 (schema), class_name::CreateObject,                   \
                                                 RUNTIME_CLASS(base_class_name)};                      \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }             \
  static const evtkit::classlib::ClassRegistration s_registration##class_name(RUNTIME_CLASS(class_name)); \
  CArchive& operator>>(CArchive& ar, class_name*& object) {                                            \
    object = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));                       \
    return ar;                                                                                         \
  }
