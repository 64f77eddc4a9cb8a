#pragma once
// The value types of EVTX binary XML: the type byte of a substitution value, with 0x80 marking
// an array of the base type.
#include <cstdint>

namespace evtkit::win32::evtx {

enum ValueType : std::uint8_t {
  kNullType = 0x00,
  kStringType = 0x01,      // UTF-16LE, no terminator
  kAnsiStringType = 0x02,  // single-byte text, no terminator
  kInt8Type = 0x03,
  kUInt8Type = 0x04,
  kInt16Type = 0x05,
  kUInt16Type = 0x06,
  kInt32Type = 0x07,
  kUInt32Type = 0x08,
  kInt64Type = 0x09,
  kUInt64Type = 0x0a,
  kReal32Type = 0x0b,
  kReal64Type = 0x0c,
  kBoolType = 0x0d,  // 32-bit
  kBinaryType = 0x0e,
  kGuidType = 0x0f,
  kSizeTType = 0x10,  // 32 or 64 bits, shown in hexadecimal
  kFileTimeType = 0x11,
  kSysTimeType = 0x12,
  kSidType = 0x13,
  kHexInt32Type = 0x14,
  kHexInt64Type = 0x15,
  kEvtHandleType = 0x20,
  kBinXmlType = 0x21,
  kEvtXmlType = 0x23,
  kArrayFlag = 0x80,
};

}  // namespace evtkit::win32::evtx
