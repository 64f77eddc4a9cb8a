#include "classlib/carchive.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "win32/kernel32/ansi_text.h"
#include "support/byte_reader.h"

namespace {
// The tags of the persistent object format.
constexpr std::uint16_t kNullTag = 0x0000;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000u;
// Indexes must stay below the class bit of the 32-bit tag.
constexpr DWORD kMaxMapCount = 0x7FFFFFFEu;
// Class names longer than this are refused, as the class library refuses them.
constexpr std::uint16_t kMaxClassNameLength = 64;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}
}  // namespace

CArchive::CArchive(CFile* file, UINT mode, int bufferSize, void* /*buffer*/)
    : file_(file), loading_((mode & load) != 0), noFlushOnDelete_((mode & bNoFlushOnDelete) != 0) {
  if (!file_) AfxThrowArchiveException(CArchiveException::generic, nullptr, "no file given to the archive");
  try {
    buffer_.resize(static_cast<std::size_t>(bufferSize < 512 ? 512 : bufferSize));
    loaded_.push_back(LoadedEntry{nullptr, nullptr, 0});  // index 0: the null object
    if (loading_) {
      // A file being loaded does not change under the archive: its length and position are
      // taken once and the position followed from there.
      filePosition_ = file_->GetPosition();
      fileLength_ = file_->GetLength();
    }
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

CArchive::~CArchive() {
  if (!file_) return;
  if (noFlushOnDelete_) {
    Abort();
    return;
  }
  try {
    Close();
  } catch (CException* e) {
    // A destructor cannot report; callers that care call Close themselves.
    e->Delete();
    file_ = nullptr;
  }
}

void CArchive::Flush() {
  if (!file_ || loading_) return;
  if (cursor_ > 0) {
    std::size_t count = cursor_;
    cursor_ = 0;
    file_->Write(buffer_.data(), static_cast<UINT>(count));
  }
}

void CArchive::Close() {
  if (!file_) return;
  Flush();
  file_ = nullptr;
}

void CArchive::Abort() {
  cursor_ = end_ = 0;
  file_ = nullptr;
}

CString CArchive::GetArchiveName() const { return file_ ? file_->GetFilePath() : CString(); }

std::uint64_t CArchive::GetOffset() const {
  if (!file_) return 0;
  if (loading_) return filePosition_ - (end_ - cursor_);
  return file_->GetPosition() + cursor_;
}

std::uint64_t CArchive::GetBytesRemaining() const {
  if (!file_ || !loading_) return 0;
  return (end_ - cursor_) + (fileLength_ > filePosition_ ? fileLength_ - filePosition_ : 0);
}

void CArchive::ThrowAt(int cause, std::uint64_t offset, const std::string& what) const {
  std::string detail = "offset " + std::to_string(offset) + ": " + what;
  AfxThrowArchiveException(cause, GetArchiveName(), detail.c_str());
}

void CArchive::ThrowUnnamedAt(int cause, std::uint64_t offset, const std::string& what) const {
  std::string detail = "offset " + std::to_string(offset) + ": " + what;
  AfxThrowArchiveException(cause, nullptr, detail.c_str());
}

void CArchive::RequireLoading() const {
  if (!file_) AfxThrowArchiveException(CArchiveException::generic, nullptr, "the archive is closed");
  if (!loading_) ThrowAt(CArchiveException::writeOnly, GetOffset(), "reading from an archive that stores");
}

void CArchive::RequireStoring() const {
  if (!file_) AfxThrowArchiveException(CArchiveException::generic, nullptr, "the archive is closed");
  if (loading_) ThrowAt(CArchiveException::readOnly, GetOffset(), "writing to an archive that loads");
}

void CArchive::RequireBytes(std::uint64_t count, const char* what) const {
  RequireLoading();
  std::uint64_t remaining = GetBytesRemaining();
  if (count > remaining)
    ThrowAt(CArchiveException::endOfFile, GetOffset(),
            std::string(what) + " needs " + std::to_string(count) + " bytes, " + std::to_string(remaining) +
                " remain");
}

void CArchive::FillBuffer() {
  std::size_t left = end_ - cursor_;
  if (left > 0 && cursor_ > 0) std::memmove(buffer_.data(), buffer_.data() + cursor_, left);
  cursor_ = 0;
  end_ = left;
  UINT got = file_->Read(buffer_.data() + end_, static_cast<UINT>(buffer_.size() - end_));
  end_ += got;
  filePosition_ += got;
}

UINT CArchive::Read(void* buffer, UINT count) {
  RequireLoading();
  BYTE* out = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    if (cursor_ == end_) {
      // Large reads go straight to the file.
      if (count - done >= buffer_.size()) {
        UINT got = file_->Read(out + done, count - done);
        filePosition_ += got;
        done += got;
        break;
      }
      FillBuffer();
      if (cursor_ == end_) break;
    }
    std::size_t n = std::min<std::size_t>(end_ - cursor_, count - done);
    std::memcpy(out + done, buffer_.data() + cursor_, n);
    cursor_ += n;
    done += static_cast<UINT>(n);
  }
  return done;
}

void CArchive::ReadExactly(void* buffer, std::uint64_t count, const char* what) {
  if (count == 0) {
    RequireLoading();
    return;
  }
  // What the buffer already holds needs no look at the file.
  if (file_ && loading_ && count <= end_ - cursor_) {
    std::memcpy(buffer, buffer_.data() + cursor_, static_cast<std::size_t>(count));
    cursor_ += static_cast<std::size_t>(count);
    return;
  }
  RequireBytes(count, what);
  BYTE* out = static_cast<BYTE*>(buffer);
  std::uint64_t offset = GetOffset();
  for (std::uint64_t done = 0; done < count;) {
    UINT chunk = static_cast<UINT>(std::min<std::uint64_t>(count - done, 0x40000000u));
    UINT got = Read(out + done, chunk);
    if (got == 0) ThrowAt(CArchiveException::endOfFile, offset, std::string(what) + " ends early");
    done += got;
  }
}

void CArchive::Write(const void* buffer, UINT count) {
  RequireStoring();
  const BYTE* in = static_cast<const BYTE*>(buffer);
  if (count >= buffer_.size()) {
    Flush();
    file_->Write(in, count);
    return;
  }
  if (cursor_ + count > buffer_.size()) Flush();
  std::memcpy(buffer_.data() + cursor_, in, count);
  cursor_ += count;
}

void CArchive::ReadLittleEndian(void* value, unsigned size, const char* what) {
  BYTE bytes[8];
  ReadExactly(bytes, size, what);
  std::uint64_t result = 0;
  for (unsigned i = 0; i < size; ++i) result |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  switch (size) {
    case 1: *static_cast<std::uint8_t*>(value) = static_cast<std::uint8_t>(result); break;
    case 2: *static_cast<std::uint16_t*>(value) = static_cast<std::uint16_t>(result); break;
    case 4: *static_cast<std::uint32_t*>(value) = static_cast<std::uint32_t>(result); break;
    default: *static_cast<std::uint64_t*>(value) = result; break;
  }
}

void CArchive::WriteLittleEndian(const void* value, unsigned size) {
  std::uint64_t v = 0;
  switch (size) {
    case 1: v = *static_cast<const std::uint8_t*>(value); break;
    case 2: v = *static_cast<const std::uint16_t*>(value); break;
    case 4: v = *static_cast<const std::uint32_t*>(value); break;
    default: v = *static_cast<const std::uint64_t*>(value); break;
  }
  BYTE bytes[8];
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
  Write(bytes, size);
}

std::uint16_t CArchive::ReadWord(const char* what) {
  std::uint16_t value;
  ReadLittleEndian(&value, 2, what);
  return value;
}

std::uint32_t CArchive::ReadDword(const char* what) {
  std::uint32_t value;
  ReadLittleEndian(&value, 4, what);
  return value;
}

CArchive& CArchive::operator<<(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return *this << bits;
}

CArchive& CArchive::operator<<(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return *this << bits;
}

CArchive& CArchive::operator>>(float& value) {
  std::uint32_t bits;
  *this >> bits;
  std::memcpy(&value, &bits, sizeof bits);
  return *this;
}

CArchive& CArchive::operator>>(double& value) {
  std::uint64_t bits;
  *this >> bits;
  std::memcpy(&value, &bits, sizeof bits);
  return *this;
}

// --- Strings

void CArchive::WriteString(const CString& text) {
  std::uint64_t length = static_cast<std::uint64_t>(text.GetLength());
  // 0xFFFE as a 16-bit length would read as the Unicode mark: it takes the 32-bit form.
  if (length < 0xFF) {
    *this << static_cast<std::uint8_t>(length);
  } else if (length < 0xFFFE) {
    *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(length);
  } else if (length < 0xFFFFFFFFu) {
    *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFF)
          << static_cast<std::uint32_t>(length);
  } else {
    *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFF)
          << static_cast<std::uint32_t>(0xFFFFFFFFu) << length;
  }
  Write(text.GetString(), static_cast<UINT>(length));
}

void CArchive::ReadString(CString& text) {
  RequireLoading();
  std::uint64_t offset = GetOffset();
  bool unicode = false;
  std::uint64_t length = 0;
  for (;;) {
    std::uint8_t byteLength;
    ReadLittleEndian(&byteLength, 1, "a string length");
    if (byteLength < 0xFF) {
      length = byteLength;
      break;
    }
    std::uint16_t wordLength = ReadWord("a string length");
    if (wordLength == 0xFFFE) {
      // The Unicode mark; the length prefix follows again, counting UTF-16 units.
      if (unicode) ThrowAt(CArchiveException::generic, offset, "a string carries the Unicode mark twice");
      unicode = true;
      continue;
    }
    if (wordLength < 0xFFFF) {
      length = wordLength;
      break;
    }
    std::uint32_t dwordLength = ReadDword("a string length");
    if (dwordLength < 0xFFFFFFFFu) {
      length = dwordLength;
      break;
    }
    ReadLittleEndian(&length, 8, "a string length");
    break;
  }
  std::uint64_t remaining = GetBytesRemaining();
  std::uint64_t bytes = unicode ? length * 2 : length;
  if (length > remaining || bytes > remaining)
    ThrowAt(CArchiveException::endOfFile, offset,
            "a string of " + std::to_string(length) + (unicode ? " UTF-16 units" : " bytes") + " exceeds the " +
                std::to_string(remaining) + " bytes that remain");
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
    ThrowAt(CArchiveException::generic, offset, "a string of " + std::to_string(length) + " characters is too long");
  try {
    if (unicode) {
      std::u16string units(static_cast<std::size_t>(length), u'\0');
      std::vector<BYTE> raw(static_cast<std::size_t>(bytes));
      ReadExactly(raw.data(), bytes, "a string");
      for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(evtkit::support::LoadLe16(raw.data() + 2 * i));
      // Converted with the machine's ANSI code page; characters it lacks become "?".
      text = CString(evtkit::win32::AnsiFromUtf16(units));
    } else {
      std::string chars(static_cast<std::size_t>(length), '\0');
      ReadExactly(chars.data(), length, "a string");
      text = CString(std::string_view(chars));
    }
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

CArchive& operator<<(CArchive& archive, const CString& text) {
  archive.WriteString(text);
  return archive;
}

CArchive& operator>>(CArchive& archive, CString& text) {
  archive.ReadString(text);
  return archive;
}

// --- Counts

void CArchive::WriteCount(std::uint64_t count) {
  if (count < 0xFFFF) {
    *this << static_cast<std::uint16_t>(count);
  } else if (count < 0xFFFFFFFFu) {
    *this << static_cast<std::uint16_t>(0xFFFF) << static_cast<std::uint32_t>(count);
  } else {
    *this << static_cast<std::uint16_t>(0xFFFF) << static_cast<std::uint32_t>(0xFFFFFFFFu) << count;
  }
}

std::uint64_t CArchive::ReadCount() {
  std::uint16_t wordCount = ReadWord("an element count");
  if (wordCount != 0xFFFF) return wordCount;
  std::uint32_t dwordCount = ReadDword("an element count");
  if (dwordCount != 0xFFFFFFFFu) return dwordCount;
  std::uint64_t count;
  ReadLittleEndian(&count, 8, "an element count");
  return count;
}

// --- Classes and objects

DWORD CArchive::NextIndex() {
  if (mapCount_ > kMaxMapCount)
    ThrowAt(CArchiveException::badIndex, GetOffset(), "the archive holds too many objects");
  return mapCount_++;
}

void CArchive::WriteIndexTag(DWORD index, bool isClass) {
  if (index < kBigObjectTag) {
    *this << static_cast<std::uint16_t>(isClass ? (kClassTag | index) : index);
  } else {
    *this << kBigObjectTag << static_cast<std::uint32_t>(isClass ? (kBigClassTag | index) : index);
  }
}

void CRuntimeClass::Store(CArchive& archive) const {
  std::size_t length = std::strlen(m_lpszClassName);
  archive << static_cast<std::uint16_t>(m_wSchema & 0xFFFF) << static_cast<std::uint16_t>(length);
  archive.Write(m_lpszClassName, static_cast<UINT>(length));
}

namespace {
// Reads a class record (schema, name length, name) and gives the stored name and schema.
void ReadClassRecord(CArchive& archive, std::string& name, UINT& schema) {
  std::uint64_t offset = archive.GetOffset();
  std::uint16_t storedSchema;
  std::uint16_t length;
  archive >> storedSchema >> length;
  if (length == 0 || length > kMaxClassNameLength)
    archive.ThrowAt(CArchiveException::badClass, offset,
                    "a class name of " + std::to_string(length) + " characters");
  name.assign(length, '\0');
  archive.ReadExactly(name.data(), length, "a class name");
  schema = storedSchema;
}
}  // namespace

CRuntimeClass* CRuntimeClass::Load(CArchive& archive, UINT* schema) {
  std::string name;
  UINT storedSchema = 0;
  ReadClassRecord(archive, name, storedSchema);
  if (schema) *schema = storedSchema;
  return FromName(name.c_str());
}

void CArchive::WriteClass(const CRuntimeClass* runtimeClass) {
  RequireStoring();
  if (!runtimeClass || runtimeClass->m_wSchema == 0xFFFF)
    ThrowAt(CArchiveException::badClass, GetOffset(),
            std::string("class ") + (runtimeClass ? runtimeClass->m_lpszClassName : "(none)") +
                " cannot be archived");
  auto found = stored_.find(runtimeClass);
  if (found != stored_.end()) {
    WriteIndexTag(found->second, true);
    return;
  }
  DWORD index = NextIndex();
  try {
    stored_.emplace(runtimeClass, index);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  *this << kNewClassTag;
  runtimeClass->Store(*this);
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* required, UINT* schema, DWORD* objectTag) {
  RequireLoading();
  std::uint64_t offset = GetOffset();
  std::uint16_t tag = ReadWord("an object tag");
  DWORD fullTag;
  if (tag == kBigObjectTag)
    fullTag = ReadDword("an object tag");
  else
    fullTag = (static_cast<DWORD>(tag & kClassTag) << 16) | (tag & ~kClassTag & 0xFFFF);

  CRuntimeClass* runtimeClass = nullptr;
  UINT storedSchema = 0;
  if (tag == kNewClassTag) {
    std::string name;
    ReadClassRecord(*this, name, storedSchema);
    runtimeClass = CRuntimeClass::FromName(name.c_str());
    if (!runtimeClass || !runtimeClass->m_pfnCreateObject)
      ThrowAt(CArchiveException::badClass, offset, "class \"" + name + "\" is not registered");
    UINT registered = runtimeClass->m_wSchema & 0xFFFF;
    if (!(runtimeClass->m_wSchema & VERSIONABLE_SCHEMA) && storedSchema != registered)
      ThrowAt(CArchiveException::badSchema, offset,
              "class \"" + name + "\" stored with schema " + std::to_string(storedSchema) + ", expected " +
                  std::to_string(registered));
    DWORD index = NextIndex();
    try {
      loaded_.push_back(LoadedEntry{nullptr, runtimeClass, storedSchema});
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
    (void)index;
  } else if (!(fullTag & kBigClassTag)) {
    // An object tag: the null object or an object read before.
    if (!objectTag) ThrowAt(CArchiveException::badIndex, offset, "an object tag where a class was expected");
    *objectTag = fullTag;
    return nullptr;
  } else {
    DWORD index = fullTag & ~kBigClassTag;
    if (index == 0 || index >= loaded_.size() || !loaded_[index].runtimeClass)
      ThrowAt(CArchiveException::badIndex, offset, "class reference " + Hex(index) + " names no class read before");
    runtimeClass = loaded_[index].runtimeClass;
    storedSchema = loaded_[index].schema;
  }
  if (required && !runtimeClass->IsDerivedFrom(required))
    ThrowAt(CArchiveException::badClass, offset,
            std::string("an object of class \"") + runtimeClass->m_lpszClassName + "\" where \"" +
                required->m_lpszClassName + "\" was expected");
  if (schema) *schema = storedSchema;
  return runtimeClass;
}

void CArchive::SerializeClass(const CRuntimeClass* runtimeClass) {
  if (IsStoring()) {
    WriteClass(runtimeClass);
  } else {
    UINT schema = 0;
    ReadClass(runtimeClass, &schema);
    objectSchema_ = schema;
  }
}

UINT CArchive::GetObjectSchema() {
  UINT schema = objectSchema_;
  objectSchema_ = static_cast<UINT>(-1);
  return schema;
}

void CArchive::WriteObject(const CObject* object) {
  RequireStoring();
  if (!object) {
    *this << kNullTag;
    return;
  }
  auto found = stored_.find(object);
  if (found != stored_.end()) {
    WriteIndexTag(found->second, false);
    return;
  }
  WriteClass(object->GetRuntimeClass());
  DWORD index = NextIndex();
  try {
    stored_.emplace(object, index);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  const_cast<CObject*>(object)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* required) { return ReadObject(required, nullptr); }

CObject* CArchive::ReadObject(const CRuntimeClass* required, bool* created) {
  RequireLoading();
  if (created) *created = false;
  std::uint64_t offset = GetOffset();
  UINT schema = 0;
  DWORD objectTag = 0;
  CRuntimeClass* runtimeClass = ReadClass(required, &schema, &objectTag);
  if (!runtimeClass) {
    if (objectTag >= loaded_.size() || loaded_[objectTag].runtimeClass)
      ThrowAt(CArchiveException::badIndex, offset, "object reference " + Hex(objectTag) + " names no object read before");
    CObject* object = loaded_[objectTag].object;
    if (object && required && !object->IsKindOf(required))
      ThrowAt(CArchiveException::badClass, offset,
              std::string("a reference to an object of class \"") + object->GetRuntimeClass()->m_lpszClassName +
                  "\" where \"" + required->m_lpszClassName + "\" was expected");
    return object;
  }
  CObject* object = runtimeClass->CreateObject();
  if (!object) ThrowAt(CArchiveException::badClass, offset, std::string("class \"") + runtimeClass->m_lpszClassName + "\" cannot be created");
  std::size_t slot = loaded_.size();
  try {
    NextIndex();
    loaded_.push_back(LoadedEntry{object, nullptr, 0});
    objectSchema_ = schema;
    object->Serialize(*this);
    objectSchema_ = static_cast<UINT>(-1);
  } catch (...) {
    objectSchema_ = static_cast<UINT>(-1);
    // The object never reached the caller: it goes, and nothing may refer to it any more.
    if (slot < loaded_.size()) loaded_[slot].object = nullptr;
    delete object;
    throw;
  }
  if (created) *created = true;
  return object;
}

CArchive& operator<<(CArchive& archive, const CObject* object) {
  archive.WriteObject(object);
  return archive;
}

CArchive& operator>>(CArchive& archive, CObject*& object) {
  object = archive.ReadObject(nullptr);
  return archive;
}

CArchive& operator>>(CArchive& archive, const CObject*& object) {
  object = archive.ReadObject(nullptr);
  return archive;
}
