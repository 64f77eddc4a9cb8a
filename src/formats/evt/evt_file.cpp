#include "formats/evt/evt_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "formats/evt/event_record_view.h"
#include "formats/evt/evt_format.h"
#include "formats/recovered_record.h"
#include "support/host_file.h"
#include "support/byte_reader.h"

namespace evtkit::win32 {

using namespace evt;
using support::LoadLe32;

// The file's bytes: held in memory, or read from the file a block at a time into a few blocks
// kept (the file is never mapped: a file that shrinks while it is read is then a short read,
// which is reported, not a fault that kills the process). Guarded, as the rest of the reading
// state, by whoever shares the file.
struct EvtLogFile::Storage {
  // Blocks small enough that what a read copies stays in the processor's cache: the host copies
  // 64 KiB blocks about as fast as a mapping is read, larger ones four times slower.
  static constexpr std::uint32_t kBlockSize = 64u << 10;
  static constexpr std::size_t kBlocks = 16;
  struct Block {
    std::uint32_t index = UINT32_MAX;
    std::uint64_t used = 0;
    std::vector<std::uint8_t> bytes;
  };

  std::vector<std::uint8_t> owned;
  const std::uint8_t* data = nullptr;  // the bytes held in memory; null when read from `file`
  std::size_t size = 0;                // as the file was opened
  std::unique_ptr<RandomAccessFile> file;
  mutable std::array<Block, kBlocks> blocks;
  mutable Block* last = nullptr;  // the block read last, and where it lies in the file
  mutable std::uint64_t lastBegin = 0, lastEnd = 0;
  mutable std::uint64_t clock = 0;
  // A read that came short of the size at opening (the file shrank), or failed: where, and why.
  mutable std::optional<std::uint64_t> failedAt;
  mutable std::string failure;

  // Reads [offset, offset + count) of the file into `out`; what cannot be read is zeros, and
  // the first such read is kept in failedAt.
  void ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    std::string problem;
    const std::int64_t got = file->ReadAt(offset, out, count, &problem);
    const std::size_t valid = got < 0 ? 0 : static_cast<std::size_t>(got);
    if (valid < count) {
      std::memset(out + valid, 0, count - valid);
      if (!failedAt) {
        failedAt = offset + valid;
        failure = got < 0 ? problem
                          : "the file shrank while it was read: it ends at offset " + std::to_string(offset + valid) +
                                ", " + std::to_string(size) + " bytes when it was opened";
      }
    }
  }
  const std::uint8_t* BlockBytes(std::uint32_t index) const {
    if (last && last->index == index) return last->bytes.data();
    Block* victim = &blocks[0];
    for (Block& block : blocks) {
      if (block.index == index) {
        block.used = ++clock;
        SetLast(block);
        return block.bytes.data();
      }
      if (block.used < victim->used) victim = &block;
    }
    const std::uint64_t begin = std::uint64_t(index) * kBlockSize;
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - begin));
    victim->bytes.resize(length);
    ReadInto(begin, victim->bytes.data(), length);
    victim->index = index;
    victim->used = ++clock;
    SetLast(*victim);
    return victim->bytes.data();
  }
  void SetLast(Block& block) const {
    last = &block;
    lastBegin = std::uint64_t(block.index) * kBlockSize;
    lastEnd = lastBegin + block.bytes.size();
  }
  // `count` bytes at `pos` (inside the file), contiguous: in place, or copied into `scratch`
  // when they cross from one block into the next. Valid until the block is dropped.
  const std::uint8_t* At(std::uint32_t pos, std::uint32_t count, std::vector<std::uint8_t>& scratch) const {
    if (const std::uint8_t* near = Near(pos, count)) return near;
    return AtBlock(pos, count, scratch);
  }
  // The bytes in place when they lie in memory or in the block read last; else null. The one
  // test of every small read, kept small to be inlined.
  [[gnu::always_inline]] const std::uint8_t* Near(std::uint32_t pos, std::uint32_t count) const {
    if (data) return data + pos;
    if (last && pos >= lastBegin && pos + std::uint64_t(count) <= lastEnd) return last->bytes.data() + (pos - lastBegin);
    return nullptr;
  }
  [[gnu::noinline]] const std::uint8_t* AtBlock(std::uint32_t pos, std::uint32_t count,
                                                 std::vector<std::uint8_t>& scratch) const {
    const std::uint32_t index = pos / kBlockSize;
    if (count == 0 || (std::uint64_t(pos) + count - 1) / kBlockSize == index)
      return BlockBytes(index) + (pos - std::uint64_t(index) * kBlockSize);
    scratch.resize(count);
    Copy(pos, count, scratch.data());
    return scratch.data();
  }
  [[gnu::noinline]] void Copy(std::uint32_t pos, std::uint32_t count, std::uint8_t* out) const {
    if (const std::uint8_t* near = Near(pos, count)) {
      std::memcpy(out, near, count);
      return;
    }
    while (count > 0) {
      const std::uint32_t index = pos / kBlockSize;
      const std::uint32_t into = pos - index * kBlockSize;
      const std::uint32_t chunk = std::min(count, kBlockSize - into);
      std::memcpy(out, BlockBytes(index) + into, chunk);
      out += chunk;
      pos += chunk;
      count -= chunk;
    }
  }
  // A window of a scan, [from, from + count): in place, or read into `buffer` apart from the
  // blocks, so that what the scan looks up meanwhile leaves it standing.
  const std::uint8_t* Window(std::uint32_t from, std::uint32_t count, std::vector<std::uint8_t>& buffer) const {
    if (data) return data + from;
    buffer.resize(count);
    ReadInto(from, buffer.data(), count);
    return buffer.data();
  }
};

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::u16string Utf16At(const std::uint8_t* record, std::uint32_t& at, std::uint32_t end) {
  std::u16string text;
  while (at + 2 <= end) {
    const char16_t unit = support::LoadLe16(record + at);
    at += 2;
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

DecodedLogRecord DecodeEvtRecord(const EventRecordView& record) {
  DecodedLogRecord decoded;
  decoded.recordNumber = record.RecordNumber();
  decoded.timeGenerated = record.TimeGenerated();
  decoded.timeWritten = record.TimeWritten();
  decoded.eventId = record.EventId();
  decoded.eventType = record.EventType();
  decoded.eventCategory = record.EventCategory();
  decoded.reservedFlags = record.ReservedFlags();
  decoded.closingRecordNumber = record.ClosingRecordNumber();
  const std::uint8_t* bytes = record.Bytes();
  const std::uint32_t bodyEnd = record.BodyEnd();
  std::uint32_t at = EventRecordView::NamesOffset();
  decoded.sourceName = Utf16At(bytes, at, bodyEnd);
  decoded.computerName = Utf16At(bytes, at, bodyEnd);
  if (record.HasSid()) {
    const std::uint8_t* sid = record.At(record.UserSidOffset());
    decoded.sid.assign(sid, sid + record.UserSidLength());
  }
  if (record.HasData()) {
    const std::uint8_t* data = record.At(record.DataOffset());
    decoded.data.assign(data, data + record.DataLength());
  }
  if (record.HasStrings()) {
    const std::uint16_t stringCount = record.NumStrings();
    const std::uint32_t stringsEnd = record.StringsEnd();
    at = record.StringOffset();
    decoded.strings.reserve(stringCount);
    for (std::uint32_t i = 0; i < stringCount; ++i) decoded.strings.push_back(Utf16At(bytes, at, stringsEnd));
  }
  return decoded;
}

namespace {

// Whether two records are the same record: number, times and every part of their content.
bool SameRecord(const DecodedLogRecord& a, const DecodedLogRecord& b) {
  return a.recordNumber == b.recordNumber && a.timeGenerated == b.timeGenerated && a.timeWritten == b.timeWritten &&
         a.eventId == b.eventId && a.eventType == b.eventType && a.eventCategory == b.eventCategory &&
         a.reservedFlags == b.reservedFlags && a.closingRecordNumber == b.closingRecordNumber &&
         a.sourceName == b.sourceName && a.computerName == b.computerName && a.sid == b.sid &&
         a.strings == b.strings && a.data == b.data;
}

}  // namespace

// The ring of a file: positions run from the end of the header to the end of the file and
// continue after the header.
class EvtRingWalker {
 public:
  EvtRingWalker(const EvtLogFile::Storage& storage, std::uint32_t size) : storage_(storage), size_(size) {}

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
  [[gnu::always_inline]] const std::uint8_t* Bytes(std::uint32_t pos, std::uint32_t count,
                                                   std::vector<std::uint8_t>& scratch) const {
    if (std::uint64_t(pos) + count <= size_) {
      if (const std::uint8_t* near = storage_.Near(pos, count)) return near;
      return storage_.AtBlock(pos, count, scratch);
    }
    scratch.resize(count);
    std::uint32_t copied = 0;
    while (copied < count) {
      const std::uint32_t chunk = std::min<std::uint32_t>(count - copied, size_ - pos);
      storage_.Copy(pos, chunk, scratch.data() + copied);
      copied += chunk;
      pos = Advance(pos, chunk);
    }
    return scratch.data();
  }
  [[gnu::always_inline]] std::uint32_t U32(std::uint32_t pos) const {
    if (std::uint64_t(pos) + 4 <= size_)
      if (const std::uint8_t* near = storage_.Near(pos, 4)) return LoadLe32(near);
    return U32Apart(pos);
  }
  [[gnu::noinline]] std::uint32_t U32Apart(std::uint32_t pos) const {
    std::uint8_t word[4];
    if (std::uint64_t(pos) + 4 <= size_) {
      if (const std::uint8_t* near = storage_.Near(pos, 4)) return LoadLe32(near);
      storage_.Copy(pos, 4, word);
      return LoadLe32(word);
    }
    for (std::uint32_t i = 0; i < 4; ++i) storage_.Copy(Advance(pos, i), 1, word + i);
    return LoadLe32(word);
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

  // Every end-of-file record in the file, also one split across the end of the file. The file
  // is searched a window at a time.
  std::vector<std::uint32_t> FindEofRecords() const {
    std::vector<std::uint32_t> found;
    std::uint8_t pattern[16];
    for (int i = 0; i < 4; ++i) support::StoreLe32(pattern + 4 * i, kEofMarkers[i]);
    const std::boyer_moore_horspool_searcher searcher(pattern, pattern + 16);
    constexpr std::uint32_t kWindow = 64u << 10;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t from = kHeaderSize; from < size_;) {
      const std::uint32_t to = size_ - from > kWindow ? from + kWindow : size_;
      // A window's search runs 15 bytes into the next, so that a marker across the border is found once.
      const std::uint32_t length = std::uint32_t(std::min<std::uint64_t>(size_, std::uint64_t(to) + 15) - from);
      const std::uint8_t* begin = storage_.Window(from, length, buffer);
      const std::uint8_t* end = begin + length;
      for (auto hit = std::search(begin, end, searcher); hit != end && hit < begin + (to - from);
           hit = std::search(hit + 1, end, searcher)) {
        const std::uint32_t markerAt = from + std::uint32_t(hit - begin);
        const std::uint32_t pos = markerAt - 4 >= kHeaderSize ? markerAt - 4 : size_ - (kHeaderSize + 4 - markerAt);
        if (IsEofRecord(pos)) found.push_back(pos);
      }
      from = to;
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
    std::vector<std::uint8_t> buffer;
    constexpr std::uint32_t kWindow = 64u << 10;
    for (std::uint32_t from = pos; from < size_;) {
      const std::uint32_t length = std::min(kWindow, size_ - from);
      const std::uint8_t* words = storage_.Window(from, length, buffer);
      for (std::uint32_t at = 0; at < length; at += 4)
        if (LoadLe32(words + at) != kTailFiller) return false;
      from += length;
    }
    return true;
  }

 private:
  const EvtLogFile::Storage& storage_;
  std::uint32_t size_;
};

EvtLogFile::EvtLogFile(std::unique_ptr<Storage> storage, std::string fileLabel)
    : storage_(std::move(storage)),
      memory_(storage_->data),
      size_(static_cast<std::uint32_t>(storage_->size)),
      fileLabel_(std::move(fileLabel)) {}

EvtLogFile::~EvtLogFile() = default;

bool EvtLogFile::HasSignature(std::span<const std::uint8_t> head) {
  return head.size() >= 8 && LoadLe32(head.data()) == kHeaderSize && LoadLe32(head.data() + 4) == kSignature;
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
  std::string problem;
  auto file = HostFileOfDescriptor(fd, path.string(), &problem);
  if (!file) return fail(ERROR_FILE_NOT_FOUND, problem);
  return Open(std::move(file), error, message);
}

std::unique_ptr<EvtLogFile> EvtLogFile::Open(std::unique_ptr<RandomAccessFile> file, DWORD* error,
                                             std::string* message) {
  std::string label = file->DisplayName();
  const std::uint64_t size = file->Size();
  if (size > 0xFFFFFFFFull) {
    if (error) *error = ERROR_EVENTLOG_FILE_CORRUPT;
    if (message) *message = label + ": the file is larger than an event log file can address (4 GiB)";
    return nullptr;
  }
  auto storage = std::make_unique<Storage>();
  storage->size = static_cast<std::size_t>(size);
  storage->file = std::move(file);
  std::unique_ptr<EvtLogFile> opened(new EvtLogFile(std::move(storage), std::move(label)));
  if (!opened->Index(error, message)) return nullptr;
  return opened;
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
  static const std::uint8_t kNothing = 0;  // the bytes of an empty file are somewhere too
  storage->data = storage->owned.empty() ? &kNothing : storage->owned.data();
  storage->size = storage->owned.size();
  std::unique_ptr<EvtLogFile> file(new EvtLogFile(std::move(storage), std::move(fileLabel)));
  if (!file->Index(error, message)) return nullptr;
  return file;
}

bool EvtLogFile::Index(DWORD* error, std::string* message) {
  const auto size = static_cast<std::uint32_t>(storage_->size);
  std::uint8_t headerBytes[kHeaderSize] = {};
  if (size >= kHeaderSize) storage_->Copy(0, kHeaderSize, headerBytes);
  const std::uint8_t* data = headerBytes;
  auto corrupt = [&](const std::string& why) {
    if (error) *error = ERROR_EVENTLOG_FILE_CORRUPT;
    if (message) *message = fileLabel_ + ": " + why;
    return false;
  };
  auto warn = [&](const std::string& text) { warnings_.push_back(fileLabel_ + ": " + text); };

  if (size < kHeaderSize) return corrupt("the file is shorter than the 48-byte event log header");
  if (LoadLe32(data + HeaderField::HeaderSize) != kHeaderSize || LoadLe32(data + HeaderField::Signature) != kSignature)
    return corrupt("no event log header (size 0x30 and signature \"LfLe\") at offset 0");
  if (LoadLe32(data + HeaderField::EndHeaderSize) != kHeaderSize)
    warn("the header's closing size at offset 0x2c is " + Hex(LoadLe32(data + HeaderField::EndHeaderSize)) +
         ", not 0x30");
  if (LoadLe32(data + HeaderField::MajorVersion) != kMajorVersion ||
      LoadLe32(data + HeaderField::MinorVersion) != kMinorVersion)
    warn("format version " + std::to_string(LoadLe32(data + HeaderField::MajorVersion)) + "." +
         std::to_string(LoadLe32(data + HeaderField::MinorVersion)) + ", not 1.1");
  headerFlags_ = LoadLe32(data + HeaderField::Flags);
  const EvtRingState header{LoadLe32(data + HeaderField::StartOffset), LoadLe32(data + HeaderField::EndOffset),
                            LoadLe32(data + HeaderField::CurrentRecordNumber),
                            LoadLe32(data + HeaderField::OldestRecordNumber)};
  if (storage_->failedAt) return corrupt(storage_->failure);
  if (size == kHeaderSize) {
    warn("the file holds a header and nothing else");
    ring_ = header;
    return true;
  }

  const EvtRingWalker ring(*storage_, size);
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
  if (endKnown)
    walkRemaining_ = ring.Distance(ring_.startOffset, ring_.endOffset);
  else
    walkRemaining_ = (headerFlags_ & kFlagWrapped) ? ring.Span() : size - ring_.startOffset;
  walkLength_ = walkRemaining_;
  walkPos_ = ring_.startOffset;
  walkEndKnown_ = endKnown;
  walkDone_ = walkRemaining_ == 0;
  // The file shrank while its end was searched for: nothing of it can be trusted to be read.
  if (storage_->failedAt) return corrupt(storage_->failure);
  return true;
}

void EvtLogFile::WalkTo(std::size_t index) const {
  while (!walkDone_ && places_.size() <= index) CheckedWalkStep();
}

void EvtLogFile::WalkToEnd() const {
  while (!walkDone_) CheckedWalkStep();
}

void EvtLogFile::CheckedWalkStep() const {
  const std::size_t placesBefore = places_.size(), skippedBefore = skipped_.size(), warningsBefore = warnings_.size();
  const std::uint32_t posBefore = walkPos_;
  WalkStep();
  if (!storage_->failedAt || readFailureReported_) return;
  // A read came short: what this step found rests on bytes the file no longer holds.
  readFailureReported_ = true;
  places_.resize(std::min(places_.size(), placesBefore));
  numbers_.resize(places_.size());
  skipped_.resize(std::min(skipped_.size(), skippedBefore));
  warnings_.resize(std::min(warnings_.size(), warningsBefore));
  skipped_.push_back(SkippedRecord{fileLabel_, posBefore, storage_->failure + "; the records from here on were not read"});
  walkDone_ = true;
}

std::optional<std::string> EvtLogFile::ReadFailure() const {
  if (!storage_->failedAt) return std::nullopt;
  return fileLabel_ + ": " + storage_->failure;
}

evt::EventRecordView EvtLogFile::StoredRecordViewAt(std::uint32_t offset, std::uint32_t length,
                                                    std::vector<std::uint8_t>& scratch) const {
  return evt::EventRecordView(storage_->At(offset, length, scratch), length, evt::TextWidth::kUtf16);
}

void EvtLogFile::WalkStep() const {
  const std::uint32_t size = size_;
  const EvtRingWalker ring(*storage_, size);
  const bool endKnown = walkEndKnown_;
  std::uint32_t& pos = walkPos_;
  std::uint32_t& remaining = walkRemaining_;
  std::vector<std::uint8_t>& scratch = walkScratch_;
  auto warn = [&](const std::string& text) { warnings_.push_back(fileLabel_ + ": " + text); };
  auto skip = [&](std::uint32_t offset, const std::string& reason) {
    skipped_.push_back(SkippedRecord{fileLabel_, offset, reason});
  };
  auto stop = [&] { walkDone_ = true; };
  auto recordAt = [&](std::uint32_t at, std::uint32_t left) -> std::optional<std::uint32_t> {
    if (left < kRecordFixedSize + 4) return std::nullopt;
    const std::uint32_t length = ring.U32(at);
    if (length < kRecordFixedSize + 4 || length > left) return std::nullopt;
    if (ring.U32(ring.Advance(at, 4)) != kSignature) return std::nullopt;
    if (EventRecordView(ring.Bytes(at, length, scratch), length, TextWidth::kUtf16).Damage()) return std::nullopt;
    return length;
  };
  if (remaining == 0) return stop();
  {
    if (remaining < 4) {
      skip(pos, "the " + std::to_string(remaining) + " bytes before the end-of-file record are no record");
      return stop();
    }
    if (remaining >= kEofRecordSize && ring.IsEofRecord(pos)) {
      if (endKnown)
        warn("an end-of-file record at offset " + Hex(pos) + " comes before the expected end at offset " +
             Hex(ring_.endOffset) + "; the records after it were not read");
      return stop();
    }
    const std::uint32_t length = ring.U32(pos);
    // Without a known end: unused space, or a torn end-of-file record, after the newest record.
    if (!endKnown && (length == 0 || length == kEofRecordSize)) return stop();
    if (length == kTailFiller && pos > kHeaderSize && ring.IsTailFiller(pos) && remaining > size - pos) {
      remaining -= size - pos;
      pos = kHeaderSize;
      return;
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
      const EventRecordView record(ring.Bytes(pos, length, scratch), length, TextWidth::kUtf16);
      damage = record.Damage();
      framed = record.Signature() == kSignature && record.ClosingLength() == length;
      if (!damage && !endKnown && !numbers_.empty() && record.RecordNumber() <= numbers_.back()) {
        // Past the newest record: what follows is left over from records overwritten earlier.
        warn("the walk stopped at offset " + Hex(pos) + ", whose record number " +
             std::to_string(record.RecordNumber()) + " does not follow " + std::to_string(numbers_.back()));
        return stop();
      }
    }
    if (!damage) {
      places_.push_back(RecordPlace{pos, length});
      numbers_.push_back(LoadLe32(ring.Bytes(pos, 12, scratch) + RecordField::RecordNumber));
      pos = ring.Advance(pos, length);
      remaining -= length;
      if (remaining == 0) stop();
      return;
    }
    if (framed) {
      skip(pos, *damage);
      pos = ring.Advance(pos, length);
      remaining -= length;
      if (remaining == 0) stop();
      return;
    }
    if (!endKnown) {
      skip(pos, *damage + "; the log's end is unknown, reading stopped here");
      return stop();
    }
    // Find the next intact record, or the end-of-file record, and skip the bytes before it.
    std::uint32_t skippedBytes = 4;
    std::uint32_t next = ring.Advance(pos, 4);
    while (skippedBytes < remaining && !storage_->failedAt) {
      const std::uint32_t left = remaining - skippedBytes;
      if ((left >= kEofRecordSize && ring.IsEofRecord(next)) || recordAt(next, left)) break;
      skippedBytes += 4;
      next = ring.Advance(next, 4);
    }
    skippedBytes = std::min(skippedBytes, remaining);
    skip(pos, *damage + " (" + std::to_string(skippedBytes) + " bytes skipped)");
    pos = next;
    remaining -= skippedBytes;
    if (remaining == 0) stop();
  }
}

std::size_t EvtLogFile::RecordCount() const {
  WalkToEnd();
  return places_.size();
}

bool EvtLogFile::HasRecordAt(std::size_t index) const {
  if (index >= places_.size()) WalkTo(index);
  return index < places_.size();
}

EventRecordView EvtLogFile::SplitRecordViewAt(std::uint32_t offset, std::uint32_t length,
                                              std::vector<std::uint8_t>& scratch) const {
  const EvtRingWalker ring(*storage_, size_);
  return EventRecordView(ring.Bytes(offset, length, scratch), length, TextWidth::kUtf16);
}

DecodedLogRecord EvtLogFile::Record(std::size_t index) const {
  std::vector<std::uint8_t> scratch;
  return DecodeEvtRecord(RecordViewAt(index, scratch));
}

DWORD EvtLogFile::RecordNumberAt(std::size_t index) const {
  HasRecordAt(index);
  return numbers_.at(index);
}
std::uint32_t EvtLogFile::RecordOffsetAt(std::size_t index) const {
  HasRecordAt(index);
  return places_.at(index).offset;
}
std::uint32_t EvtLogFile::RecordLengthAt(std::size_t index) const {
  HasRecordAt(index);
  return places_.at(index).length;
}
const std::vector<SkippedRecord>& EvtLogFile::Skipped() const {
  WalkToEnd();
  return skipped_;
}
const std::vector<std::string>& EvtLogFile::Warnings() const {
  WalkToEnd();
  return warnings_;
}
RecoveryReport EvtLogFile::Recovered() const {
  WalkToEnd();
  RecoveryReport report;
  if (size_ <= kHeaderSize) return report;
  const EvtRingWalker ring(*storage_, size_);
  // The free space runs from where the walk stopped (the end-of-file record, or what followed
  // the last record it could read) round the ring to the oldest record.
  const std::uint32_t walked = walkLength_ - walkRemaining_;
  const std::uint32_t freeBytes = ring.Span() - std::min(walked, ring.Span());
  const std::uint32_t from = walkPos_;
  if (freeBytes < kRecordFixedSize + 4) return report;
  const bool noLive = places_.empty();

  std::unordered_multimap<DWORD, std::size_t> liveByNumber, recoveredByNumber;
  for (std::size_t i = 0; i < numbers_.size(); ++i) liveByNumber.emplace(numbers_[i], i);
  std::vector<std::uint64_t> skippedOffsets;
  for (const auto& skipped : skipped_) skippedOffsets.push_back(skipped.offset);
  std::sort(skippedOffsets.begin(), skippedOffsets.end());
  std::vector<std::uint8_t> scratch;
  auto fragment = [&](std::uint32_t at, std::string reason) {
    // What the walk skipped it has reported already.
    if (std::binary_search(skippedOffsets.begin(), skippedOffsets.end(), at)) return;
    report.fragments.push_back(SkippedRecord{fileLabel_, at, "in the free space: " + reason});
  };
  std::uint32_t resumeAt = 0;  // hits before this distance into the free space lie inside a record found
  // A record signature at `signatureAt`: the record that would begin 4 bytes before it.
  auto consider = [&](std::uint32_t signatureAt) {
    const std::uint32_t at =
        signatureAt - 4 >= kHeaderSize ? signatureAt - 4 : size_ - (kHeaderSize + 4 - signatureAt);
    const std::uint32_t into = ring.Distance(from, at);
    if (into >= freeBytes || into < resumeAt || freeBytes - into < 8) return;
    // Without live records the whole ring is free, and a record may run on past where the walk
    // began.
    const std::uint32_t left = noLive ? ring.Span() : freeBytes - into;
    const std::uint32_t length = ring.U32(at);
    const bool split = std::uint64_t(at) + length > size_;
    const std::string splitNote = split ? "a record split by the end of the file (its part after offset " +
                                              Hex(size_) + " continues at offset 0x30): "
                                        : "";
    if (length < kRecordFixedSize + 4)
      return fragment(at, "the record length " + std::to_string(length) + " is shorter than the 56-byte fixed part");
    if (length > left && noLive)
      return fragment(at, "the record length " + std::to_string(length) + " is longer than the ring (" +
                              std::to_string(left) + " bytes)");
    if (length > left)
      return fragment(at, splitNote + "the record length " + std::to_string(length) +
                              " runs past the free space into the live records at offset " +
                              Hex(ring.Advance(at, left)) + " (" + std::to_string(left) + " bytes free)");
    const EventRecordView view(ring.Bytes(at, length, scratch), length, TextWidth::kUtf16);
    if (const auto damage = view.Damage()) return fragment(at, splitNote + *damage);
    resumeAt = into + length;
    DecodedLogRecord decoded = DecodeEvtRecord(view);
    const auto [liveBegin, liveEnd] = liveByNumber.equal_range(decoded.recordNumber);
    for (auto it = liveBegin; it != liveEnd; ++it)
      if (SameRecord(Record(it->second), decoded)) return;  // counted once, as live
    const auto [foundBegin, foundEnd] = recoveredByNumber.equal_range(decoded.recordNumber);
    for (auto it = foundBegin; it != foundEnd; ++it)
      if (SameRecord(report.records[it->second].record, decoded))
        return report.records[it->second].otherOffsets.push_back(at);
    recoveredByNumber.emplace(decoded.recordNumber, report.records.size());
    report.records.push_back(RecoveredRecord{std::move(decoded), Provenance::kSlack, fileLabel_, at, std::nullopt, {}});
  };

  // The signatures in the free space, in the order of the ring: a window at a time in the part
  // before the end of the file, those across the end, then those in the part after the header.
  std::uint8_t pattern[4];
  support::StoreLe32(pattern, kSignature);
  const std::boyer_moore_horspool_searcher searcher(pattern, pattern + 4);
  auto search = [&](std::uint32_t begin, std::uint32_t end) {
    constexpr std::uint32_t kWindow = 64u << 10;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t windowFrom = begin; windowFrom < end;) {
      const std::uint32_t windowTo = end - windowFrom > kWindow ? windowFrom + kWindow : end;
      // A window's search runs 3 bytes into the next, so that a signature across the border is found once.
      const std::uint32_t length = std::uint32_t(std::min<std::uint64_t>(end, std::uint64_t(windowTo) + 3) - windowFrom);
      const std::uint8_t* first = storage_->Window(windowFrom, length, buffer);
      const std::uint8_t* last = first + length;
      for (auto hit = std::search(first, last, searcher); hit != last && hit < first + (windowTo - windowFrom);
           hit = std::search(hit + 1, last, searcher))
        consider(windowFrom + std::uint32_t(hit - first));
      windowFrom = windowTo;
    }
  };
  const std::uint32_t beforeEnd = std::min(freeBytes, size_ - from);
  search(from, from + beforeEnd);
  if (beforeEnd < freeBytes) {
    for (std::uint32_t at = std::max(from, size_ > 3 ? size_ - 3 : 0); at < size_; ++at)
      if (ring.U32(at) == kSignature) consider(at);
    search(kHeaderSize, kHeaderSize + (freeBytes - beforeEnd));
  }
  std::stable_sort(report.records.begin(), report.records.end(),
                   [](const RecoveredRecord& a, const RecoveredRecord& b) { return a.offset < b.offset; });
  std::stable_sort(report.fragments.begin(), report.fragments.end(),
                   [](const SkippedRecord& a, const SkippedRecord& b) { return a.offset < b.offset; });
  return report;
}

std::uint32_t EvtLogFile::HeaderFlags() const { return headerFlags_; }
const EvtRingState& EvtLogFile::Ring() const { return ring_; }
const std::string& EvtLogFile::FileLabel() const { return fileLabel_; }

}  // namespace evtkit::win32
