#include "writers/evtx_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"
#include "support/byte_reader.h"

namespace evtkit::win32::evtx {
namespace {

template <typename Bytes>
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
template <typename Bytes>
void Put32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
template <typename Bytes>
void Put64(Bytes& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
using support::StoreLe16;
using support::StoreLe32;
using support::StoreLe64;

// The hash that the chunk's name table files names under.
std::uint16_t NameHash(const std::u16string& name) {
  std::uint32_t hash = 0;
  for (char16_t c : name) hash = hash * 65599 + c;
  return static_cast<std::uint16_t>(hash);
}

std::uint32_t KeyHash(const std::u16string& key, std::uint32_t seed) {
  std::uint32_t hash = 2166136261u ^ seed;
  for (char16_t c : key) hash = (hash ^ c) * 16777619u;
  return hash;
}

// What makes two documents share a template: names, literal text and the types of the values.
void AppendShape(const Element& element, std::u16string& key) {
  key += u'<';
  key += element.name;
  for (const auto& attribute : element.attributes) {
    key += u' ';
    key += attribute.name;
    key += u'=';
    for (const auto& piece : attribute.value) {
      if (piece.kind == Content::Kind::kValue) {
        key += u'%';
        key += static_cast<char16_t>(piece.value.type | (piece.optional ? 0x100 : 0));
      } else {
        key += u'"';
        key += piece.text;
        key += u'"';
      }
    }
  }
  key += u'>';
  for (const auto& item : element.content) {
    switch (item.kind) {
      case Content::Kind::kText:
        key += u'"';
        key += item.text;
        key += u'"';
        break;
      case Content::Kind::kValue:
        key += u'%';
        key += static_cast<char16_t>(item.value.type | (item.optional ? 0x100 : 0));
        break;
      case Content::Kind::kElement: AppendShape(*item.element, key); break;
      case Content::Kind::kSubstitution: break;
    }
  }
  key += u"</>";
}

}  // namespace

// Encodes one record's document into bytes that will lie at `base` of the chunk, adding the
// names and templates that it defines to its copy of the chunk's tables.
class Writer::Encoder {
 public:
  Encoder(const Chunk& chunk, std::uint32_t base)
      : names(chunk.names), templates(chunk.templates), stringBuckets(chunk.stringBuckets),
        templateBuckets(chunk.templateBuckets), base_(base) {}

  std::vector<std::uint8_t> out;
  std::map<std::u16string, std::uint32_t> names;
  std::map<std::u16string, std::uint32_t> templates;
  std::array<std::uint32_t, 64> stringBuckets;
  std::array<std::uint32_t, 32> templateBuckets;

  std::size_t Offset() const { return base_ + out.size(); }

  void Name(const std::u16string& name) {
    if (auto found = names.find(name); found != names.end()) {
      Put32(out, found->second);
      return;
    }
    if (name.size() > 0xFFFF) throw std::length_error("an element name is too long");
    const auto offset = static_cast<std::uint32_t>(Offset() + 4);
    Put32(out, offset);
    const std::uint16_t hash = NameHash(name);
    Put32(out, stringBuckets[hash % stringBuckets.size()]);
    Put16(out, hash);
    Put16(out, static_cast<std::uint16_t>(name.size()));
    for (char16_t c : name) Put16(out, c);
    Put16(out, 0);
    stringBuckets[hash % stringBuckets.size()] = offset;
    names.emplace(name, offset);
  }

  void Text(const std::u16string& text) {
    if (text.size() > 0xFFFF) throw std::length_error("a text is too long for one value token");
    out.push_back(0x05);
    out.push_back(kStringType);
    Put16(out, static_cast<std::uint16_t>(text.size()));
    for (char16_t c : text) Put16(out, c);
  }

  void Piece(const Content& item, bool inTemplate, std::vector<const Content*>& values) {
    switch (item.kind) {
      case Content::Kind::kText: Text(item.text); break;
      case Content::Kind::kValue:
        if (!inTemplate) {
          Text(RenderValue(item.value));
          break;
        }
        out.push_back(item.optional ? 0x0e : 0x0d);
        Put16(out, static_cast<std::uint16_t>(values.size()));
        out.push_back(item.value.type);
        values.push_back(&item);
        break;
      case Content::Kind::kElement: Element(*item.element, inTemplate, values); break;
      case Content::Kind::kSubstitution: throw std::invalid_argument("a document for the writer holds a substitution");
    }
  }

  void Element(const evtx::Element& element, bool inTemplate, std::vector<const Content*>& values) {
    const bool hasAttributes = !element.attributes.empty();
    out.push_back(static_cast<std::uint8_t>(0x01 | (hasAttributes ? 0x40 : 0)));
    // Template definitions give each element a dependency identifier (none: 0xFFFF); documents
    // without templates, as forwarded events keep them, leave it out.
    if (inTemplate) Put16(out, 0xFFFF);
    const std::size_t sizeAt = out.size();
    Put32(out, 0);
    Name(element.name);
    if (hasAttributes) {
      const std::size_t listAt = out.size();
      Put32(out, 0);
      for (std::size_t i = 0; i < element.attributes.size(); ++i) {
        const auto& attribute = element.attributes[i];
        out.push_back(static_cast<std::uint8_t>(0x06 | (i + 1 < element.attributes.size() ? 0x40 : 0)));
        Name(attribute.name);
        for (const auto& piece : attribute.value) {
          if (piece.kind == Content::Kind::kElement) throw std::invalid_argument("an attribute holds an element");
          Piece(piece, inTemplate, values);
        }
      }
      StoreLe32(out.data() + listAt, static_cast<std::uint32_t>(out.size() - listAt - 4));
    }
    if (element.content.empty()) {
      out.push_back(0x03);
    } else {
      out.push_back(0x02);
      for (const auto& item : element.content) Piece(item, inTemplate, values);
      out.push_back(0x04);
    }
    StoreLe32(out.data() + sizeAt, static_cast<std::uint32_t>(out.size() - sizeAt - 4));
  }

  // The document as a template instance: the definition inline where the chunk first uses the
  // template, a reference to it afterwards, then the values.
  void TemplateInstance(const evtx::Element& event) {
    std::u16string key;
    AppendShape(event, key);
    const std::uint32_t templateId = KeyHash(key, 0);
    out.push_back(0x0c);
    out.push_back(0x01);
    Put32(out, templateId);
    std::vector<const Content*> values;
    if (auto found = templates.find(key); found != templates.end()) {
      Put32(out, found->second);
      std::vector<std::uint8_t> scratch;
      std::swap(scratch, out);
      Element(event, true, values);  // only to collect the values, in the definition's order
      std::swap(scratch, out);
    } else {
      const auto definitionOffset = static_cast<std::uint32_t>(Offset() + 4);
      Put32(out, definitionOffset);
      Put32(out, templateBuckets[templateId % templateBuckets.size()]);
      // The template's GUID, which begins with the identifier that instances name it by.
      Put32(out, templateId);
      for (std::uint32_t seed = 1; seed <= 3; ++seed) Put32(out, KeyHash(key, seed));
      const std::size_t sizeAt = out.size();
      Put32(out, 0);
      out.insert(out.end(), {0x0f, 0x01, 0x01, 0x00});
      Element(event, true, values);
      out.push_back(0x00);
      StoreLe32(out.data() + sizeAt, static_cast<std::uint32_t>(out.size() - sizeAt - 4));
      templates.emplace(key, definitionOffset);
      templateBuckets[templateId % templateBuckets.size()] = definitionOffset;
    }
    Put32(out, static_cast<std::uint32_t>(values.size()));
    for (const Content* value : values) {
      if (value->value.bytes.size() > 0xFFFF) throw std::length_error("a value is too long for a template instance");
      Put16(out, static_cast<std::uint16_t>(value->value.bytes.size()));
      out.push_back(value->value.type);
      out.push_back(0);
    }
    for (const Content* value : values) out.insert(out.end(), value->value.bytes.begin(), value->value.bytes.end());
  }

 private:
  std::uint32_t base_;
};

Value NullValue() { return Value{kNullType, {}}; }

Value StringValue(std::u16string_view text) {
  Value value{kStringType, {}};
  for (char16_t c : text) Put16(value.bytes, c);
  return value;
}

Value AnsiStringValue(std::string_view text) { return Value{kAnsiStringType, std::vector<std::uint8_t>(text.begin(), text.end())}; }

Value IntegerValue(std::uint8_t type, std::uint64_t number) {
  std::size_t size = 8;
  switch (type) {
    case kInt8Type:
    case kUInt8Type: size = 1; break;
    case kInt16Type:
    case kUInt16Type: size = 2; break;
    case kInt32Type:
    case kUInt32Type:
    case kHexInt32Type:
    case kBoolType: size = 4; break;
    default: size = 8; break;
  }
  Value value{type, {}};
  for (std::size_t i = 0; i < size; ++i) value.bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
  return value;
}

Value Real32Value(float number) {
  Value value{kReal32Type, std::vector<std::uint8_t>(4)};
  std::memcpy(value.bytes.data(), &number, 4);
  return value;
}

Value Real64Value(double number) {
  Value value{kReal64Type, std::vector<std::uint8_t>(8)};
  std::memcpy(value.bytes.data(), &number, 8);
  return value;
}

Value BinaryValue(std::vector<std::uint8_t> bytes) { return Value{kBinaryType, std::move(bytes)}; }
Value GuidValue(const std::array<std::uint8_t, 16>& guid) { return Value{kGuidType, {guid.begin(), guid.end()}}; }

Value FileTimeValue(std::uint64_t fileTime) {
  Value value{kFileTimeType, {}};
  Put64(value.bytes, fileTime);
  return value;
}

Value SystemTimeValue(const std::array<std::uint16_t, 8>& fields) {
  Value value{kSysTimeType, {}};
  for (auto field : fields) Put16(value.bytes, field);
  return value;
}

Value SidValue(std::vector<std::uint8_t> sid) { return Value{kSidType, std::move(sid)}; }

Value StringArrayValue(const std::vector<std::u16string>& items) {
  Value value{static_cast<std::uint8_t>(kStringType | kArrayFlag), {}};
  for (const auto& item : items) {
    for (char16_t c : item) Put16(value.bytes, c);
    Put16(value.bytes, 0);
  }
  return value;
}

Value ArrayValue(std::uint8_t baseType, const std::vector<Value>& items) {
  Value value{static_cast<std::uint8_t>(baseType | kArrayFlag), {}};
  for (const auto& item : items) value.bytes.append(item.bytes.begin(), item.bytes.end());
  return value;
}

namespace {

Attribute ValueAttribute(std::u16string name, Value value) {
  Attribute attribute{std::move(name), {}};
  attribute.value.push_back(Content::OfValue(std::move(value)));
  return attribute;
}

Element ValueElement(std::u16string name, Value value) {
  Element element;
  element.name = std::move(name);
  element.content.push_back(Content::OfValue(std::move(value)));
  return element;
}

}  // namespace

Element BuildEventElement(const EventDescription& event) {
  Element system;
  system.name = u"System";
  Element provider;
  provider.name = u"Provider";
  provider.attributes.push_back(ValueAttribute(u"Name", StringValue(event.providerName)));
  if (event.providerGuid) provider.attributes.push_back(ValueAttribute(u"Guid", GuidValue(*event.providerGuid)));
  if (!event.eventSourceName.empty()) {
    provider.attributes.push_back(ValueAttribute(u"EventSourceName", StringValue(event.eventSourceName)));
  }
  system.content.push_back(Content::OfElement(std::move(provider)));
  Element eventId = ValueElement(u"EventID", IntegerValue(kUInt16Type, event.eventId));
  if (event.qualifiers) eventId.attributes.push_back(ValueAttribute(u"Qualifiers", IntegerValue(kUInt16Type, *event.qualifiers)));
  system.content.push_back(Content::OfElement(std::move(eventId)));
  system.content.push_back(Content::OfElement(ValueElement(u"Version", IntegerValue(kUInt8Type, event.version))));
  system.content.push_back(Content::OfElement(ValueElement(u"Level", IntegerValue(kUInt8Type, event.level))));
  system.content.push_back(Content::OfElement(ValueElement(u"Task", IntegerValue(kUInt16Type, event.task))));
  system.content.push_back(Content::OfElement(ValueElement(u"Opcode", IntegerValue(kUInt8Type, event.opcode))));
  system.content.push_back(Content::OfElement(ValueElement(u"Keywords", IntegerValue(kHexInt64Type, event.keywords))));
  Element timeCreated;
  timeCreated.name = u"TimeCreated";
  timeCreated.attributes.push_back(ValueAttribute(u"SystemTime", FileTimeValue(event.timeCreated)));
  system.content.push_back(Content::OfElement(std::move(timeCreated)));
  system.content.push_back(
      Content::OfElement(ValueElement(u"EventRecordID", IntegerValue(kUInt64Type, event.eventRecordId))));
  Element correlation;
  correlation.name = u"Correlation";
  system.content.push_back(Content::OfElement(std::move(correlation)));
  Element execution;
  execution.name = u"Execution";
  execution.attributes.push_back(ValueAttribute(u"ProcessID", IntegerValue(kUInt32Type, event.processId)));
  execution.attributes.push_back(ValueAttribute(u"ThreadID", IntegerValue(kUInt32Type, event.threadId)));
  system.content.push_back(Content::OfElement(std::move(execution)));
  system.content.push_back(Content::OfElement(ValueElement(u"Channel", StringValue(event.channel))));
  system.content.push_back(Content::OfElement(ValueElement(u"Computer", StringValue(event.computer))));
  Element security;
  security.name = u"Security";
  if (!event.userSid.empty()) security.attributes.push_back(ValueAttribute(u"UserID", SidValue(event.userSid)));
  system.content.push_back(Content::OfElement(std::move(security)));

  Element root;
  root.name = u"Event";
  root.attributes.push_back(Attribute{u"xmlns", {Content::Text(u"http://schemas.microsoft.com/win/2004/08/events/event")}});
  root.content.push_back(Content::OfElement(std::move(system)));

  std::vector<Content> items;
  for (std::size_t i = 0; i < event.values.size(); ++i) {
    const bool named = i < event.dataNames.size() && !event.dataNames[i].empty();
    Element data = ValueElement(event.userDataElement.empty() || !named ? u"Data" : event.dataNames[i], event.values[i]);
    if (event.userDataElement.empty() && named) data.attributes.push_back(Attribute{u"Name", {Content::Text(event.dataNames[i])}});
    items.push_back(Content::OfElement(std::move(data)));
  }
  if (event.userDataElement.empty()) {
    Element eventData;
    eventData.name = u"EventData";
    eventData.content = std::move(items);
    if (!event.binary.empty()) eventData.content.push_back(Content::OfElement(ValueElement(u"Binary", BinaryValue(event.binary))));
    root.content.push_back(Content::OfElement(std::move(eventData)));
  } else {
    Element inner;
    inner.name = event.userDataElement;
    inner.content = std::move(items);
    Element userData;
    userData.name = u"UserData";
    userData.content.push_back(Content::OfElement(std::move(inner)));
    root.content.push_back(Content::OfElement(std::move(userData)));
  }
  return root;
}

Writer::Writer(WriterOptions options) : options_(options) {}

bool Writer::TryAdd(Chunk& chunk, const Element& event, std::uint64_t recordId, std::uint64_t writtenTime) {
  Encoder encoder(chunk, chunk.position);
  auto& out = encoder.out;
  Put32(out, kRecordSignature);
  Put32(out, 0);
  Put64(out, recordId);
  Put64(out, writtenTime);
  out.insert(out.end(), {0x0f, 0x01, 0x01, 0x00});
  if (options_.useTemplates) {
    encoder.TemplateInstance(event);
  } else {
    std::vector<const Content*> unused;
    encoder.Element(event, false, unused);
    out.push_back(0x00);  // end of the document
    Put32(out, 0);        // and an empty value list, as Windows writes it
  }
  out.push_back(0x00);                           // end of the document
  while ((out.size() + 4) % 8 != 0) out.push_back(0);  // records keep 8-byte alignment
  Put32(out, 0);
  const auto size = static_cast<std::uint32_t>(out.size());
  StoreLe32(out.data() + 4, size);
  StoreLe32(out.data() + size - 4, size);
  if (size > kChunkSize - chunk.position) return false;

  std::memcpy(chunk.bytes.data() + chunk.position, out.data(), size);
  chunk.names = std::move(encoder.names);
  chunk.templates = std::move(encoder.templates);
  chunk.stringBuckets = encoder.stringBuckets;
  chunk.templateBuckets = encoder.templateBuckets;
  if (chunk.recordCount == 0) chunk.firstRecordId = recordId;
  chunk.lastRecordId = recordId;
  chunk.lastRecordOffset = chunk.position;
  chunk.position += size;
  ++chunk.recordCount;
  places_.push_back({chunks_.size() - 1, chunk.lastRecordOffset});
  return true;
}

void Writer::Add(const Element& event, std::uint64_t recordId, std::uint64_t writtenTime) {
  if (chunks_.empty() || !TryAdd(chunks_.back(), event, recordId, writtenTime)) {
    Chunk fresh;
    fresh.bytes.assign(kChunkSize, 0);
    chunks_.push_back(std::move(fresh));
    if (!TryAdd(chunks_.back(), event, recordId, writtenTime)) {
      chunks_.pop_back();
      throw std::length_error("an event document does not fit in a chunk");
    }
  }
}

void Writer::Add(const EventDescription& event) { Add(BuildEventElement(event), event.eventRecordId, event.timeCreated); }

std::vector<std::uint8_t> Writer::FinishedChunk(const Chunk& chunk) const {
  std::vector<std::uint8_t> bytes = chunk.bytes;
  std::uint8_t* header = bytes.data();
  std::memcpy(header, kChunkSignature, sizeof kChunkSignature);
  StoreLe64(header + kChunkFirstRecordNumber, chunk.firstRecordId);
  StoreLe64(header + kChunkLastRecordNumber, chunk.lastRecordId);
  StoreLe64(header + kChunkFirstRecordId, chunk.firstRecordId);
  StoreLe64(header + kChunkLastRecordId, chunk.lastRecordId);
  StoreLe32(header + kChunkHeaderSizeField, kFileHeaderSize);
  StoreLe32(header + kChunkLastRecordOffset, chunk.lastRecordOffset);
  StoreLe32(header + kChunkFreeSpaceOffset, chunk.position);
  for (std::size_t i = 0; i < chunk.stringBuckets.size(); ++i) StoreLe32(header + kChunkStringTable + 4 * i, chunk.stringBuckets[i]);
  for (std::size_t i = 0; i < chunk.templateBuckets.size(); ++i) {
    StoreLe32(header + kChunkTemplateTable + 4 * i, chunk.templateBuckets[i]);
  }
  if (!options_.leaveChecksumsZero) {
    StoreLe32(header + kChunkRecordsChecksum, Crc32(header + kChunkHeaderSize, chunk.position - kChunkHeaderSize));
    StoreLe32(header + kChunkHeaderChecksum, ChunkHeaderChecksum(header));
  }
  return bytes;
}

std::vector<std::uint8_t> Writer::Bytes() const {
  std::vector<std::uint8_t> file(kFileHeaderBlockSize, 0);
  std::uint8_t* header = file.data();
  std::memcpy(header, kFileSignature, sizeof kFileSignature);
  const std::uint64_t chunkCount = chunks_.size();
  StoreLe64(header + kFileFirstChunkNumber, 0);
  StoreLe64(header + kFileLastChunkNumber, chunkCount == 0 ? 0 : chunkCount - 1);
  StoreLe64(header + kFileNextRecordId, chunks_.empty() ? 1 : chunks_.back().lastRecordId + 1);
  StoreLe32(header + kFileHeaderSizeField, kFileHeaderSize);
  StoreLe16(header + kFileMinorVersion, 1);
  StoreLe16(header + kFileMajorVersion, 3);
  StoreLe16(header + kFileHeaderBlockSizeField, kFileHeaderBlockSize);
  StoreLe16(header + kFileChunkCount, static_cast<std::uint16_t>(chunkCount));
  if (!options_.leaveChecksumsZero) StoreLe32(header + kFileChecksum, Crc32(header, kFileHeaderChecksummedSize));
  for (const auto& chunk : chunks_) {
    auto bytes = FinishedChunk(chunk);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

bool Writer::WriteFile(const std::filesystem::path& path, std::string* error) const {
  const auto bytes = Bytes();
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  if (stream) stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!stream) {
    if (error) *error = path.string() + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace evtkit::win32::evtx
