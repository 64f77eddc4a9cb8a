#include "formats/carve/carve_scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "formats/evt/event_record_view.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/evtx/evtx_binary_xml.h"
#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_chunk.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value.h"
#include "support/byte_reader.h"
#include "support/code_page_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace evtkit::win32::carve {
namespace {

using support::LoadLe32;

// A record's length beyond which a .evt record is taken for noise: the service writes none
// larger (its strings and data are bounded well below this).
constexpr std::uint32_t kMaxEvtRecordSize = 0x100000;
constexpr std::uint32_t kMaxEvtxRecordSize = evtx::kChunkSize - evtx::kChunkHeaderSize;
// The scan's stride: progress, and pages given back, once per block.
constexpr std::size_t kBlockSize = 8u << 20;
// Of a template identity found in many copies, the places kept to read it from.
constexpr std::size_t kPlacesPerTemplate = 4;
// Of several templates with one identifier, how many a record is tried with.
constexpr std::size_t kTemplateAttempts = 8;
// Where a record without its chunk is placed in the chunk built for it.
constexpr std::uint32_t kLoneRecordOffset = evtx::kChunkHeaderSize;
// The fragment header and template instance that begin a record's document, and where the
// definition begins when it follows inline.
constexpr std::uint32_t kDocumentOffset = evtx::kRecordHeaderSize;       // 24: fragment header
constexpr std::uint32_t kInstanceOffset = kDocumentOffset + 4;           // 28: template instance
constexpr std::uint32_t kInlineDefinitionOffset = kInstanceOffset + 10;  // 38
constexpr std::uint32_t kDefinitionHeaderSize = 24;                      // next, GUID, data size
// What a window holds beyond its block: the largest record or chunk that a signature in the
// block begins (a .evt record begins 4 bytes before its signature), so that none found at a
// block's end is lost.
constexpr std::uint64_t kWindowBefore = 8;
constexpr std::uint64_t kWindowOverlap = kMaxEvtRecordSize + evtx::kChunkSize;

enum class Kind : std::uint8_t { kEvt, kEvtx };

// A record found by the first pass: its framing holds.
struct Place {
  std::uint64_t offset;
  std::uint64_t hash;
  std::uint32_t size;
  Kind kind;
};

struct ChunkPlace {
  std::uint64_t offset;
  bool checksumsHeld;
};

// A template definition stored inline in a record: its identity and where its chunk begins
// (from the definition's own chunk offset; before the bytes' start or past their end when
// the chunk is cut).
struct TemplatePlace {
  std::int64_t chunkBase;
  std::uint32_t definitionOffset;
};
struct TemplateIdentity {
  std::uint32_t templateId;
  std::array<std::uint8_t, 16> guid;
  std::uint32_t dataSize;
  std::vector<TemplatePlace> places;
  // Read on first use: the definition, or null when no place gave one.
  bool read = false;
  std::shared_ptr<const evtx::Element> definition;
};

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

bool IsFragmentHeader(const std::uint8_t* at) { return at[0] == 0x0f && at[1] == 0x01 && at[2] == 0x01 && at[3] == 0x00; }

// The inline template definition that a record's document begins with, when it has one.
struct InlineDefinition {
  std::uint32_t templateId;
  std::uint32_t definitionOffset;
  std::uint32_t dataSize;
  std::array<std::uint8_t, 16> guid;
};
std::optional<InlineDefinition> InlineDefinitionOf(const std::uint8_t* record, std::uint32_t size) {
  if (size < kInlineDefinitionOffset + kDefinitionHeaderSize + 4 + 4) return std::nullopt;
  if (!IsFragmentHeader(record + kDocumentOffset) || record[kInstanceOffset] != 0x0c) return std::nullopt;
  InlineDefinition found;
  found.templateId = LoadLe32(record + kInstanceOffset + 2);
  found.definitionOffset = LoadLe32(record + kInstanceOffset + 6);
  found.dataSize = LoadLe32(record + kInlineDefinitionOffset + 20);
  const std::uint32_t body = kInlineDefinitionOffset + kDefinitionHeaderSize;
  if (found.dataSize < 4 || found.dataSize > size - 4 - body) return std::nullopt;
  if (!IsFragmentHeader(record + body)) return std::nullopt;
  // Where the record would begin in its chunk: after the chunk header, and wholly inside it.
  if (found.definitionOffset < evtx::kChunkHeaderSize + kInlineDefinitionOffset ||
      found.definitionOffset - kInlineDefinitionOffset + std::uint64_t(size) > evtx::kChunkSize)
    return std::nullopt;
  std::memcpy(found.guid.data(), record + kInlineDefinitionOffset + 4, 16);
  return found;
}

// Whether the chunk holds, at definitionOffset, the definition of the template that an
// instance names: the definition follows its first instance inline, whose identifier and
// offset precede it.
bool OwnDefinitionHolds(const std::uint8_t* chunk, std::uint32_t templateId, std::uint32_t definitionOffset) {
  if (definitionOffset < evtx::kChunkHeaderSize + 10 ||
      std::uint64_t(definitionOffset) + kDefinitionHeaderSize + 4 > evtx::kChunkSize)
    return false;
  const std::uint8_t* at = chunk + definitionOffset;
  if (at[-10] != 0x0c || LoadLe32(at - 8) != templateId || LoadLe32(at - 4) != definitionOffset) return false;
  const std::uint32_t dataSize = LoadLe32(at + 20);
  return dataSize >= 4 && dataSize <= evtx::kChunkSize - definitionOffset - kDefinitionHeaderSize &&
         IsFragmentHeader(at + kDefinitionHeaderSize);
}

std::uint64_t HashBytes(const std::uint8_t* bytes, std::size_t size) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// The typed values of a record's template instance, as text, for a record that no template
// fits: what it holds is still shown. Empty when its document is no template instance.
std::string RawValuesOf(const std::uint8_t* record, std::uint32_t size) {
  const std::uint32_t end = size - 4;
  if (end < kInstanceOffset + 10 || !IsFragmentHeader(record + kDocumentOffset) || record[kInstanceOffset] != 0x0c)
    return {};
  std::uint32_t at = kInstanceOffset + 10;
  if (auto definition = InlineDefinitionOf(record, size)) at += kDefinitionHeaderSize + definition->dataSize;
  if (end - at < 4) return {};
  const std::uint32_t count = LoadLe32(record + at);
  at += 4;
  if (count > (end - at) / 4) return {};
  std::uint32_t valueAt = at + 4 * count;
  std::string text;
  constexpr std::uint32_t kShown = 32;
  for (std::uint32_t i = 0; i < count && i < kShown; ++i) {
    const std::uint16_t valueSize = support::LoadLe16(record + at + 4 * i);
    const std::uint8_t type = record[at + 4 * i + 2];
    if (valueSize > end - valueAt) break;
    evtx::Value value;
    value.type = type;
    value.bytes.assign(record + valueAt, record + valueAt + valueSize);
    valueAt += valueSize;
    std::string rendered = type == 0x21 ? std::string("(binary XML)") : Utf8FromUtf16(evtx::RenderValue(value));
    if (rendered.size() > 80) rendered = rendered.substr(0, 77) + "...";
    text += text.empty() ? "" : ", ";
    text += "\"" + rendered + "\"";
  }
  if (count > kShown) text += ", ...";
  return "its " + std::to_string(count) + " values: " + text;
}

// The scan stops where the file could no longer be read.
struct SourceEnded {
  std::uint64_t offset;
  std::string message;
};

// The bytes carved: in memory, or a file read through RandomAccessFile (its size taken when the
// scan begins; a read that comes short of it is the file shrinking).
class Source {
 public:
  explicit Source(std::span<const std::uint8_t> bytes) : memory_(bytes.data()), inMemory_(true), size_(bytes.size()) {}
  explicit Source(const RandomAccessFile& file) : file_(&file), size_(file.Size()) {}
  std::uint64_t Size() const { return size_; }
  // The bytes themselves when they are in memory, else null.
  const std::uint8_t* Memory() const { return inMemory_ ? memory_ : nullptr; }
  bool InMemory() const { return inMemory_; }

  // Copies what there is of [offset, offset + length) into `into`, at least `needed` bytes:
  // the count copied. Throws SourceEnded when fewer than `needed` come.
  std::size_t ReadAtLeast(std::uint64_t offset, std::size_t length, std::size_t needed, std::uint8_t* into) const {
    if (inMemory_) {
      std::memcpy(into, memory_ + offset, length);
      return length;
    }
    std::string problem;
    const std::int64_t got = length == 0 ? 0 : file_->ReadAt(offset, into, length, &problem);
    if (got < 0) throw SourceEnded{offset, problem + "; the scan stopped there"};
    if (std::uint64_t(got) < needed) {
      // Where it ends now: a read that began past the end got nothing.
      const std::uint64_t end = got > 0 ? offset + std::uint64_t(got) : std::min(offset, file_->Size());
      throw SourceEnded{end, file_->DisplayName() + ": offset " + Hex(end) +
                                 ": the file ended there while it was scanned (it held " + std::to_string(size_) +
                                 " bytes when the scan began); the scan stopped there"};
    }
    return std::size_t(got);
  }
  void Read(std::uint64_t offset, std::size_t length, std::uint8_t* into) const {
    ReadAtLeast(offset, length, length, into);
  }

 private:
  const std::uint8_t* memory_ = nullptr;
  const RandomAccessFile* file_ = nullptr;
  bool inMemory_ = false;
  std::uint64_t size_;
};

// A stretch of the source held in memory, [start, end) at data: the whole bytes when they are
// in memory, else a buffer of bounded size that is refilled as the readers move on.
class Window {
 public:
  Window(const Source& source, std::size_t capacity) : source_(source), capacity_(capacity) {
    if (source.InMemory()) {
      data_ = source.Memory();
      end_ = source.Size();
    }
  }
  // Makes [from, to) (to - from at most the capacity) held; what is held before `from` may go.
  void Hold(std::uint64_t from, std::uint64_t to) {
    if (from >= start_ && to <= end_) return;
    if (buffer_.empty()) buffer_.resize(std::size_t(std::min<std::uint64_t>(capacity_, source_.Size())));
    std::size_t kept = 0;
    if (from >= start_ && from < end_) {
      kept = std::size_t(end_ - from);
      std::memmove(buffer_.data(), buffer_.data() + (from - start_), kept);
    }
    const std::uint64_t fillTo = std::min<std::uint64_t>(source_.Size(), from + capacity_);
    const std::size_t got = source_.ReadAtLeast(from + kept, std::size_t(fillTo - from - kept),
                                                std::size_t(to - from - kept), buffer_.data() + kept);
    start_ = from;
    end_ = from + kept + got;
    data_ = buffer_.data();
  }
  // Gives the buffer back (the pass that used it is done).
  void Clear() {
    std::vector<std::uint8_t>().swap(buffer_);
    if (!source_.InMemory()) start_ = end_ = 0;
  }
  // The byte at `offset`, held.
  const std::uint8_t* At(std::uint64_t offset) const { return data_ + (offset - start_); }
  std::uint64_t Start() const { return start_; }
  std::size_t Capacity() const { return capacity_; }

 private:
  const Source& source_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* data_ = nullptr;
  std::uint64_t start_ = 0, end_ = 0;
};

// A window's size: its block with the bytes beyond it, and room to move on by the overlap at
// least (a small block is not read again with each step).
std::size_t WindowCapacity(std::size_t blockSize) {
  return std::size_t(std::max<std::uint64_t>(blockSize, kWindowOverlap) + kWindowOverlap + kWindowBefore);
}

class Carver {
 public:
  Carver(const Source& source, const CarveOptions& options)
      : source_(source),
        size_(source.Size()),
        options_(options),
        blockSize_(options.blockSize ? options.blockSize : kBlockSize),
        scan_(source, WindowCapacity(blockSize_)),
        reads_(source, WindowCapacity(blockSize_)) {}

  CarveResult Run() {
    try {
      FirstPass();
    } catch (const SourceEnded& ended) {
      Ended(ended);
    }
    result_.counts.evtxChunks = chunks_.size();
    scan_.Clear();
    SecondPass();
    std::stable_sort(result_.report.fragments.begin(), result_.report.fragments.end(),
                     [](const SkippedRecord& a, const SkippedRecord& b) { return a.offset < b.offset; });
    return std::move(result_);
  }

 private:
  // --- The first pass: signatures, framing, hashes, templates ----------------------------------
  void Ended(const SourceEnded& ended) {
    if (!result_.readError.empty()) return;
    result_.readError = ended.message;
    result_.readErrorOffset = ended.offset;
  }

  // The bytes of the first pass at `offset`: the window holds every byte that a signature of
  // the block being searched may need.
  const std::uint8_t* Scanned(std::uint64_t offset) const { return scan_.At(offset); }

  void FirstPass() {
    std::vector<std::size_t> starts;
    for (std::uint64_t begin = 0; begin < size_; begin += blockSize_) {
      const std::uint64_t end = std::min<std::uint64_t>(size_, begin + blockSize_);
      scan_.Hold(begin >= kWindowBefore ? begin - kWindowBefore : 0, std::min(size_, end + kWindowOverlap));
      starts.clear();
      // A pair that begins at the block's last byte ends in the next block.
      const std::uint64_t base = scan_.Start();
      FindSignatureStarts(Scanned(base), std::size_t(begin - base), std::size_t(std::min(size_, end + 1) - base), starts);
      for (const std::size_t at : starts) Examine(base + at);
      if (options_.release) options_.release(begin, end - begin);
      if (options_.progress) options_.progress(end, 2 * std::uint64_t(size_));
    }
  }

  void Examine(std::uint64_t at) {
    if (size_ - at < 4) return;
    const std::uint32_t word = LoadLe32(Scanned(at));
    if (word == evt::kSignature) {
      if (at >= 4) EvtCandidate(at - 4);
    } else if (word == evtx::kRecordSignature) {
      EvtxCandidate(at);
    } else if (size_ - at >= 8 && std::memcmp(Scanned(at), evtx::kChunkSignature, 8) == 0) {
      ChunkCandidate(at);
    }
  }

  void Fragment(std::uint64_t offset, std::string reason) {
    result_.report.fragments.push_back({options_.fileLabel, offset, std::move(reason)});
  }

  void EvtCandidate(std::uint64_t start) {
    const std::uint32_t length = LoadLe32(Scanned(start));
    // A length no record has: the signature is chance (or the file header's own).
    if (length < evt::kRecordFixedSize + 4 || length > kMaxEvtRecordSize || length % 4 != 0) return;
    if (length > size_ - start) {
      Fragment(start, "a .evt record of length " + std::to_string(length) + " is cut off by the end of the file (" +
                          std::to_string(size_ - start) + " bytes of it remain)");
      return;
    }
    const evt::EventRecordView view(Scanned(start), length, evt::TextWidth::kUtf16);
    if (view.ClosingLength() != length) {
      Fragment(start, "a .evt record of length " + std::to_string(length) + " ends in the closing length " +
                          std::to_string(view.ClosingLength()) + ": it was overwritten or cut");
      return;
    }
    if (auto damage = view.Damage()) {
      Fragment(start, "a .evt record: " + *damage);
      return;
    }
    places_.push_back({start, HashBytes(Scanned(start), length), length, Kind::kEvt});
  }

  void EvtxCandidate(std::uint64_t start) {
    if (size_ - start < evtx::kMinimumRecordSize) {
      Fragment(start, "an .evtx record header is cut off by the end of the file");
      return;
    }
    const std::uint8_t* record = Scanned(start);
    const std::uint32_t size = LoadLe32(record + 4);
    if (size < evtx::kMinimumRecordSize || size > kMaxEvtxRecordSize) return;
    if (size > size_ - start) {
      Fragment(start, "an .evtx record of size " + std::to_string(size) + " is cut off by the end of the file (" +
                          std::to_string(size_ - start) + " bytes of it remain)");
      return;
    }
    const std::uint32_t copy = LoadLe32(record + size - 4);
    if (copy != size) {
      Fragment(start, "an .evtx record of size " + std::to_string(size) + " ends in the copy " + std::to_string(copy) +
                          ": it was overwritten or cut");
      return;
    }
    places_.push_back({start, HashBytes(record, size), size, Kind::kEvtx});
    if (auto definition = InlineDefinitionOf(record, size)) {
      const std::int64_t base =
          std::int64_t(start) + kInlineDefinitionOffset - std::int64_t(definition->definitionOffset);
      AddTemplate(*definition, base);
    }
  }

  void AddTemplate(const InlineDefinition& definition, std::int64_t chunkBase) {
    auto& identities = templatesById_[definition.templateId];
    for (std::size_t index : identities) {
      TemplateIdentity& known = templates_[index];
      if (known.guid == definition.guid && known.dataSize == definition.dataSize) {
        if (known.places.size() < kPlacesPerTemplate) known.places.push_back({chunkBase, definition.definitionOffset});
        return;
      }
    }
    identities.push_back(templates_.size());
    templates_.push_back({definition.templateId, definition.guid, definition.dataSize,
                          {{chunkBase, definition.definitionOffset}}, false, nullptr});
  }

  void ChunkCandidate(std::uint64_t start) {
    bool held = false;
    if (size_ - start >= evtx::kChunkSize) {
      const std::uint8_t* chunk = Scanned(start);
      const std::uint32_t freeSpace = LoadLe32(chunk + evtx::kChunkFreeSpaceOffset);
      held = freeSpace >= evtx::kChunkHeaderSize && freeSpace <= evtx::kChunkSize &&
             LoadLe32(chunk + evtx::kChunkHeaderChecksum) == evtx::ChunkHeaderChecksum(chunk) &&
             LoadLe32(chunk + evtx::kChunkRecordsChecksum) ==
                 evtx::Crc32(chunk + evtx::kChunkHeaderSize, freeSpace - evtx::kChunkHeaderSize);
    }
    chunks_.push_back({start, held});
  }

  // --- The second pass: decoding, each record once -----------------------------------------------
  // The chunk that a record is decoded in: the bytes of the file from `base` (copied, padded
  // with zeros, where the chunk runs outside them), and the parser that keeps its names and
  // templates.
  struct ChunkContext {
    std::int64_t base = 0;
    const std::uint8_t* bytes = nullptr;
    std::vector<std::uint8_t> copy;
    std::unique_ptr<evtx::BinaryXmlParser> parser;
    bool lone = false;  // built for a record without its chunk
  };

  // `inOrder`: the chunk of a record decoded in the order of the offsets, read through the
  // window that follows them; else (a template's chunk, anywhere) read apart.
  std::unique_ptr<ChunkContext> MakeContext(std::int64_t base, bool inOrder) {
    auto context = std::make_unique<ChunkContext>();
    context->base = base;
    if (source_.InMemory() && base >= 0 && std::uint64_t(base) <= size_ &&
        size_ - std::uint64_t(base) >= evtx::kChunkSize) {
      context->bytes = source_.Memory() + base;
    } else {
      context->copy.assign(evtx::kChunkSize, 0);
      const std::int64_t from = std::max<std::int64_t>(base, 0);
      const std::int64_t to = std::min<std::int64_t>(base + std::int64_t(evtx::kChunkSize), std::int64_t(size_));
      if (to > from) {
        std::uint8_t* into = context->copy.data() + (from - base);
        if (inOrder)
          CopyInOrder(std::uint64_t(from), std::size_t(to - from), into);
        else
          source_.Read(std::uint64_t(from), std::size_t(to - from), into);
      }
      context->bytes = context->copy.data();
    }
    context->parser = std::make_unique<evtx::BinaryXmlParser>(evtx::ByteView(context->bytes, evtx::kChunkSize));
    return context;
  }

  // The context of a chunk at base, kept for the records that follow in it.
  ChunkContext& ContextAt(std::int64_t base) {
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
      if ((*it)->base == base) {
        contexts_.splice(contexts_.begin(), contexts_, it);
        return *contexts_.front();
      }
    }
    contexts_.push_front(MakeContext(base, true));
    if (contexts_.size() > 4) contexts_.pop_back();
    return *contexts_.front();
  }

  const evtx::Element* TemplateDefinition(TemplateIdentity& identity) {
    if (!identity.read) {
      identity.read = true;
      for (const TemplatePlace& place : identity.places) {
        auto context = MakeContext(place.chunkBase, false);
        const std::size_t begin = std::size_t(place.definitionOffset) + kDefinitionHeaderSize;
        try {
          auto elements = context->parser->ParseTemplateBody(begin, begin + identity.dataSize);
          if (elements.size() == 1) {
            identity.definition = std::make_shared<const evtx::Element>(std::move(elements.front()));
            break;
          }
        } catch (const evtx::FormatError&) {
          // Another copy of the definition may be whole.
        }
      }
    }
    return identity.definition.get();
  }

  // The templates of an identifier, those once stored at the same chunk offset first.
  std::vector<std::size_t> TemplateCandidates(std::uint32_t templateId, std::uint32_t definitionOffset) const {
    auto found = templatesById_.find(templateId);
    if (found == templatesById_.end()) return {};
    std::vector<std::size_t> candidates = found->second;
    std::stable_partition(candidates.begin(), candidates.end(), [&](std::size_t index) {
      const auto& places = templates_[index].places;
      return std::any_of(places.begin(), places.end(),
                         [&](const TemplatePlace& place) { return place.definitionOffset == definitionOffset; });
    });
    if (candidates.size() > kTemplateAttempts) candidates.resize(kTemplateAttempts);
    return candidates;
  }

  struct EvtxAttempt {
    std::optional<DecodedLogRecord> record;
    std::string fault;
    bool borrowed = false;
    bool templateMissing = false;  // an instance named a template that neither chunk nor scan holds
  };

  // Decodes the record at `offset` (chunk offset `inChunk`) in a context, trying each template
  // of the scan that may stand for one the chunk lacks.
  EvtxAttempt DecodeIn(ChunkContext& context, std::uint32_t inChunk) {
    EvtxAttempt attempt;
    std::size_t candidateCount = 0;
    for (std::size_t choice = 0;; ++choice) {
      bool borrowed = false, missing = false;
      context.parser->SetTemplateResolver(
          [&](std::uint32_t templateId, std::uint32_t definitionOffset) -> std::shared_ptr<const evtx::Element> {
            if (!context.lone && OwnDefinitionHolds(context.bytes, templateId, definitionOffset)) return nullptr;
            const auto candidates = TemplateCandidates(templateId, definitionOffset);
            candidateCount = std::max(candidateCount, candidates.size());
            // What the chunk holds at that offset is some other template's, or nothing: it is
            // not taken, whatever it may parse as.
            const evtx::Element* definition = nullptr;
            if (!candidates.empty())
              definition = TemplateDefinition(templates_[candidates[std::min(choice, candidates.size() - 1)]]);
            if (!definition) {
              missing = true;
              throw evtx::FormatError(definitionOffset, "its template (identifier " + Hex(templateId) +
                                                            ") is neither in its chunk nor elsewhere in the scan");
            }
            TemplateIdentity& identity = templates_[candidates[std::min(choice, candidates.size() - 1)]];
            borrowed = true;
            // The identity's definition, shared: the resolver's result is not kept by the parser.
            return identity.definition;
          });
      try {
        attempt.record = evtx::DecodeChunkRecord(context.bytes, *context.parser, inChunk);
        attempt.borrowed = borrowed;
        context.parser->SetTemplateResolver(nullptr);
        return attempt;
      } catch (const evtx::FormatError& error) {
        if (choice == 0) {
          attempt.fault = error.what();
          attempt.templateMissing = missing;
        }
      }
      if (choice + 1 >= candidateCount) break;
    }
    context.parser->SetTemplateResolver(nullptr);
    return attempt;
  }

  struct Decoded {
    std::optional<DecodedLogRecord> record;
    std::optional<bool> checksumsHeld;
    std::string fault;
  };

  // Copies bytes of the second pass, which reads in the order of the offsets: through a window
  // that begins a chunk before the first byte asked for, so that a record and its chunk are
  // read once.
  void CopyInOrder(std::uint64_t offset, std::size_t length, std::uint8_t* into) {
    if (source_.InMemory()) {
      std::memcpy(into, source_.Memory() + offset, length);
      return;
    }
    if (length + evtx::kChunkSize > reads_.Capacity()) {
      source_.Read(offset, length, into);
      return;
    }
    reads_.Hold(offset >= evtx::kChunkSize ? offset - evtx::kChunkSize : 0, offset + length);
    std::memcpy(into, reads_.At(offset), length);
  }

  // A place's bytes, in memory or copied (valid until the next call).
  const std::uint8_t* PlaceBytes(const Place& place) {
    if (source_.InMemory()) return source_.Memory() + place.offset;
    placeBytes_.resize(place.size);
    CopyInOrder(place.offset, place.size, placeBytes_.data());
    return placeBytes_.data();
  }

  Decoded DecodeEvtx(const Place& place) {
    const std::uint8_t* record = PlaceBytes(place);
    Decoded decoded;
    std::string firstFault;
    bool templateMissing = false;
    // `own`: only when the chunk holds the record's templates itself (a chunk whose header is
    // gone is known by them).
    auto tryBase = [&](std::int64_t base, std::optional<bool> held, bool own) {
      ChunkContext& context = ContextAt(base);
      EvtxAttempt attempt = DecodeIn(context, std::uint32_t(std::int64_t(place.offset) - base));
      if (attempt.record && !(own && attempt.borrowed)) {
        decoded.record = std::move(attempt.record);
        decoded.checksumsHeld = held;
        if (attempt.borrowed) ++result_.counts.borrowedTemplates;
        return true;
      }
      if (firstFault.empty()) firstFault = attempt.fault;
      templateMissing = templateMissing || attempt.templateMissing;
      return false;
    };
    auto fitsAt = [&](std::int64_t base) {
      return std::int64_t(place.offset) >= base + std::int64_t(evtx::kChunkHeaderSize) &&
             std::int64_t(place.offset) + place.size <= base + std::int64_t(evtx::kChunkSize);
    };
    std::vector<std::int64_t> tried;
    // Its chunk's header, where one lies before it within a chunk's reach.
    auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), place.offset,
                                  [](std::uint64_t offset, const ChunkPlace& c) { return offset < c.offset; });
    if (chunk != chunks_.begin()) {
      const ChunkPlace& found = *std::prev(chunk);
      if (fitsAt(std::int64_t(found.offset))) {
        tried.push_back(std::int64_t(found.offset));
        if (tryBase(std::int64_t(found.offset), found.checksumsHeld, false)) return decoded;
      }
    }
    // Where its own inline template says its chunk begins, or where a record before it said so:
    // a chunk whose header is gone.
    if (auto definition = InlineDefinitionOf(record, place.size)) {
      neighbourBase_ = std::int64_t(place.offset) + kInlineDefinitionOffset - std::int64_t(definition->definitionOffset);
    }
    if (neighbourBase_ && fitsAt(*neighbourBase_) &&
        std::find(tried.begin(), tried.end(), *neighbourBase_) == tried.end()) {
      tried.push_back(*neighbourBase_);
      if (tryBase(*neighbourBase_, std::nullopt, true)) return decoded;
    }
    // Alone: in a chunk of its own, its templates from the scan.
    {
      auto context = std::make_unique<ChunkContext>();
      context->copy.assign(evtx::kChunkSize, 0);
      std::memcpy(context->copy.data() + kLoneRecordOffset, record, place.size);
      context->bytes = context->copy.data();
      context->lone = true;
      context->parser = std::make_unique<evtx::BinaryXmlParser>(evtx::ByteView(context->bytes, evtx::kChunkSize));
      EvtxAttempt attempt = DecodeIn(*context, kLoneRecordOffset);
      if (attempt.record) {
        decoded.record = std::move(attempt.record);
        if (attempt.borrowed) ++result_.counts.borrowedTemplates;
        return decoded;
      }
      if (firstFault.empty()) firstFault = attempt.fault;
      templateMissing = templateMissing || attempt.templateMissing;
    }
    decoded.fault = "an .evtx record of size " + std::to_string(place.size) + ": ";
    if (templateMissing) {
      decoded.fault += "no template found in the scan fits it";
      if (std::string values = RawValuesOf(record, place.size); !values.empty()) decoded.fault += "; " + values;
    } else {
      decoded.fault += firstFault;
    }
    return decoded;
  }

  Decoded DecodePlace(const Place& place) {
    if (place.kind == Kind::kEvtx) return DecodeEvtx(place);
    Decoded decoded;
    decoded.record = DecodeEvtRecord(evt::EventRecordView(PlaceBytes(place), place.size, evt::TextWidth::kUtf16));
    return decoded;
  }

  void SecondPass() {
    std::stable_sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
    std::sort(chunks_.begin(), chunks_.end(), [](const ChunkPlace& a, const ChunkPlace& b) { return a.offset < b.offset; });
    // The places of each record: the same kind, size and bytes (their hash, then the bytes).
    struct Key {
      std::uint64_t hash;
      std::uint32_t size;
      Kind kind;
      bool operator==(const Key&) const = default;
    };
    struct KeyHash {
      std::size_t operator()(const Key& key) const { return key.hash ^ (std::uint64_t(key.size) << 1) ^ std::size_t(key.kind); }
    };
    std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> groups;
    groups.reserve(places_.size());
    for (std::uint32_t i = 0; i < places_.size(); ++i) groups[{places_[i].hash, places_[i].size, places_[i].kind}].push_back(i);
    std::vector<bool> done(places_.size(), false);
    std::uint64_t released = 0;
    std::uint64_t nextProgress = blockSize_;
    try {
      for (std::uint32_t i = 0; i < places_.size(); ++i) {
        if (done[i]) continue;
        DecodeGroup(i, groups[{places_[i].hash, places_[i].size, places_[i].kind}], done, released, nextProgress);
      }
    } catch (const SourceEnded& ended) {
      Ended(ended);
    }
    if (options_.progress) options_.progress(2 * std::uint64_t(size_), 2 * std::uint64_t(size_));
    std::stable_sort(result_.report.records.begin(), result_.report.records.end(),
                     [](const RecoveredRecord& a, const RecoveredRecord& b) { return a.offset < b.offset; });
  }

  // Whether the places hold the same bytes.
  bool SameBytes(const Place& a, const Place& b) {
    if (source_.InMemory()) return std::memcmp(source_.Memory() + a.offset, source_.Memory() + b.offset, a.size) == 0;
    if (&a == &b) return true;
    compared_[0].resize(a.size);
    compared_[1].resize(b.size);
    CopyInOrder(a.offset, a.size, compared_[0].data());
    source_.Read(b.offset, b.size, compared_[1].data());
    return std::memcmp(compared_[0].data(), compared_[1].data(), a.size) == 0;
  }

  // Decodes the record first found at place i with its other places (its group's members not done).
  void DecodeGroup(std::uint32_t i, const std::vector<std::uint32_t>& group, std::vector<bool>& done,
                   std::uint64_t& released, std::uint64_t& nextProgress) {
    {
      const Place& first = places_[i];
      if (first.offset >= nextProgress) {
        if (options_.progress) options_.progress(size_ + first.offset, 2 * std::uint64_t(size_));
        if (options_.release && first.offset - released > 8 * kBlockSize) {
          options_.release(released, first.offset - released);
          released = first.offset;
        }
        nextProgress = first.offset + blockSize_;
      }
      // The same bytes elsewhere: one record, several places (hashes that collide are told
      // apart by the bytes).
      std::vector<std::uint32_t> members;
      for (std::uint32_t other : group) {
        if (!done[other] && SameBytes(first, places_[other])) members.push_back(other);
      }
      for (std::uint32_t member : members) done[member] = true;
      std::optional<RecoveredRecord> recovered;
      std::string fault;
      for (std::uint32_t member : members) {
        Decoded decoded = DecodePlace(places_[member]);
        if (!decoded.record) {
          if (fault.empty()) fault = decoded.fault;
          continue;
        }
        recovered.emplace();
        recovered->record = std::move(*decoded.record);
        recovered->provenance = Provenance::kCarved;
        recovered->file = options_.fileLabel;
        recovered->offset = places_[member].offset;
        recovered->checksumsHeld = decoded.checksumsHeld;
        for (std::uint32_t other : members)
          if (other != member) recovered->otherOffsets.push_back(places_[other].offset);
        (places_[member].kind == Kind::kEvt ? result_.counts.evtRecords : result_.counts.evtxRecords) += members.size();
        break;
      }
      if (recovered) {
        result_.report.records.push_back(std::move(*recovered));
      } else {
        for (std::uint32_t member : members) Fragment(places_[member].offset, fault);
      }
    }
  }

  const Source& source_;
  std::uint64_t size_;
  const CarveOptions& options_;
  std::size_t blockSize_;
  Window scan_;   // the first pass's
  Window reads_;  // the second pass's, in the order of the offsets
  std::vector<std::uint8_t> placeBytes_;
  std::array<std::vector<std::uint8_t>, 2> compared_;
  CarveResult result_;
  std::vector<Place> places_;
  std::vector<ChunkPlace> chunks_;
  std::vector<TemplateIdentity> templates_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> templatesById_;
  std::list<std::unique_ptr<ChunkContext>> contexts_;
  std::optional<std::int64_t> neighbourBase_;
};

}  // namespace

void FindSignatureStartsScalar(const std::uint8_t* bytes, std::size_t begin, std::size_t end,
                               std::vector<std::size_t>& out) {
  for (std::size_t i = begin; i + 1 < end; ++i) {
    const std::uint8_t a = bytes[i], b = bytes[i + 1];
    if ((a == 'L' && b == 'f') || (a == '*' && b == '*') || (a == 'E' && b == 'l')) out.push_back(i);
  }
}

void FindSignatureStarts(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
#if defined(__SSE2__)
  std::size_t i = begin;
  const __m128i upperL = _mm_set1_epi8('L'), lowerF = _mm_set1_epi8('f'), star = _mm_set1_epi8('*'),
                upperE = _mm_set1_epi8('E'), lowerL = _mm_set1_epi8('l');
  // Sixteen pairs at a time: the bytes at i and those at i + 1.
  for (; i < end && end - i >= 17; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    const __m128i lf = _mm_and_si128(_mm_cmpeq_epi8(first, upperL), _mm_cmpeq_epi8(second, lowerF));
    const __m128i stars = _mm_and_si128(_mm_cmpeq_epi8(first, star), _mm_cmpeq_epi8(second, star));
    const __m128i el = _mm_and_si128(_mm_cmpeq_epi8(first, upperE), _mm_cmpeq_epi8(second, lowerL));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(lf, stars), el)));
    while (mask) {
      out.push_back(i + unsigned(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
  FindSignatureStartsScalar(bytes, i, end, out);
#else
  FindSignatureStartsScalar(bytes, begin, end, out);
#endif
}

CarveResult CarveBytes(std::span<const std::uint8_t> bytes, const CarveOptions& options) {
  const Source source(bytes);
  return Carver(source, options).Run();
}

CarveResult CarveFile(const RandomAccessFile& file, const CarveOptions& options) {
  const Source source(file);
  return Carver(source, options).Run();
}

}  // namespace evtkit::win32::carve
