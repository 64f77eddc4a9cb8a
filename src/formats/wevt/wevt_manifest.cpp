#include "formats/wevt/wevt_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "formats/evtx/evtx_binary_xml.h"
#include "formats/pe/pe_image.h"
#include "support/byte_reader.h"

namespace evtkit::win32::wevt {
namespace {

constexpr std::size_t kManifestHeaderSize = 16;     // CRIM, size, versions, provider count
constexpr std::size_t kProviderDescriptorSize = 20;  // GUID, offset
constexpr std::size_t kProviderHeaderSize = 20;      // WEVT, size, message, element count, extra count
constexpr std::size_t kElementDescriptorSize = 8;
constexpr std::size_t kListHeaderSize = 12;          // signature, size, count
constexpr std::size_t kEventListHeaderSize = 16;     // and one field more
constexpr std::size_t kEventSize = 48;
constexpr std::size_t kTemplateHeaderSize = 40;
constexpr std::size_t kTemplateItemSize = 20;
constexpr std::size_t kMapHeaderSize = 16;
constexpr std::size_t kMapEntrySize = 8;
constexpr std::size_t kChannelSize = 16;
constexpr std::size_t kLevelSize = 12;
constexpr std::size_t kOpcodeSize = 12;
constexpr std::size_t kTaskSize = 28;
constexpr std::size_t kKeywordSize = 16;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string SignatureText(const std::uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      text += static_cast<char>(bytes[i]);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
      text += escaped;
    }
  }
  return text;
}

// A block of the manifest: where it starts and where it ends, as its header says.
struct Block {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::uint32_t count = 0;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes)
      : bytes_(bytes), nameBudget_(4 * bytes.size() + 65536) {}

  [[noreturn]] void Fail(std::uint64_t offset, const std::string& what) const {
    throw ManifestFormatError(offset, "compiled manifest offset " + Hex(offset) + ": " + what);
  }
  void Require(std::uint64_t offset, std::uint64_t length, const std::string& what) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset) Fail(offset, what + " runs past the end of the manifest");
  }
  std::uint8_t U8(std::uint64_t offset) const {
    Require(offset, 1, "a byte field");
    return bytes_[offset];
  }
  std::uint16_t U16(std::uint64_t offset) const {
    Require(offset, 2, "a 16-bit field");
    return support::LoadLe16(bytes_.data() + offset);
  }
  std::uint32_t U32(std::uint64_t offset) const {
    Require(offset, 4, "a 32-bit field");
    return support::LoadLe32(bytes_.data() + offset);
  }
  std::uint64_t U64(std::uint64_t offset) const {
    Require(offset, 8, "a 64-bit field");
    return support::LoadLe64(bytes_.data() + offset);
  }
  Guid GuidAt(std::uint64_t offset) const {
    Require(offset, 16, "a GUID");
    Guid guid;
    std::memcpy(guid.data(), bytes_.data() + offset, guid.size());
    return guid;
  }
  bool Is(std::uint64_t offset, const char* signature) const {
    Require(offset, 4, "a signature");
    return std::memcmp(bytes_.data() + offset, signature, 4) == 0;
  }
  std::string SignatureAt(std::uint64_t offset) const {
    Require(offset, 4, "a signature");
    return SignatureText(bytes_.data() + offset);
  }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

  // A list block: its signature, its size (0 in an empty block of some kinds) and its count,
  // whose entries of `entrySize` bytes from `headerSize` on must fit the block.
  Block ListBlock(std::uint64_t offset, const char* signature, std::size_t headerSize, std::size_t entrySize) const {
    Require(offset, headerSize, std::string("a ") + signature + " block header");
    if (!Is(offset, signature)) Fail(offset, std::string("a ") + signature + " block does not begin with its signature");
    const std::uint32_t size = U32(offset + 4);
    Block block;
    block.offset = offset;
    block.count = U32(offset + 8);
    if (size != 0 && size < headerSize)
      Fail(offset + 4, std::string("a ") + signature + " block's size " + Hex(size) + " cannot hold its header");
    block.end = offset + (size == 0 ? headerSize : size);
    Require(offset, block.end - offset, std::string("a ") + signature + " block of " + Hex(size) + " bytes");
    if (entrySize != 0 && block.count > (block.end - offset - headerSize) / entrySize)
      Fail(offset + 8, std::to_string(block.count) + " entries of " + std::to_string(entrySize) + " bytes do not fit the " +
                           signature + " block of " + Hex(block.end - offset) + " bytes");
    return block;
  }

  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // The offset held by the field at `field`, which must leave `length` bytes there; a fault is
  // named at the field.
  std::uint32_t OffsetAt(std::uint64_t field, std::uint64_t length, const std::string& what) const {
    const std::uint32_t offset = U32(field);
    if (!Contains(offset, length)) Fail(field, what + " at " + Hex(offset) + " lies outside the manifest");
    return offset;
  }

  // The name that the field at `field` points to: a 32-bit size that counts itself, then
  // UTF-16LE text ending in a NUL (or at the size's end). Offset 0 is no name.
  std::u16string Name(std::uint64_t field, const std::string& whose) {
    if (U32(field) == 0) return {};
    const std::uint32_t offset = OffsetAt(field, 4, "the name of " + whose);
    const std::uint32_t size = U32(offset);
    if (size < 4) Fail(offset, "the name of " + whose + " has a size of " + std::to_string(size));
    Require(offset, size, "the name of " + whose);
    const std::size_t units = (size - 4) / 2;
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t unit = static_cast<char16_t>(support::LoadLe16(bytes_.data() + offset + 4 + 2 * i));
      if (unit == 0) break;
      text += unit;
    }
    // Names may be shared by many definitions; what they expand to is bounded.
    if (text.size() > nameBudget_) Fail(offset, "names are referred to more often than the manifest's size allows");
    nameBudget_ -= text.size();
    return text;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t nameBudget_;
};

class ProviderReader {
 public:
  ProviderReader(Reader& reader, Manifest& manifest, Provider& provider, std::set<std::uint64_t>& blocksSeen)
      : r_(reader), manifest_(manifest), provider_(provider), blocksSeen_(blocksSeen) {}

  void Read() {
    const std::uint64_t at = provider_.offset;
    const std::string whose = "provider " + GuidText(provider_.guid);
    if (!r_.Is(at, "WEVT")) Fail(at, "the block of " + whose + " does not begin with WEVT");
    const std::uint32_t size = r_.U32(at + 4);
    if (size < kProviderHeaderSize) Fail(at + 4, "the WEVT block's size " + Hex(size) + " cannot hold its header");
    r_.Require(at, size, "the WEVT block of " + Hex(size) + " bytes");
    provider_.messageId = r_.U32(at + 8);
    const std::uint32_t elementCount = r_.U32(at + 12);
    if (elementCount > (size - kProviderHeaderSize) / kElementDescriptorSize)
      Fail(at + 12, std::to_string(elementCount) + " element descriptors do not fit the WEVT block of " + Hex(size) + " bytes");

    // The element blocks by kind; templates and maps first, as events and items refer to them.
    struct Element {
      std::string signature;
      std::uint64_t offset;
    };
    std::vector<Element> elements;
    std::set<std::string> kinds;
    for (std::uint32_t i = 0; i < elementCount; ++i) {
      const std::uint64_t descriptor = at + kProviderHeaderSize + std::uint64_t{i} * kElementDescriptorSize;
      const std::uint32_t offset = r_.OffsetAt(descriptor, 8, "an element block of " + whose);
      const std::string signature = r_.SignatureAt(offset);
      if (!blocksSeen_.insert(offset).second)
        Fail(descriptor, "the element block at " + Hex(offset) + " is listed twice");
      static const std::set<std::string> kKnown = {"CHAN", "EVNT", "KEYW", "LEVL", "MAPS", "OPCO", "TASK", "TTBL"};
      if (!kKnown.count(signature)) {
        manifest_.warnings.push_back("compiled manifest offset " + Hex(offset) + ": element block '" + signature + "' of " +
                                     whose + " is of a kind not read");
        continue;
      }
      if (!kinds.insert(signature).second) Fail(offset, "a second " + signature + " block of " + whose);
      elements.push_back({signature, offset});
    }
    auto rank = [](const Element& e) { return e.signature == "MAPS" ? 0 : e.signature == "TTBL" ? 1 : 2; };
    std::stable_sort(elements.begin(), elements.end(), [&](const Element& a, const Element& b) { return rank(a) < rank(b); });
    for (const Element& element : elements) {
      if (element.signature == "MAPS") ReadMaps(element.offset);
      else if (element.signature == "TTBL") ReadTemplates(element.offset);
      else if (element.signature == "EVNT") ReadEvents(element.offset);
      else if (element.signature == "CHAN") ReadChannels(element.offset);
      else if (element.signature == "LEVL") ReadLevels(element.offset);
      else if (element.signature == "OPCO") ReadOpcodes(element.offset);
      else if (element.signature == "TASK") ReadTasks(element.offset);
      else if (element.signature == "KEYW") ReadKeywords(element.offset);
    }
  }

 private:
  [[noreturn]] void Fail(std::uint64_t offset, const std::string& what) const { r_.Fail(offset, what); }

  void ReadMaps(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "MAPS", kListHeaderSize, 0);
    if (block.count == 0) return;
    // The offsets of all maps but the first, which follows them.
    const std::uint64_t space = block.end - offset - kListHeaderSize;
    if (block.count - 1 > space / (4 + kMapHeaderSize))
      Fail(offset + 8, std::to_string(block.count) + " maps do not fit the MAPS block of " + Hex(block.end - offset) + " bytes");
    const std::uint64_t first = offset + kListHeaderSize + 4 * std::uint64_t{block.count - 1};
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t mapOffset = i == 0 ? first : r_.U32(offset + kListHeaderSize + 4 * std::uint64_t{i - 1});
      if (mapOffset < offset || mapOffset + kMapHeaderSize > block.end)
        Fail(i == 0 ? offset : offset + kListHeaderSize + 4 * (i - 1), "map " + std::to_string(i) + " at " +
                                                                             Hex(mapOffset) + " lies outside the MAPS block");
      ValueMap map;
      map.offset = static_cast<std::uint32_t>(mapOffset);
      if (r_.Is(mapOffset, "BMAP")) {
        map.bitMap = true;
      } else if (!r_.Is(mapOffset, "VMAP")) {
        Fail(mapOffset, "map " + std::to_string(i) + " begins with '" + r_.SignatureAt(mapOffset) + "', not VMAP or BMAP");
      }
      const std::uint32_t size = r_.U32(mapOffset + 4);
      if (size < kMapHeaderSize || mapOffset + size > block.end)
        Fail(mapOffset + 4, "the size " + Hex(size) + " of map " + std::to_string(i) + " does not fit the MAPS block");
      const std::uint32_t entries = r_.U32(mapOffset + 12);
      if (entries > (size - kMapHeaderSize) / kMapEntrySize)
        Fail(mapOffset + 12, std::to_string(entries) + " entries do not fit map " + std::to_string(i) + " of " + Hex(size) + " bytes");
      map.name = r_.Name(mapOffset + 8, "map " + std::to_string(i));
      map.entries.reserve(entries);
      for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = mapOffset + kMapHeaderSize + std::uint64_t{e} * kMapEntrySize;
        map.entries.push_back({r_.U32(entry), r_.U32(entry + 4)});
      }
      provider_.maps.push_back(std::move(map));
    }
    std::sort(provider_.maps.begin(), provider_.maps.end(),
              [](const ValueMap& a, const ValueMap& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < provider_.maps.size(); ++i)
      if (provider_.maps[i].offset == provider_.maps[i - 1].offset)
        Fail(provider_.maps[i].offset, "two maps of the MAPS block at " + Hex(offset) + " lie at one offset");
  }

  void ReadTemplates(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "TTBL", kListHeaderSize, kTemplateHeaderSize);
    std::uint64_t position = offset + kListHeaderSize;
    for (std::uint32_t i = 0; i < block.count; ++i) {
      if (position + kTemplateHeaderSize > block.end) Fail(position, "template " + std::to_string(i) + " runs past the TTBL block");
      if (!r_.Is(position, "TEMP")) Fail(position, "template " + std::to_string(i) + " does not begin with TEMP");
      const std::uint32_t size = r_.U32(position + 4);
      if (size < kTemplateHeaderSize || size > block.end - position)
        Fail(position + 4, "the size " + Hex(size) + " of template " + std::to_string(i) + " does not fit the TTBL block");
      provider_.templates.push_back(ReadTemplate(position, size));
      position += size;
    }
  }

  Template ReadTemplate(std::uint64_t at, std::uint32_t size) {
    const std::uint64_t end = at + size;
    Template result;
    result.offset = static_cast<std::uint32_t>(at);
    const std::uint32_t itemCount = r_.U32(at + 8);
    const std::uint32_t itemsOffset = r_.U32(at + 16);
    result.kind = r_.U32(at + 20);
    result.guid = r_.GuidAt(at + 24);
    std::uint64_t xmlEnd = end;
    if (itemCount != 0) {
      if (itemsOffset < at + kTemplateHeaderSize || itemsOffset > end)
        Fail(at + 16, "the items of the template at " + Hex(at) + " lie at " + Hex(itemsOffset) + ", outside it");
      if (itemCount > (end - itemsOffset) / kTemplateItemSize)
        Fail(at + 8, std::to_string(itemCount) + " items do not fit the template at " + Hex(at));
      xmlEnd = itemsOffset;
    }
    if (xmlEnd > at + kTemplateHeaderSize) {
      const auto bytes = r_.Bytes();
      evtx::BinaryXmlParser parser(evtx::ByteView(bytes.data(), bytes.size()), evtx::BinaryXmlParser::Names::kInline);
      try {
        result.xml = parser.ParseTemplateBody(at + kTemplateHeaderSize, xmlEnd);
      } catch (const evtx::FormatError& error) {
        std::string what = error.what();
        if (auto chunk = what.find("chunk offset"); chunk != std::string::npos) what.replace(chunk, 5, "manifest");
        Fail(error.Offset(), "the XML of the template at " + Hex(at) + ": " + what);
      }
    }
    result.items.reserve(itemCount);
    for (std::uint32_t i = 0; i < itemCount; ++i) {
      const std::uint64_t item = itemsOffset + std::uint64_t{i} * kTemplateItemSize;
      TemplateItem value;
      value.inType = r_.U8(item + 4);
      value.outType = r_.U8(item + 5);
      value.flags = r_.U16(item + 6);
      value.mapOffset = r_.U32(item + 8);
      value.count = r_.U16(item + 12);
      value.length = r_.U16(item + 14);
      value.name = r_.Name(item + 16, "item " + std::to_string(i) + " of the template at " + Hex(at));
      if (value.mapOffset != 0 && !provider_.MapAt(value.mapOffset))
        manifest_.warnings.push_back("compiled manifest offset " + Hex(item + 8) + ": item " + std::to_string(i) +
                                     " of the template at " + Hex(at) + " refers to " + Hex(value.mapOffset) +
                                     ", where no map lies");
      result.items.push_back(std::move(value));
    }
    return result;
  }

  void ReadEvents(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "EVNT", kEventListHeaderSize, kEventSize);
    provider_.events.reserve(block.count);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kEventListHeaderSize + std::uint64_t{i} * kEventSize;
      EventDefinition event;
      event.id = r_.U16(at);
      event.version = r_.U8(at + 2);
      event.channel = r_.U8(at + 3);
      event.level = r_.U8(at + 4);
      event.opcode = r_.U8(at + 5);
      event.task = r_.U16(at + 6);
      event.keywords = r_.U64(at + 8);
      event.messageId = r_.U32(at + 16);
      event.templateOffset = r_.U32(at + 20);
      event.opcodeOffset = r_.U32(at + 24);
      event.levelOffset = r_.U32(at + 28);
      event.taskOffset = r_.U32(at + 32);
      event.flags = r_.U32(at + 44);
      if (event.templateOffset != 0 && !provider_.TemplateAt(event.templateOffset))
        Fail(at + 20, "event " + std::to_string(event.id) + " refers to a template at " + Hex(event.templateOffset) +
                          ", where the template table has none");
      provider_.events.push_back(event);
    }
  }

  void ReadChannels(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "CHAN", kListHeaderSize, kChannelSize);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kListHeaderSize + std::uint64_t{i} * kChannelSize;
      Channel channel;
      channel.id = r_.U32(at);
      channel.name = r_.Name(at + 4, "channel " + std::to_string(channel.id));
      channel.flags = r_.U32(at + 8);
      channel.messageId = r_.U32(at + 12);
      provider_.channels.push_back(std::move(channel));
    }
  }

  void ReadLevels(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "LEVL", kListHeaderSize, kLevelSize);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kListHeaderSize + std::uint64_t{i} * kLevelSize;
      Level level;
      level.id = r_.U32(at);
      level.messageId = r_.U32(at + 4);
      level.name = r_.Name(at + 8, "level " + std::to_string(level.id));
      provider_.levels.push_back(std::move(level));
    }
  }

  void ReadOpcodes(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "OPCO", kListHeaderSize, kOpcodeSize);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kListHeaderSize + std::uint64_t{i} * kOpcodeSize;
      Opcode opcode;
      opcode.id = r_.U32(at);
      opcode.messageId = r_.U32(at + 4);
      opcode.name = r_.Name(at + 8, "opcode " + Hex(opcode.id));
      provider_.opcodes.push_back(std::move(opcode));
    }
  }

  void ReadTasks(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "TASK", kListHeaderSize, kTaskSize);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kListHeaderSize + std::uint64_t{i} * kTaskSize;
      Task task;
      task.id = r_.U32(at);
      task.messageId = r_.U32(at + 4);
      task.eventGuid = r_.GuidAt(at + 8);
      task.name = r_.Name(at + 24, "task " + std::to_string(task.id));
      provider_.tasks.push_back(std::move(task));
    }
  }

  void ReadKeywords(std::uint64_t offset) {
    const Block block = r_.ListBlock(offset, "KEYW", kListHeaderSize, kKeywordSize);
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t at = offset + kListHeaderSize + std::uint64_t{i} * kKeywordSize;
      Keyword keyword;
      keyword.mask = r_.U64(at);
      keyword.messageId = r_.U32(at + 8);
      keyword.name = r_.Name(at + 12, "keyword " + Hex(keyword.mask));
      provider_.keywords.push_back(std::move(keyword));
    }
  }

  Reader& r_;
  Manifest& manifest_;
  Provider& provider_;
  std::set<std::uint64_t>& blocksSeen_;
};

}  // namespace

std::string GuidText(const Guid& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(support::LoadLe32(guid.data())), static_cast<unsigned>(support::LoadLe16(guid.data() + 4)),
                static_cast<unsigned>(support::LoadLe16(guid.data() + 6)), guid[8], guid[9], guid[10], guid[11], guid[12],
                guid[13], guid[14], guid[15]);
  return text;
}

// Both lists are in offset order: templates follow one another, maps are sorted when read.
const Template* Provider::TemplateAt(std::uint32_t templateOffset) const {
  const auto found = std::lower_bound(templates.begin(), templates.end(), templateOffset,
                                      [](const Template& t, std::uint32_t offset) { return t.offset < offset; });
  return found != templates.end() && found->offset == templateOffset ? &*found : nullptr;
}

const ValueMap* Provider::MapAt(std::uint32_t mapOffset) const {
  const auto found = std::lower_bound(maps.begin(), maps.end(), mapOffset,
                                      [](const ValueMap& m, std::uint32_t offset) { return m.offset < offset; });
  return found != maps.end() && found->offset == mapOffset ? &*found : nullptr;
}

const Provider* Manifest::FindProvider(const Guid& guid) const {
  for (const Provider& candidate : providers)
    if (candidate.guid == guid) return &candidate;
  return nullptr;
}

Manifest ReadManifest(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxManifestSize)
    throw ManifestFormatError(0, "a compiled manifest of " + std::to_string(bytes.size()) + " bytes is larger than one can be");
  Reader whole(bytes);
  whole.Require(0, kManifestHeaderSize, "the CRIM header");
  if (!whole.Is(0, "CRIM")) whole.Fail(0, "the manifest does not begin with CRIM");
  const std::uint32_t size = whole.U32(4);
  if (size < kManifestHeaderSize || size > bytes.size())
    whole.Fail(4, "the manifest's size " + Hex(size) + " does not fit its " + std::to_string(bytes.size()) + " bytes");
  // Everything lies inside the size that the header gives.
  Reader r(bytes.first(size));
  Manifest manifest;
  manifest.majorVersion = r.U16(8);
  manifest.minorVersion = r.U16(10);
  const std::uint32_t count = r.U32(12);
  if (count > (size - kManifestHeaderSize) / kProviderDescriptorSize)
    r.Fail(12, std::to_string(count) + " provider descriptors do not fit the manifest of " + Hex(size) + " bytes");
  std::set<std::uint64_t> blocksSeen;
  manifest.providers.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t descriptor = kManifestHeaderSize + std::uint64_t{i} * kProviderDescriptorSize;
    Provider& provider = manifest.providers.emplace_back();
    provider.guid = r.GuidAt(descriptor);
    provider.offset = r.OffsetAt(descriptor + 16, kProviderHeaderSize, "the WEVT block of provider " + GuidText(provider.guid));
    if (!blocksSeen.insert(provider.offset).second)
      r.Fail(descriptor + 16, "provider " + GuidText(provider.guid) + " shares the block at " + Hex(provider.offset));
    ProviderReader(r, manifest, provider, blocksSeen).Read();
  }
  return manifest;
}

std::optional<Manifest> ReadModuleManifest(const PeImage& module) {
  const std::vector<PeResource> resources = module.ResourcesOfNamedType(u"WEVT_TEMPLATE");
  if (resources.empty()) return std::nullopt;
  const PeResource& resource = resources.front();
  try {
    return ReadManifest(resource.data);
  } catch (const ManifestFormatError& error) {
    throw ManifestFormatError(error.Offset(), module.Name() + ": WEVT_TEMPLATE resource at file offset " +
                                                  Hex(resource.fileOffset) + ": " + error.what());
  }
}

}  // namespace evtkit::win32::wevt
