#include "messages/manifest_event.h"

#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"
#include "support/code_page_text.h"

namespace evtkit::messages {
namespace {

namespace evtx = win32::evtx;

std::optional<std::uint64_t> NumberOf(const std::vector<evtx::Content>& content) {
  if (const evtx::Value* value = evtx::FirstValueOf(content))
    if (auto number = evtx::UnsignedOf(*value)) return number;
  return evtx::UnsignedOfText(evtx::TextOf(content));
}

std::uint64_t ChildNumber(const evtx::Element& system, std::u16string_view name, std::uint64_t limit) {
  const evtx::Element* child = system.Child(name);
  if (!child) return 0;
  const auto number = NumberOf(child->content);
  return number && *number <= limit ? *number : 0;
}

std::string AttributeText(const evtx::Element* element, std::u16string_view name) {
  if (!element) return {};
  const evtx::Attribute* attribute = element->FindAttribute(name);
  return attribute ? win32::Utf8FromUtf16(evtx::TextOf(attribute->value)) : std::string();
}

evtx::Value TextValue(const std::u16string& text) {
  evtx::Value value{evtx::kStringType, {}};
  for (char16_t c : text) {
    value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

// Deeper than any document the binary XML reader makes.
constexpr int kMaxDepth = 64;

bool IsNamespaceDeclaration(const std::u16string& name) { return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0; }

// Every typed value below an element, in document order, to a bounded depth.
void CollectValues(const evtx::Element& element, std::vector<evtx::Value>& values, int depth) {
  if (depth > kMaxDepth) return;
  for (const evtx::Attribute& attribute : element.attributes) {
    if (IsNamespaceDeclaration(attribute.name)) continue;
    for (const evtx::Content& piece : attribute.value)
      if (piece.kind == evtx::Content::Kind::kValue) values.push_back(piece.value);
  }
  for (const evtx::Content& piece : element.content) {
    if (piece.kind == evtx::Content::Kind::kValue)
      values.push_back(piece.value);
    else if (piece.kind == evtx::Content::Kind::kElement && piece.element)
      CollectValues(*piece.element, values, depth + 1);
  }
}

}  // namespace

std::optional<ManifestEvent> ManifestEventOfDocument(const evtx::Element& event) {
  const evtx::Element* system = event.Child(u"System");
  if (!system) return std::nullopt;
  const evtx::Element* provider = system->Child(u"Provider");
  ManifestEvent result;
  result.providerGuid = AttributeText(provider, u"Guid");
  if (result.providerGuid.empty()) return std::nullopt;
  result.providerName = AttributeText(provider, u"Name");
  result.id = static_cast<std::uint16_t>(ChildNumber(*system, u"EventID", 0xFFFF));
  result.version = static_cast<std::uint8_t>(ChildNumber(*system, u"Version", 0xFF));
  result.level = static_cast<std::uint8_t>(ChildNumber(*system, u"Level", 0xFF));
  result.task = static_cast<std::uint16_t>(ChildNumber(*system, u"Task", 0xFFFF));
  result.opcode = static_cast<std::uint8_t>(ChildNumber(*system, u"Opcode", 0xFF));
  result.keywords = ChildNumber(*system, u"Keywords", ~std::uint64_t{0});
  if (const evtx::Element* channel = system->Child(u"Channel")) result.channelName = win32::Utf8FromUtf16(channel->Text());
  if (const evtx::Element* eventData = event.Child(u"EventData")) {
    for (const evtx::Element* item : eventData->Children()) {
      if (item->name == u"Binary") continue;
      if (item->emptyArray) {
        result.values.push_back(evtx::Value{});
      } else if (const evtx::Value* value = evtx::FirstValueOf(item->content)) {
        result.values.push_back(*value);
      } else {
        result.values.push_back(TextValue(item->Text()));
      }
    }
  } else if (const evtx::Element* userData = event.Child(u"UserData")) {
    CollectValues(*userData, result.values, 0);
  }
  return result;
}

}  // namespace evtkit::messages
