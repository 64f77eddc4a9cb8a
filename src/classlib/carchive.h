#pragma once
// CArchive: stores objects and values to a CFile (or CMemFile) and loads them back, in the
// class library's persistent object format, so that archives pass between evtkit and hosts
// built on the original class library:
//  - values little-endian, 8 to 64 bits wide;
//  - strings as a length prefix (one byte below 0xFF; 0xFF then 16 bits below 0xFFFE; 0xFF 0xFFFF
//    then 32 bits) and the single-byte characters; 0xFF 0xFFFE marks UTF-16 text on reading;
//  - element counts as 16 bits, or 0xFFFF then 32 bits;
//  - objects as a tag: 0 for null, 0xFFFF then a class record (schema, name length, name) for a
//    class new to the archive, 0x8000|index for a class seen before, the index alone for an
//    object seen before; indexes above 0x7FFE are written as 0x7FFF then 32 bits. Classes and
//    objects share one index counter that starts at 1.
// Everything read is checked against what remains of the archive: a failure raises
// CArchiveException with the archive's file name and the offset in its detail.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "classlib/containers/carray.h"
#include "classlib/cexception.h"
#include "classlib/cfile.h"
#include "classlib/cobject.h"
#include "classlib/cstring.h"

class EVTKIT_API CArchive {
 public:
  enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

  // The archive stores to or loads from `file` (which stays the caller's), starting at its
  // current position.
  CArchive(CFile* file, UINT mode, int bufferSize = 4096, void* buffer = nullptr);
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;
  // Closes the archive if Close was not called (a storing archive writes what it holds).
  ~CArchive();

  BOOL IsLoading() const { return loading_; }
  BOOL IsStoring() const { return !loading_; }
  BOOL IsBufferEmpty() const { return loading_ ? cursor_ == end_ : cursor_ == 0; }
  CFile* GetFile() const { return file_; }

  // Storing: writes the buffered bytes to the file. Loading: nothing to do.
  void Flush();
  // Flushes and detaches the file; the archive is unusable afterwards.
  void Close();
  // Detaches the file without writing what is buffered.
  void Abort();

  // Raw bytes. Read returns how many bytes it read: fewer only at the end of the archive.
  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);

  // Values, little-endian.
  CArchive& operator<<(char value) { return WriteValue<std::uint8_t>(static_cast<std::uint8_t>(value)); }
  CArchive& operator<<(signed char value) { return WriteValue<std::uint8_t>(static_cast<std::uint8_t>(value)); }
  CArchive& operator<<(unsigned char value) { return WriteValue<std::uint8_t>(value); }
  CArchive& operator<<(short value) { return WriteValue<std::uint16_t>(static_cast<std::uint16_t>(value)); }
  CArchive& operator<<(unsigned short value) { return WriteValue<std::uint16_t>(value); }
  CArchive& operator<<(int value) { return WriteValue<std::uint32_t>(static_cast<std::uint32_t>(value)); }
  CArchive& operator<<(unsigned int value) { return WriteValue<std::uint32_t>(value); }
  CArchive& operator<<(long value) { return WriteValue<std::uint64_t>(static_cast<std::uint64_t>(value)); }
  CArchive& operator<<(unsigned long value) { return WriteValue<std::uint64_t>(value); }
  CArchive& operator<<(long long value) { return WriteValue<std::uint64_t>(static_cast<std::uint64_t>(value)); }
  CArchive& operator<<(unsigned long long value) { return WriteValue<std::uint64_t>(value); }
  CArchive& operator<<(float value);
  CArchive& operator<<(double value);

  CArchive& operator>>(char& value) { return ReadInto<std::uint8_t>(value); }
  CArchive& operator>>(signed char& value) { return ReadInto<std::uint8_t>(value); }
  CArchive& operator>>(unsigned char& value) { return ReadInto<std::uint8_t>(value); }
  CArchive& operator>>(short& value) { return ReadInto<std::uint16_t>(value); }
  CArchive& operator>>(unsigned short& value) { return ReadInto<std::uint16_t>(value); }
  CArchive& operator>>(int& value) { return ReadInto<std::uint32_t>(value); }
  CArchive& operator>>(unsigned int& value) { return ReadInto<std::uint32_t>(value); }
  CArchive& operator>>(long& value) { return ReadInto<std::uint64_t>(value); }
  CArchive& operator>>(unsigned long& value) { return ReadInto<std::uint64_t>(value); }
  CArchive& operator>>(long long& value) { return ReadInto<std::uint64_t>(value); }
  CArchive& operator>>(unsigned long long& value) { return ReadInto<std::uint64_t>(value); }
  CArchive& operator>>(float& value);
  CArchive& operator>>(double& value);

  // Archived strings.
  void WriteString(const CString& text);
  void ReadString(CString& text);

  // Element counts.
  void WriteCount(std::uint64_t count);
  std::uint64_t ReadCount();

  // Objects (null, a new class with its record, a class reference, a back-reference).
  void WriteObject(const CObject* object);
  // Reads an object; it must be of `required` or a class derived from it (else badClass).
  // The archive creates it through its class's factory; the caller owns it.
  CObject* ReadObject(const CRuntimeClass* required);
  // The same; *created tells whether the object was created here (true) or is the null object
  // or one read before (false), for owners that must not take an object twice.
  CObject* ReadObject(const CRuntimeClass* required, bool* created);

  // Class tags alone: a new class with its record, or a reference to one seen before.
  void WriteClass(const CRuntimeClass* runtimeClass);
  // Reads a class tag. When `objectTag` is given, an object tag is accepted too: the result is
  // then null and *objectTag holds the object index (0: null object).
  CRuntimeClass* ReadClass(const CRuntimeClass* required = nullptr, UINT* schema = nullptr,
                           DWORD* objectTag = nullptr);
  // WriteClass when storing; when loading, ReadClass requiring that class, whose stored schema
  // GetObjectSchema then reports.
  void SerializeClass(const CRuntimeClass* runtimeClass);
  // The stored schema of the object being read, once; (UINT)-1 when none is pending.
  UINT GetObjectSchema();
  void SetObjectSchema(UINT schema) { objectSchema_ = schema; }

  // --- evtkit's own helpers for bodies that check what they read.
  // The archive's file name ("" for memory).
  CString GetArchiveName() const;
  // The offset in the file of the next byte to be read or written.
  std::uint64_t GetOffset() const;
  // Loading: the bytes that remain to be read.
  std::uint64_t GetBytesRemaining() const;
  // Loading: raises endOfFile unless `count` bytes remain; `what` names the item.
  void RequireBytes(std::uint64_t count, const char* what) const;
  // Loading: reads exactly `count` bytes, or raises endOfFile without reading any.
  void ReadExactly(void* buffer, std::uint64_t count, const char* what);
  // Raises CArchiveException(cause) with the archive's name and "offset N: what".
  [[noreturn]] void ThrowAt(int cause, std::uint64_t offset, const std::string& what) const;
  // The same without the archive's name: a class's own check of the body it reads raises its
  // exception unnamed, as it does from memory, and whoever opened the file names it.
  [[noreturn]] void ThrowUnnamedAt(int cause, std::uint64_t offset, const std::string& what) const;

 private:
  template <typename Wire, typename T>
  CArchive& ReadInto(T& value) {
    Wire wire;
    ReadLittleEndian(&wire, sizeof wire, "a value");
    value = static_cast<T>(wire);
    return *this;
  }
  template <typename Wire>
  CArchive& WriteValue(Wire value) {
    WriteLittleEndian(&value, sizeof value);
    return *this;
  }
  void ReadLittleEndian(void* value, unsigned size, const char* what);
  void WriteLittleEndian(const void* value, unsigned size);
  std::uint16_t ReadWord(const char* what);
  std::uint32_t ReadDword(const char* what);
  void FillBuffer();
  void RequireLoading() const;
  void RequireStoring() const;
  void WriteIndexTag(DWORD index, bool isClass);
  DWORD NextIndex();

  struct LoadedEntry {
    CObject* object;            // an object entry
    CRuntimeClass* runtimeClass;  // a class entry
    UINT schema;                // the class's stored schema
  };

  CFile* file_;
  bool loading_;
  bool noFlushOnDelete_;
  std::vector<BYTE> buffer_;
  std::size_t cursor_ = 0;  // loading: next byte in buffer_; storing: bytes buffered
  std::size_t end_ = 0;     // loading: bytes valid in buffer_
  std::uint64_t filePosition_ = 0;  // loading: the file's position after the bytes in buffer_
  std::uint64_t fileLength_ = 0;    // loading: the file's length
  UINT objectSchema_ = static_cast<UINT>(-1);
  DWORD mapCount_ = 1;
  std::unordered_map<const void*, DWORD> stored_;  // objects and classes already written
  std::vector<LoadedEntry> loaded_;                // index -> object or class already read
};

// The global operators of the class library.
EVTKIT_API CArchive& operator<<(CArchive& archive, const CString& text);
EVTKIT_API CArchive& operator>>(CArchive& archive, CString& text);
EVTKIT_API CArchive& operator<<(CArchive& archive, const CObject* object);
EVTKIT_API CArchive& operator>>(CArchive& archive, CObject*& object);
EVTKIT_API CArchive& operator>>(CArchive& archive, const CObject*& object);

// Archives the elements of an array. The default takes them as raw bytes; classes whose
// elements are objects provide their own overload.
template <class TYPE>
void SerializeElements(CArchive& archive, TYPE* elements, int count) {
  if (count <= 0) return;
  std::uint64_t size = static_cast<std::uint64_t>(count) * sizeof(TYPE);
  if (archive.IsStoring()) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(elements);
    for (std::uint64_t done = 0; done < size;) {
      UINT chunk = static_cast<UINT>(std::min<std::uint64_t>(size - done, 0x40000000u));
      archive.Write(bytes + done, chunk);
      done += chunk;
    }
  } else {
    archive.ReadExactly(elements, size, "array elements");
  }
}

template <class TYPE, class ARG_TYPE>
template <class Archive>
void CArray<TYPE, ARG_TYPE>::Serialize(Archive& archive) {
  if (archive.IsStoring()) {
    archive.WriteCount(static_cast<std::uint64_t>(GetSize()));
    SerializeElements(archive, GetData(), GetSize());
  } else {
    std::uint64_t offset = archive.GetOffset();
    std::uint64_t count = archive.ReadCount();
    // Every element occupies at least one byte: a larger count cannot be true.
    if (count > archive.GetBytesRemaining() || count > 0x7FFFFFFFu)
      archive.ThrowAt(CArchiveException::endOfFile, offset,
                      "array count " + std::to_string(count) + " exceeds the " +
                          std::to_string(archive.GetBytesRemaining()) + " bytes that remain");
    SetSize(static_cast<int>(count));
    SerializeElements(archive, GetData(), GetSize());
  }
}
