#pragma once
// CField: one named, typed item of a translation result. Rule modules create fields on the
// heap (with the process-wide operator new) and hand them to a CEvtInfo, which owns them; the
// host reads the members directly. Rule modules and the host are built against this one
// declaration, so the members, their order and their widths are part of the interface.
//
// Overloads. Every value overload names its exact width:
//   uint16_t            unsigned 16-bit integer  (kind OUTTYPE_INTEGER, size 2)
//   uint32_t            unsigned 32-bit integer  (kind OUTTYPE_INTEGER, size 4)
//   int32_t             signed 32-bit integer    (kind OUTTYPE_INTEGER, size 4)
//   unsigned long long  unsigned 64-bit number   (kind OUTTYPE_UINT64, size 8)
//   CString             text                     (kind OUTTYPE_STRING)
//   CTime               point in time            (kind OUTTYPE_TIME, size 4)
// Which one a caller reaches: an int literal (5, -1), a char, a short or a bool reach int32_t;
// 5u reaches uint32_t; 5ull reaches unsigned long long. On this platform size_t and uint64_t
// are unsigned long, which reaches the 64-bit overload as well (its value keeps all 64 bits).
// A signed 64-bit value (long, long long) reaches none: the caller picks a width with a cast.
// A text literal reaches CString.
#include <cstdint>
#include <utility>

#include "classlib/cstring.h"
#include "classlib/ctime.h"
#include "support/export.h"

class EVTKIT_API CField {
 public:
  // The kind of the stored value (m_FieldType).
  enum OUTTYPE : std::int32_t {
    OUTTYPE_UINT64 = 0,   // m_Value, size 8
    OUTTYPE_INTEGER = 1,  // m_Value widened from 16 or 32 bits, size 2 or 4
    OUTTYPE_STRING = 2,   // m_StringValue, size = its length + 1
    OUTTYPE_TIME = 3,     // m_TimeValue, size 4
    OUTTYPE_NOTSET = 4,   // no value yet (default-constructed field only)
  };

  // The output format code (m_OutFormat). The library stores it and hands it back, never acts
  // on it; the codes are the vocabulary that rule modules and hosts share. The library itself
  // assigns OUTFORMAT_DECIMAL (the 16-bit constructor) and OUTFORMAT_TEXT (everything else).
  enum OUTFORMAT : std::int32_t {
    OUTFORMAT_DECIMAL = 0,  // show the number in decimal
    OUTFORMAT_HEX = 1,      // show the number in hexadecimal
    OUTFORMAT_FLAGS = 2,    // the number is a set of bits; m_Trans names them
    OUTFORMAT_HEXDUMP = 3,  // m_Trans is a line of a hex dump
    OUTFORMAT_TEXT = 4,     // show m_Trans as it stands
  };

  CField();
  CField(std::uint32_t id, std::uint16_t value, CString trans2, CString name);
  CField(std::uint32_t id, std::uint32_t value, CString trans2, CString name);
  CField(std::uint32_t id, std::int32_t value, CString trans2, CString name);
  CField(std::uint32_t id, CString value, CString trans2, CString name);
  CField(std::uint32_t id, CTime value, CString trans2, CString name);
  CField(std::uint32_t id, unsigned long long value, CString trans2, CString name);
  // size_t and uint64_t: the 64-bit field.
  CField(std::uint32_t id, unsigned long value, CString trans2, CString name)
      : CField(id, static_cast<unsigned long long>(value), std::move(trans2),
               std::move(name)) {}
  CField(std::uint32_t id, long value, CString trans2, CString name) = delete;
  CField(std::uint32_t id, long long value, CString trans2, CString name) = delete;

  CField(const CField& other);
  // The copy of the field that `other` points to; `other` must not be null.
  explicit CField(const CField* other);
  CField& operator=(const CField& other);
  ~CField();

  std::int32_t SetId(std::uint32_t id, CString name);
  std::uint32_t GetId() const;

  std::int32_t SetTrans(CString trans, OUTFORMAT format, CString trans2);
  std::int32_t GetTrans(CString& trans, OUTFORMAT& format, CString& trans2) const;

  // Each stores the value into the member of its kind and sets the kind and the size; the
  // members of other kinds keep what they held.
  std::int32_t SetValue(std::uint16_t value);
  std::int32_t SetValue(std::uint32_t value);
  std::int32_t SetValue(std::int32_t value);
  std::int32_t SetValue(unsigned long long value);
  std::int32_t SetValue(unsigned long value) { return SetValue(static_cast<unsigned long long>(value)); }
  std::int32_t SetValue(long value) = delete;
  std::int32_t SetValue(long long value) = delete;
  // Stores the text in double quotes: "abc" becomes "\"abc\"", size 6.
  std::int32_t SetValue(CString value);
  std::int32_t SetValue(CTime value);
  OUTTYPE GetFieldType() const;

  // ORs bits into the flag set and returns the new set.
  std::uint32_t AddOutput(std::uint32_t flags);
  // The tested bits that are set (non-zero when any is; not reduced to 1).
  std::int32_t TestOutput(std::uint32_t mask) const;

  std::int32_t m_Size;
  std::uint32_t m_OutputFlags;
  std::uint32_t m_Id;
  OUTTYPE m_FieldType;
  unsigned long long m_Value;
  CString m_StringValue;
  CTime m_TimeValue;
  CString m_Trans;
  CString m_Trans2;
  OUTFORMAT m_OutFormat;
  CString m_Name;
};

static_assert(sizeof(CField::OUTTYPE) == 4 && sizeof(CField::OUTFORMAT) == 4, "the enumerations are 32 bits wide");
