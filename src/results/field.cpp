#include "results/field.h"

namespace {
constexpr unsigned long long kAllBits = ~0ull;
const char kNotSetYet[] = "Not Set Yet";

CString Decimal(std::int32_t value) {
  CString text;
  text.Format("%d", value);
  return text;
}
}  // namespace

CField::CField()
    : m_Size(0),
      m_OutputFlags(0),
      m_Id(0xFFFFFFFFu),
      m_FieldType(OUTTYPE_NOTSET),
      m_Value(kAllBits),
      m_StringValue(kNotSetYet),
      m_TimeValue(0),
      m_OutFormat(OUTFORMAT_TEXT) {}

// The typed constructors leave the members of other kinds at 0 (and the text empty).
CField::CField(std::uint32_t id, std::uint16_t value, CString trans2, CString name)
    : m_Size(2),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_INTEGER),
      m_Value(value),
      m_TimeValue(0),
      m_Trans(Decimal(value)),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_DECIMAL),
      m_Name(std::move(name)) {}

CField::CField(std::uint32_t id, std::uint32_t value, CString trans2, CString name)
    : m_Size(4),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_INTEGER),
      m_Value(value),
      m_TimeValue(0),
      // The 32 bits read as signed: 4294967295 reads "-1".
      m_Trans(Decimal(static_cast<std::int32_t>(value))),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_TEXT),
      m_Name(std::move(name)) {}

CField::CField(std::uint32_t id, std::int32_t value, CString trans2, CString name)
    : m_Size(4),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_INTEGER),
      m_Value(static_cast<unsigned long long>(static_cast<long long>(value))),
      m_TimeValue(0),
      m_Trans(Decimal(value)),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_TEXT),
      m_Name(std::move(name)) {}

CField::CField(std::uint32_t id, CString value, CString trans2, CString name)
    : m_Size(value.GetLength() + 1),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_STRING),
      m_Value(0),
      m_StringValue(value),
      m_TimeValue(0),
      m_Trans(std::move(value)),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_TEXT),
      m_Name(std::move(name)) {}

CField::CField(std::uint32_t id, CTime value, CString trans2, CString name)
    : m_Size(4),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_TIME),
      m_Value(0),
      m_TimeValue(value),
      m_Trans(value.Format("%c")),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_TEXT),
      m_Name(std::move(name)) {}

CField::CField(std::uint32_t id, unsigned long long value, CString trans2, CString name)
    : m_Size(8),
      m_OutputFlags(0),
      m_Id(id),
      m_FieldType(OUTTYPE_UINT64),
      m_Value(value),
      m_TimeValue(0),
      m_Trans2(std::move(trans2)),
      m_OutFormat(OUTFORMAT_TEXT),
      m_Name(std::move(name)) {
  m_Trans.Format("0x%08x:%08x", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value & 0xFFFFFFFFu));
}

CField::CField(const CField& other) = default;

CField::CField(const CField* other) : CField(*other) {}

CField& CField::operator=(const CField& other) = default;

CField::~CField() = default;

std::int32_t CField::SetId(std::uint32_t id, CString name) {
  m_Id = id;
  m_Name = std::move(name);
  return 1;
}

std::uint32_t CField::GetId() const { return m_Id; }

std::int32_t CField::SetTrans(CString trans, OUTFORMAT format, CString trans2) {
  m_Trans = std::move(trans);
  m_OutFormat = format;
  m_Trans2 = std::move(trans2);
  return 1;
}

std::int32_t CField::GetTrans(CString& trans, OUTFORMAT& format, CString& trans2) const {
  trans = m_Trans;
  format = m_OutFormat;
  trans2 = m_Trans2;
  return 1;
}

std::int32_t CField::SetValue(std::uint16_t value) {
  m_FieldType = OUTTYPE_INTEGER;
  m_Value = value;
  m_Size = 2;
  return 1;
}

std::int32_t CField::SetValue(std::uint32_t value) {
  m_FieldType = OUTTYPE_INTEGER;
  m_Value = value;
  m_Size = 4;
  return 1;
}

std::int32_t CField::SetValue(std::int32_t value) {
  m_FieldType = OUTTYPE_INTEGER;
  m_Value = static_cast<unsigned long long>(static_cast<long long>(value));
  m_Size = 4;
  return 1;
}

std::int32_t CField::SetValue(unsigned long long value) {
  m_FieldType = OUTTYPE_UINT64;
  m_Value = value;
  m_Size = 8;
  return 1;
}

std::int32_t CField::SetValue(CString value) {
  m_FieldType = OUTTYPE_STRING;
  m_StringValue = "\"" + value + "\"";
  m_Size = m_StringValue.GetLength() + 1;
  return 1;
}

std::int32_t CField::SetValue(CTime value) {
  m_FieldType = OUTTYPE_TIME;
  m_TimeValue = value;
  m_Size = 4;
  return 1;
}

CField::OUTTYPE CField::GetFieldType() const { return m_FieldType; }

std::uint32_t CField::AddOutput(std::uint32_t flags) {
  m_OutputFlags |= flags;
  return m_OutputFlags;
}

std::int32_t CField::TestOutput(std::uint32_t mask) const { return static_cast<std::int32_t>(m_OutputFlags & mask); }
