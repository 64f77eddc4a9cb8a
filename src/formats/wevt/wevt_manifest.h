#pragma once
// A compiled instrumentation manifest (the WEVT_TEMPLATE resource of a provider module) read
// into structures: its providers and, per provider, its events, templates, value and bit maps,
// channels, levels, tasks, opcodes and keywords. The bytes are untrusted: every offset, count
// and size is checked against the block that holds it, and a fault throws
// ManifestFormatError naming the offset (from the manifest's start) and what was wrong.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/evtx/evtx_xml.h"
#include "support/export.h"

namespace evtkit::win32 {
class PeImage;
}

namespace evtkit::win32::wevt {

class EVTKIT_INTERNAL ManifestFormatError : public std::runtime_error {
 public:
  ManifestFormatError(std::uint64_t offset, const std::string& what) : std::runtime_error(what), offset_(offset) {}
  // From the start of the manifest (the resource's data).
  std::uint64_t Offset() const { return offset_; }

 private:
  std::uint64_t offset_;
};

// A message number that a definition leaves unset.
inline constexpr std::uint32_t kNoMessage = 0xFFFFFFFFu;

using Guid = std::array<std::uint8_t, 16>;  // as stored: Data1-3 little-endian, then 8 bytes
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, as Windows writes a GUID.
EVTKIT_INTERNAL std::string GuidText(const Guid& guid);

struct Channel {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t messageId = kNoMessage;
  std::uint32_t flags = 0;  // the definition's third field, kept as it is
};

struct Level {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t messageId = kNoMessage;
};

// A task-specific opcode carries its task in the identifier's high 16 bits.
struct Opcode {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t messageId = kNoMessage;
};

struct Task {
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t messageId = kNoMessage;
  Guid eventGuid{};
};

struct Keyword {
  std::uint64_t mask = 0;
  std::u16string name;
  std::uint32_t messageId = kNoMessage;
};

struct MapEntry {
  std::uint32_t value = 0;  // a bit map's entries hold one bit each (or a mask)
  std::uint32_t messageId = kNoMessage;
};

struct ValueMap {
  std::uint32_t offset = 0;  // where the map lies; template items refer to it by this
  bool bitMap = false;       // BMAP, else VMAP
  std::u16string name;
  std::vector<MapEntry> entries;
};

// Template item flags: the count or the length is the index of the item that holds it.
inline constexpr std::uint16_t kItemLengthFromItem = 0x0002;
inline constexpr std::uint16_t kItemCountFromItem = 0x0004;

// One value of a template, in the order of the event's values.
struct TemplateItem {
  std::u16string name;
  std::uint8_t inType = 0;   // win:UnicodeString 1, win:AnsiString 2, ... win:HexInt64 21
  std::uint8_t outType = 0;  // xs:string 1, ... (0: the input type's default)
  std::uint16_t flags = 0;
  std::uint16_t count = 0;   // items of an array (1 or 0 for a single value)
  std::uint16_t length = 0;  // bytes or characters of a fixed-length value
  std::uint32_t mapOffset = 0;  // the value map or bit map that renders it, 0 for none
};

struct Template {
  std::uint32_t offset = 0;  // where the TEMP block lies; events refer to it by this
  Guid guid{};
  std::uint32_t kind = 0;  // 1 when its XML is an EventData element, 2 UserData
  // The template's XML with its substitutions unfilled; empty when it has none.
  std::vector<evtx::Element> xml;
  std::vector<TemplateItem> items;
};

struct EventDefinition {
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  std::uint8_t channel = 0;
  std::uint8_t level = 0;
  std::uint8_t opcode = 0;
  std::uint16_t task = 0;
  std::uint64_t keywords = 0;
  std::uint32_t messageId = kNoMessage;
  std::uint32_t templateOffset = 0;  // 0 for an event without values
  std::uint32_t opcodeOffset = 0;
  std::uint32_t levelOffset = 0;
  std::uint32_t taskOffset = 0;
  std::uint32_t flags = 0;  // the definition's last field, kept as it is
};

struct Provider {
  Guid guid{};
  std::uint32_t offset = 0;  // of its WEVT block
  std::uint32_t messageId = kNoMessage;
  std::vector<EventDefinition> events;
  std::vector<Template> templates;
  std::vector<ValueMap> maps;  // in offset order
  std::vector<Channel> channels;
  std::vector<Level> levels;
  std::vector<Task> tasks;
  std::vector<Opcode> opcodes;
  std::vector<Keyword> keywords;

  const Template* TemplateAt(std::uint32_t templateOffset) const;
  const ValueMap* MapAt(std::uint32_t mapOffset) const;
};

struct Manifest {
  std::uint16_t majorVersion = 0;
  std::uint16_t minorVersion = 0;
  std::vector<Provider> providers;
  // What was read past rather than refused: element blocks of unknown kinds, template items
  // whose map is not there. Each names its offset.
  std::vector<std::string> warnings;

  const Provider* FindProvider(const Guid& guid) const;
};

// Limits on what a manifest may declare; real manifests stay far below them.
inline constexpr std::size_t kMaxManifestSize = 64u * 1024u * 1024u;
inline constexpr int kMaxTemplateDepth = 64;

// Reads the manifest at the start of `bytes` (the resource's data). Throws ManifestFormatError.
EVTKIT_INTERNAL Manifest ReadManifest(std::span<const std::uint8_t> bytes);

// The compiled manifest of a module: its first WEVT_TEMPLATE resource; nullopt when it has
// none. Throws ManifestFormatError naming the module's file and the file offset, or
// PeFormatError when the module's resource directory is damaged.
EVTKIT_INTERNAL std::optional<Manifest> ReadModuleManifest(const PeImage& module);

}  // namespace evtkit::win32::wevt
