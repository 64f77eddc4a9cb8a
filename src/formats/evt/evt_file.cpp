#include "formats/evt/evt_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "win32/advapi32/ansi_event_record.h"
#include "machine/ansi_text.h"
#include "formats/evt/evt_format.h"
#include "win32/advapi32/sid_text.h"

namespace evtkit::win32 {

using namespace evt;

// The file's bytes: mapped read-only, or held in memory.
struct EvtLogFile::Storage {
  std::vector<std::uint8_t> owned;
  void* mapped = nullptr;
  std::size_t mappedSize = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  ~Storage() {
    if (mapped) munmap(mapped, mappedSize);
  }
};

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The units of the UTF-16LE text at `text` before its first NUL unit; `maxUnits` when none of
// the first `maxUnits` is NUL.
std::uint32_t Utf16LeLength(const std::uint8_t* text, std::uint32_t maxUnits) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Sixteen units at a step: each unit's test, packed to one byte, is one bit of the mask.
  for (; i + 16 <= maxUnits; i += 16) {
    const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i)), zero);
    const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i + 16)), zero);
    const int terminators = _mm_movemask_epi8(_mm_packs_epi16(low, high));
    if (terminators != 0) return i + std::uint32_t(__builtin_ctz(unsigned(terminators)));
  }
  for (; i + 8 <= maxUnits; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i));
    const int terminators = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero));
    if (terminators != 0) return i + std::uint32_t(__builtin_ctz(unsigned(terminators))) / 2;
  }
#endif
  for (; i < maxUnits; ++i)
    if (ReadU16(text + 2 * i) == 0) return i;
  return maxUnits;
}

// Why a record's bytes are not a valid record; nullopt when they are. `record` holds exactly
// `length` bytes.
std::optional<std::string> RecordDamage(const std::uint8_t* record, std::uint32_t length) {
  if (ReadU32(record + 4) != kSignature) return "the record signature is not \"LfLe\"";
  if (ReadU32(record + length - 4) != length)
    return "the closing length " + std::to_string(ReadU32(record + length - 4)) + " differs from the length " +
           std::to_string(length);
  const std::uint32_t bodyEnd = length - 4;  // the closing length follows everything else
  // Source name and computer name, NUL-terminated UTF-16.
  std::uint32_t at = kRecordFixedSize;
  for (const char* what : {"source name", "computer name"}) {
    const std::uint32_t room = (bodyEnd - at) / 2;
    const std::uint32_t units = Utf16LeLength(record + at, room);
    if (units == room) return std::string("the ") + what + " is not terminated within the record";
    at += 2 * units + 2;
  }
  const std::uint32_t sidLength = ReadU32(record + 40);
  const std::uint32_t sidOffset = ReadU32(record + 44);
  if (sidLength != 0 &&
      (sidOffset < kRecordFixedSize || std::uint64_t(sidOffset) + sidLength > bodyEnd))
    return "the user SID (offset " + std::to_string(sidOffset) + ", length " + std::to_string(sidLength) +
           ") lies outside the record";
  // A reader of the SID follows its own count of sub-authorities: it must stay in its bytes.
  if (sidLength != 0 && ValidSidLength(record + sidOffset, sidLength) == 0)
    return "the user SID at offset " + std::to_string(sidOffset) + " is malformed (revision " +
           std::to_string(sidLength >= 1 ? record[sidOffset] : 0) + ", " +
           std::to_string(sidLength >= 2 ? record[sidOffset + 1] : 0) + " sub-authorities in " +
           std::to_string(sidLength) + " bytes)";
  const std::uint32_t dataLength = ReadU32(record + 48);
  const std::uint32_t dataOffset = ReadU32(record + 52);
  if (dataLength != 0 &&
      (dataOffset < kRecordFixedSize || std::uint64_t(dataOffset) + dataLength > bodyEnd))
    return "the data (offset " + std::to_string(dataOffset) + ", length " + std::to_string(dataLength) +
           ") lies outside the record";
  const std::uint16_t stringCount = ReadU16(record + 26);
  const std::uint32_t stringOffset = ReadU32(record + 36);
  if (stringCount != 0) {
    if (stringOffset < kRecordFixedSize || stringOffset >= bodyEnd)
      return "the string offset " + std::to_string(stringOffset) + " lies outside the record";
    // The strings end where the data begins, when the data follows them.
    const std::uint32_t stringsEnd =
        (dataLength != 0 && dataOffset >= stringOffset) ? dataOffset : bodyEnd;
    at = stringOffset;
    for (std::uint32_t i = 0; i < stringCount; ++i) {
      const std::uint32_t room = (stringsEnd - at) / 2;
      const std::uint32_t units = Utf16LeLength(record + at, room);
      if (units == room)
        return "string " + std::to_string(i + 1) + " of " + std::to_string(stringCount) +
               " is not terminated within the record";
      at += 2 * units + 2;
    }
  }
  return std::nullopt;
}

std::u16string Utf16At(const std::uint8_t* record, std::uint32_t& at, std::uint32_t end) {
  std::u16string text;
  while (at + 2 <= end) {
    const char16_t unit = ReadU16(record + at);
    at += 2;
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

DecodedLogRecord DecodeRecord(const std::uint8_t* record, std::uint32_t length) {
  DecodedLogRecord decoded;
  decoded.recordNumber = ReadU32(record + 8);
  decoded.timeGenerated = ReadU32(record + 12);
  decoded.timeWritten = ReadU32(record + 16);
  decoded.eventId = ReadU32(record + 20);
  decoded.eventType = ReadU16(record + 24);
  decoded.eventCategory = ReadU16(record + 28);
  decoded.reservedFlags = ReadU16(record + 30);
  decoded.closingRecordNumber = ReadU32(record + 32);
  const std::uint32_t bodyEnd = length - 4;
  std::uint32_t at = kRecordFixedSize;
  decoded.sourceName = Utf16At(record, at, bodyEnd);
  decoded.computerName = Utf16At(record, at, bodyEnd);
  const std::uint32_t sidLength = ReadU32(record + 40);
  const std::uint32_t sidOffset = ReadU32(record + 44);
  if (sidLength != 0 && sidOffset >= kRecordFixedSize && std::uint64_t(sidOffset) + sidLength <= bodyEnd)
    decoded.sid.assign(record + sidOffset, record + sidOffset + sidLength);
  const std::uint32_t dataLength = ReadU32(record + 48);
  const std::uint32_t dataOffset = ReadU32(record + 52);
  if (dataLength != 0 && dataOffset >= kRecordFixedSize && std::uint64_t(dataOffset) + dataLength <= bodyEnd)
    decoded.data.assign(record + dataOffset, record + dataOffset + dataLength);
  const std::uint16_t stringCount = ReadU16(record + 26);
  const std::uint32_t stringOffset = ReadU32(record + 36);
  if (stringCount != 0 && stringOffset >= kRecordFixedSize && stringOffset < bodyEnd) {
    const std::uint32_t stringsEnd = (dataLength != 0 && dataOffset >= stringOffset) ? dataOffset : bodyEnd;
    at = stringOffset;
    decoded.strings.reserve(stringCount);
    for (std::uint32_t i = 0; i < stringCount; ++i) decoded.strings.push_back(Utf16At(record, at, stringsEnd));
  }
  return decoded;
}

// The record in the single-byte form when every text of it takes the one-pass copy, written
// in one go into room reserved for the largest result its lengths allow; 0 (and nothing
// appended) when a text needs iconv. The same layout as AppendAnsiRecordOf.
std::uint32_t AppendDirectAnsiRecordOf(const std::uint8_t* record, std::uint32_t length, UINT codePage,
                                       AnsiRecordBuffer& out) {
  const std::uint32_t bodyEnd = length - 4;
  const std::uint32_t sidLength = ReadU32(record + 40);
  const std::uint32_t sidOffset = ReadU32(record + 44);
  const std::uint32_t dataLength = ReadU32(record + 48);
  const std::uint32_t dataOffset = ReadU32(record + 52);
  const std::uint16_t stringCount = ReadU16(record + 26);
  const std::uint32_t stringOffset = ReadU32(record + 36);
  const bool hasSid = sidLength != 0 && sidOffset >= kRecordFixedSize && std::uint64_t(sidOffset) + sidLength <= bodyEnd;
  const bool hasData =
      dataLength != 0 && dataOffset >= kRecordFixedSize && std::uint64_t(dataOffset) + dataLength <= bodyEnd;
  const bool hasStrings = stringCount != 0 && stringOffset >= kRecordFixedSize && stringOffset < bodyEnd;
  const std::uint32_t stringsEnd =
      hasStrings ? std::min((dataLength != 0 && dataOffset >= stringOffset) ? dataOffset : bodyEnd, bodyEnd) : 0;
  // Each text takes at most one byte per unit and its NUL; the units of the names lie in the
  // body, those of the strings between their offset and their end.
  const std::size_t most = kRecordFixedSize + (bodyEnd - kRecordFixedSize) / 2 + 2 + 3 + (hasSid ? sidLength : 0) +
                           (hasStrings ? (stringsEnd - stringOffset) / 2 + std::size_t(stringCount) : 0) +
                           (hasData ? dataLength : 0) + 3 + 4;
  const std::size_t start = out.Size();
  std::uint8_t* const base = out.Extend(most);
  std::uint8_t* p = base + kRecordFixedSize;
  std::uint32_t at = kRecordFixedSize;
  // One text from `at`, up to `end`; false when it needs iconv.
  auto text = [&](std::uint32_t end) {
    const std::size_t room = (end - at) / 2;
    bool terminated = false;
    const std::size_t units = CopyDirectUtf16Le(record + at, room, codePage, reinterpret_cast<char*>(p), &terminated);
    if (!terminated && units < room) return false;
    p[units] = 0;
    p += units + 1;
    at += std::uint32_t(2 * units + (terminated ? 2 : 0));
    return true;
  };
  auto padTo4 = [&] {
    // Four zero bytes, of which the padding keeps 0 to 3: the room counted holds the fourth.
    std::memset(p, 0, 4);
    p += (4 - (p - base) % 4) % 4;
  };
  if (!text(bodyEnd) || !text(bodyEnd)) {
    out.Truncate(start);
    return 0;
  }
  padTo4();
  const auto sidOffsetOut = std::uint32_t(p - base);
  if (hasSid) {
    std::memcpy(p, record + sidOffset, sidLength);
    p += sidLength;
  }
  const auto stringOffsetOut = std::uint32_t(p - base);
  if (hasStrings) {
    at = stringOffset;
    for (std::uint32_t i = 0; i < stringCount; ++i)
      if (!text(stringsEnd)) {
        out.Truncate(start);
        return 0;
      }
  }
  const auto dataOffsetOut = std::uint32_t(p - base);
  if (hasData) {
    std::memcpy(p, record + dataOffset, dataLength);
    p += dataLength;
  }
  padTo4();
  if (std::uint64_t(p - base) + 4 > 0xFFFFFFFFu) {  // too large: the general writer says so
    out.Truncate(start);
    return 0;
  }
  const auto written = std::uint32_t(p - base + 4);
  std::memcpy(base, record, kRecordFixedSize);
  WriteU32(base + 0, written);
  WriteU32(base + 4, kSignature);
  WriteU16(base + 26, hasStrings ? stringCount : 0);
  WriteU32(base + 36, stringOffsetOut);
  WriteU32(base + 40, hasSid ? sidLength : 0);
  WriteU32(base + 44, sidOffsetOut);
  WriteU32(base + 48, hasData ? dataLength : 0);
  WriteU32(base + 52, dataOffsetOut);
  WriteU32(p, written);
  out.Truncate(start + written);
  return written;
}

// The record in the single-byte form, converted from its bytes as DecodeRecord reads them.
std::uint32_t AppendAnsiRecordOf(const std::uint8_t* record, std::uint32_t length, UINT codePage,
                                 AnsiRecordBuffer& out) {
  const std::size_t start = out.Size();
  try {
    AnsiRecordWriter writer(out, codePage);
    const std::uint32_t bodyEnd = length - 4;
    std::uint32_t at = kRecordFixedSize;
    at += 2 * std::uint32_t(writer.AppendUtf16LeText(record + at, (bodyEnd - at) / 2));  // source name
    at += 2 * std::uint32_t(writer.AppendUtf16LeText(record + at, (bodyEnd - at) / 2));  // computer name
    writer.PadTo4();
    const std::uint32_t sidLength = ReadU32(record + 40);
    const std::uint32_t sidOffset = ReadU32(record + 44);
    const auto sidOffsetOut = std::uint32_t(writer.Offset());
    std::uint32_t sidLengthOut = 0;
    if (sidLength != 0 && sidOffset >= kRecordFixedSize && std::uint64_t(sidOffset) + sidLength <= bodyEnd) {
      writer.AppendBytes(record + sidOffset, sidLength);
      sidLengthOut = sidLength;
    }
    const std::uint32_t dataLength = ReadU32(record + 48);
    const std::uint32_t dataOffset = ReadU32(record + 52);
    const std::uint16_t stringCount = ReadU16(record + 26);
    const std::uint32_t stringOffset = ReadU32(record + 36);
    const auto stringOffsetOut = std::uint32_t(writer.Offset());
    std::size_t stringCountOut = 0;
    if (stringCount != 0 && stringOffset >= kRecordFixedSize && stringOffset < bodyEnd) {
      const std::uint32_t stringsEnd =
          std::min((dataLength != 0 && dataOffset >= stringOffset) ? dataOffset : bodyEnd, bodyEnd);
      at = stringOffset;
      for (std::uint32_t i = 0; i < stringCount; ++i)
        at += 2 * std::uint32_t(writer.AppendUtf16LeText(record + at, (stringsEnd - at) / 2));
      stringCountOut = stringCount;
    }
    const auto dataOffsetOut = std::uint32_t(writer.Offset());
    std::uint32_t dataLengthOut = 0;
    if (dataLength != 0 && dataOffset >= kRecordFixedSize && std::uint64_t(dataOffset) + dataLength <= bodyEnd) {
      writer.AppendBytes(record + dataOffset, dataLength);
      dataLengthOut = dataLength;
    }
    return writer.Finish(record, stringCountOut, stringOffsetOut, sidLengthOut, sidOffsetOut, dataLengthOut,
                         dataOffsetOut);
  } catch (...) {
    out.Truncate(start);
    throw;
  }
}

}  // namespace

// The ring of a file: positions run from the end of the header to the end of the file and
// continue after the header.
class EvtRingWalker {
 public:
  EvtRingWalker(const std::uint8_t* data, std::uint32_t size) : data_(data), size_(size) {}

  std::uint32_t Advance(std::uint32_t pos, std::uint32_t count) const {
    const std::uint64_t next = std::uint64_t(pos) + count;
    if (next < size_) return std::uint32_t(next);
    return std::uint32_t((next - size_) % Span() + kHeaderSize);
  }
  // Bytes from `from` forwards to `to` around the ring.
  std::uint32_t Distance(std::uint32_t from, std::uint32_t to) const {
    return to >= from ? to - from : (size_ - from) + (to - kHeaderSize);
  }
  std::uint32_t Span() const { return size_ - kHeaderSize; }
  bool InRing(std::uint32_t pos) const { return pos >= kHeaderSize && pos < size_; }

  // `count` bytes from `pos`, contiguous: a pointer into the file, or a copy into `scratch`
  // when they cross the end of the file.
  const std::uint8_t* Bytes(std::uint32_t pos, std::uint32_t count, std::vector<std::uint8_t>& scratch) const {
    if (std::uint64_t(pos) + count <= size_) return data_ + pos;
    scratch.resize(count);
    std::uint32_t copied = 0;
    while (copied < count) {
      const std::uint32_t chunk = std::min<std::uint32_t>(count - copied, size_ - pos);
      std::memcpy(scratch.data() + copied, data_ + pos, chunk);
      copied += chunk;
      pos = Advance(pos, chunk);
    }
    return scratch.data();
  }
  std::uint32_t U32(std::uint32_t pos) const {
    if (std::uint64_t(pos) + 4 <= size_) return ReadU32(data_ + pos);
    std::uint8_t word[4];
    for (int i = 0; i < 4; ++i) word[i] = data_[Advance(pos, i)];
    return ReadU32(word);
  }

  bool IsEofRecord(std::uint32_t pos) const {
    if (U32(pos) != kEofRecordSize) return false;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (U32(Advance(pos, EofField::Markers + 4 * i)) != kEofMarkers[i]) return false;
    return U32(Advance(pos, EofField::RecordSizeEnd)) == kEofRecordSize;
  }
  EvtRingState EofState(std::uint32_t pos) const {
    return EvtRingState{U32(Advance(pos, EofField::BeginRecord)), pos,
                        U32(Advance(pos, EofField::CurrentRecordNumber)),
                        U32(Advance(pos, EofField::OldestRecordNumber))};
  }

  // Every end-of-file record in the file, also one split across the end of the file.
  std::vector<std::uint32_t> FindEofRecords() const {
    std::vector<std::uint32_t> found;
    std::uint8_t pattern[16];
    for (int i = 0; i < 4; ++i) WriteU32(pattern + 4 * i, kEofMarkers[i]);
    const std::uint8_t* begin = data_ + kHeaderSize;
    const std::uint8_t* end = data_ + size_;
    const std::boyer_moore_horspool_searcher searcher(pattern, pattern + 16);
    for (auto hit = std::search(begin, end, searcher); hit != end; hit = std::search(hit + 1, end, searcher)) {
      const std::uint32_t markerAt = std::uint32_t(hit - data_);
      const std::uint32_t pos = markerAt - 4 >= kHeaderSize ? markerAt - 4 : size_ - (kHeaderSize + 4 - markerAt);
      if (IsEofRecord(pos)) found.push_back(pos);
    }
    // Markers that cross the end of the file are not contiguous in it.
    const std::uint32_t tailFrom = std::max<std::uint32_t>(kHeaderSize, size_ > 20 ? size_ - 20 : 0);
    for (std::uint32_t pos = tailFrom; pos < size_; ++pos)
      if (pos + 20 > size_ && IsEofRecord(pos) && std::find(found.begin(), found.end(), pos) == found.end())
        found.push_back(pos);
    return found;
  }

  // True when every word from `pos` to the end of the file is the tail filler.
  bool IsTailFiller(std::uint32_t pos) const {
    if ((size_ - pos) % 4 != 0) return false;
    for (std::uint32_t at = pos; at < size_; at += 4)
      if (ReadU32(data_ + at) != kTailFiller) return false;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::uint32_t size_;
};

EvtLogFile::EvtLogFile(std::unique_ptr<Storage> storage, std::string fileLabel)
    : storage_(std::move(storage)), fileLabel_(std::move(fileLabel)) {}

EvtLogFile::~EvtLogFile() = default;

bool EvtLogFile::HasSignature(std::span<const std::uint8_t> head) {
  return head.size() >= 8 && ReadU32(head.data()) == kHeaderSize && ReadU32(head.data() + 4) == kSignature;
}

std::unique_ptr<EvtLogFile> EvtLogFile::Open(const std::filesystem::path& path, DWORD* error, std::string* message) {
  auto fail = [&](DWORD code, const std::string& why) -> std::unique_ptr<EvtLogFile> {
    if (error) *error = code;
    if (message) *message = path.string() + ": " + why;
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int cause = errno;
    if (cause == ENOENT || cause == ENOTDIR) return fail(ERROR_FILE_NOT_FOUND, "no such file");
    if (cause == EACCES || cause == EPERM) return fail(ERROR_ACCESS_DENIED, "access denied");
    return fail(ERROR_FILE_NOT_FOUND, std::strerror(cause));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail(ERROR_FILE_NOT_FOUND, "not a regular file");
  }
  auto storage = std::make_unique<Storage>();
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > 0xFFFFFFFFull) {
    ::close(fd);
    return fail(ERROR_EVENTLOG_FILE_CORRUPT, "the file is larger than an event log file can address (4 GiB)");
  }
  if (size > 0) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return fail(ERROR_NOT_ENOUGH_MEMORY, "cannot map the file");
    }
    storage->mapped = mapped;
    storage->mappedSize = size;
    storage->data = static_cast<const std::uint8_t*>(mapped);
    storage->size = size;
  }
  ::close(fd);
  std::unique_ptr<EvtLogFile> file(new EvtLogFile(std::move(storage), path.string()));
  if (!file->Index(error, message)) return nullptr;
  return file;
}

std::unique_ptr<EvtLogFile> EvtLogFile::FromBytes(std::vector<std::uint8_t> bytes, std::string fileLabel,
                                                  DWORD* error, std::string* message) {
  if (bytes.size() > 0xFFFFFFFFull) {
    if (error) *error = ERROR_EVENTLOG_FILE_CORRUPT;
    if (message) *message = fileLabel + ": the file is larger than an event log file can address (4 GiB)";
    return nullptr;
  }
  auto storage = std::make_unique<Storage>();
  storage->owned = std::move(bytes);
  storage->data = storage->owned.data();
  storage->size = storage->owned.size();
  std::unique_ptr<EvtLogFile> file(new EvtLogFile(std::move(storage), std::move(fileLabel)));
  if (!file->Index(error, message)) return nullptr;
  return file;
}

bool EvtLogFile::Index(DWORD* error, std::string* message) {
  const std::uint8_t* data = storage_->data;
  const auto size = static_cast<std::uint32_t>(storage_->size);
  auto corrupt = [&](const std::string& why) {
    if (error) *error = ERROR_EVENTLOG_FILE_CORRUPT;
    if (message) *message = fileLabel_ + ": " + why;
    return false;
  };
  auto warn = [&](const std::string& text) { warnings_.push_back(fileLabel_ + ": " + text); };
  auto skip = [&](std::uint32_t offset, const std::string& reason) {
    skipped_.push_back(SkippedRecord{fileLabel_, offset, reason});
  };

  if (size < kHeaderSize) return corrupt("the file is shorter than the 48-byte event log header");
  if (ReadU32(data + HeaderField::HeaderSize) != kHeaderSize || ReadU32(data + HeaderField::Signature) != kSignature)
    return corrupt("no event log header (size 0x30 and signature \"LfLe\") at offset 0");
  if (ReadU32(data + HeaderField::EndHeaderSize) != kHeaderSize)
    warn("the header's closing size at offset 0x2c is " + Hex(ReadU32(data + HeaderField::EndHeaderSize)) +
         ", not 0x30");
  if (ReadU32(data + HeaderField::MajorVersion) != kMajorVersion ||
      ReadU32(data + HeaderField::MinorVersion) != kMinorVersion)
    warn("format version " + std::to_string(ReadU32(data + HeaderField::MajorVersion)) + "." +
         std::to_string(ReadU32(data + HeaderField::MinorVersion)) + ", not 1.1");
  headerFlags_ = ReadU32(data + HeaderField::Flags);
  const EvtRingState header{ReadU32(data + HeaderField::StartOffset), ReadU32(data + HeaderField::EndOffset),
                            ReadU32(data + HeaderField::CurrentRecordNumber),
                            ReadU32(data + HeaderField::OldestRecordNumber)};
  if (size == kHeaderSize) {
    warn("the file holds a header and nothing else");
    ring_ = header;
    return true;
  }

  const EvtRingWalker ring(data, size);
  // Where the walk goes: from the oldest record to the end-of-file record, when one is known.
  bool endKnown = false;
  const bool dirty = (headerFlags_ & kFlagDirty) != 0;
  if (!dirty && ring.InRing(header.startOffset) && ring.InRing(header.endOffset) && ring.IsEofRecord(header.endOffset)) {
    ring_ = header;
    endKnown = true;
  } else {
    const std::string why = dirty ? std::string("the file is dirty (copied while the log was open)")
                                  : "the header's end offset " + Hex(header.endOffset) +
                                        " does not lead to the end-of-file record";
    std::optional<EvtRingState> best;
    for (std::uint32_t pos : ring.FindEofRecords()) {
      EvtRingState state = ring.EofState(pos);
      if (!ring.InRing(state.startOffset)) continue;
      // A stale copy left in unused space describes an older state of the ring.
      const bool better = !best || state.currentRecordNumber > best->currentRecordNumber ||
                          (state.currentRecordNumber == best->currentRecordNumber &&
                           ring.U32(ring.Advance(pos, EofField::EndRecord)) == pos);
      if (better) best = state;
    }
    if (best) {
      ring_ = *best;
      endKnown = true;
      if (!dirty) warn(why + "; the end-of-file record found by scanning, at offset " + Hex(best->endOffset) + ", was used");
    } else {
      ring_ = header;
      warn(why + " and no end-of-file record was found; records were read from the header's start offset " +
           Hex(header.startOffset) + " for as long as they are intact");
    }
  }
  if (!ring.InRing(ring_.startOffset)) {
    if (endKnown) return corrupt("the oldest record's offset " + Hex(ring_.startOffset) + " lies outside the file");
    ring_.startOffset = kHeaderSize;
    warn("the header's start offset lies outside the file; reading from offset 0x30");
  }

  // Without an end-of-file record the walk may go once around the ring (a wrapped log) or
  // to the end of the file, and stops at the first damage.
  std::uint32_t remaining;
  if (endKnown)
    remaining = ring.Distance(ring_.startOffset, ring_.endOffset);
  else
    remaining = (headerFlags_ & kFlagWrapped) ? ring.Span() : size - ring_.startOffset;

  std::vector<std::uint8_t> scratch;
  std::uint32_t pos = ring_.startOffset;
  auto recordAt = [&](std::uint32_t at, std::uint32_t left) -> std::optional<std::uint32_t> {
    if (left < kRecordFixedSize + 4) return std::nullopt;
    const std::uint32_t length = ring.U32(at);
    if (length < kRecordFixedSize + 4 || length > left) return std::nullopt;
    if (ring.U32(ring.Advance(at, 4)) != kSignature) return std::nullopt;
    if (RecordDamage(ring.Bytes(at, length, scratch), length)) return std::nullopt;
    return length;
  };
  while (remaining > 0) {
    if (remaining < 4) {
      skip(pos, "the " + std::to_string(remaining) + " bytes before the end-of-file record are no record");
      break;
    }
    if (remaining >= kEofRecordSize && ring.IsEofRecord(pos)) {
      if (endKnown)
        warn("an end-of-file record at offset " + Hex(pos) + " comes before the expected end at offset " +
             Hex(ring_.endOffset) + "; the records after it were not read");
      break;
    }
    const std::uint32_t length = ring.U32(pos);
    // Without a known end: unused space, or a torn end-of-file record, after the newest record.
    if (!endKnown && (length == 0 || length == kEofRecordSize)) break;
    if (length == kTailFiller && pos > kHeaderSize && ring.IsTailFiller(pos) && remaining > size - pos) {
      remaining -= size - pos;
      pos = kHeaderSize;
      continue;
    }
    std::optional<std::string> damage;
    bool framed = false;  // length, signature and closing length agree: the next record follows it
    if (length < kRecordFixedSize + 4) {
      damage = "the record length " + std::to_string(length) + " is shorter than the 56-byte fixed part";
    } else if (length > remaining) {
      damage = endKnown ? "the record length " + std::to_string(length) + " runs past the end of the log (" +
                              std::to_string(remaining) + " bytes left)"
                        : "the file ends inside the record (length " + std::to_string(length) + ", " +
                              std::to_string(remaining) + " bytes left)";
    } else {
      const std::uint8_t* bytes = ring.Bytes(pos, length, scratch);
      damage = RecordDamage(bytes, length);
      framed = ReadU32(bytes + 4) == kSignature && ReadU32(bytes + length - 4) == length;
      if (!damage && !endKnown && !numbers_.empty() && ReadU32(bytes + 8) <= numbers_.back()) {
        // Past the newest record: what follows is left over from records overwritten earlier.
        warn("the walk stopped at offset " + Hex(pos) + ", whose record number " + std::to_string(ReadU32(bytes + 8)) +
             " does not follow " + std::to_string(numbers_.back()));
        break;
      }
    }
    if (!damage) {
      places_.push_back(RecordPlace{pos, length});
      numbers_.push_back(ReadU32(ring.Bytes(pos, 12, scratch) + 8));
      pos = ring.Advance(pos, length);
      remaining -= length;
      continue;
    }
    if (framed) {
      skip(pos, *damage);
      pos = ring.Advance(pos, length);
      remaining -= length;
      continue;
    }
    if (!endKnown) {
      skip(pos, *damage + "; the log's end is unknown, reading stopped here");
      break;
    }
    // Find the next intact record, or the end-of-file record, and skip the bytes before it.
    std::uint32_t skippedBytes = 4;
    std::uint32_t next = ring.Advance(pos, 4);
    while (skippedBytes < remaining) {
      const std::uint32_t left = remaining - skippedBytes;
      if ((left >= kEofRecordSize && ring.IsEofRecord(next)) || recordAt(next, left)) break;
      skippedBytes += 4;
      next = ring.Advance(next, 4);
    }
    skippedBytes = std::min(skippedBytes, remaining);
    skip(pos, *damage + " (" + std::to_string(skippedBytes) + " bytes skipped)");
    pos = next;
    remaining -= skippedBytes;
  }
  return true;
}

std::size_t EvtLogFile::RecordCount() const { return places_.size(); }

DecodedLogRecord EvtLogFile::Record(std::size_t index) const {
  const EvtRingWalker ring(storage_->data, static_cast<std::uint32_t>(storage_->size));
  std::vector<std::uint8_t> scratch;
  const RecordPlace place = places_.at(index);
  return DecodeRecord(ring.Bytes(place.offset, place.length, scratch), place.length);
}

std::uint32_t EvtLogFile::AppendAnsiRecord(std::size_t index, UINT codePage, AnsiRecordBuffer& out) const {
  const EvtRingWalker ring(storage_->data, static_cast<std::uint32_t>(storage_->size));
  std::vector<std::uint8_t> scratch;  // used only by the record that crosses the end of the file
  const RecordPlace place = places_.at(index);
  const std::uint8_t* record = ring.Bytes(place.offset, place.length, scratch);
  if (const std::uint32_t length = AppendDirectAnsiRecordOf(record, place.length, codePage, out)) return length;
  return AppendAnsiRecordOf(record, place.length, codePage, out);
}

DWORD EvtLogFile::RecordNumberAt(std::size_t index) const { return numbers_.at(index); }
std::uint32_t EvtLogFile::RecordOffsetAt(std::size_t index) const { return places_.at(index).offset; }
std::uint32_t EvtLogFile::RecordLengthAt(std::size_t index) const { return places_.at(index).length; }
const std::vector<SkippedRecord>& EvtLogFile::Skipped() const { return skipped_; }
const std::vector<std::string>& EvtLogFile::Warnings() const { return warnings_; }
std::uint32_t EvtLogFile::HeaderFlags() const { return headerFlags_; }
const EvtRingState& EvtLogFile::Ring() const { return ring_; }
const std::string& EvtLogFile::FileLabel() const { return fileLabel_; }

}  // namespace evtkit::win32
