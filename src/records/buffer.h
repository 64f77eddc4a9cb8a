#pragma once
// CBuffer: a byte buffer with stream-style operations, all inert: it never holds data.
#include "classlib/containers/carray.h"
#include "classlib/cstring.h"

class EVTKIT_API CBuffer {
 public:
  CBuffer();
  CBuffer(const CBuffer& other);
  explicit CBuffer(int size);
  ~CBuffer();

  const CBuffer& operator=(const CBuffer& other);
  std::int32_t operator==(const CBuffer& other) const;
  std::int32_t operator!=(const CBuffer& other) const;

  CBuffer& operator<<(CString text);
  CBuffer& operator>>(CString& text);
  CBuffer& operator<<(int value);
  CBuffer& operator>>(int& value);
  CBuffer& Write(unsigned char* data, int count);
  CBuffer& Read(unsigned char* data, int count);
  std::int32_t GetSize();
  CBuffer& Rewind();

 protected:
  const unsigned char* get_position() const;
  void set_position(unsigned char* const position);

 private:
  CByteArray m_Storage;
  unsigned char* m_pPosition;
};
