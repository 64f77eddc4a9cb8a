#include "formats/evtx/evtx_binary_xml.h"

#include <algorithm>
#include <cstdio>

#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"

namespace evtkit::win32::evtx {
namespace {

enum Token : std::uint8_t {
  kEndOfStream = 0x00,
  kOpenStartElement = 0x01,
  kCloseStartElement = 0x02,
  kCloseEmptyElement = 0x03,
  kEndElement = 0x04,
  kValueText = 0x05,
  kAttribute = 0x06,
  kCData = 0x07,
  kCharRef = 0x08,
  kEntityRef = 0x09,
  kPiTarget = 0x0a,
  kPiData = 0x0b,
  kTemplateInstance = 0x0c,
  kNormalSubstitution = 0x0d,
  kOptionalSubstitution = 0x0e,
  kFragmentHeader = 0x0f,
};
constexpr std::uint8_t kHasMoreFlag = 0x40;
constexpr std::size_t kTemplateDefinitionHeaderSize = 24;  // next offset, GUID, data size

std::string Hex(std::size_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%zx", value);
  return buffer;
}

[[noreturn]] void Fail(std::size_t offset, const std::string& what) {
  throw FormatError(offset, "binary XML at chunk offset " + Hex(offset) + ": " + what);
}

std::u16string EntityText(const std::u16string& name) {
  if (name == u"lt") return u"<";
  if (name == u"gt") return u">";
  if (name == u"amp") return u"&";
  if (name == u"quot") return u"\"";
  if (name == u"apos") return u"'";
  return u"&" + name + u";";
}

bool IsNullValue(const Value& value) { return value.type == kNullType; }

// The hash under which a chunk's name table files a name.
std::uint16_t NameHash(const std::u16string& name) {
  std::uint32_t hash = 0;
  for (char16_t c : name) hash = hash * 65599 + c;
  return static_cast<std::uint16_t>(hash);
}

}  // namespace

BinaryXmlParser::BinaryXmlParser(ByteView chunk, Names names) : chunk_(chunk), nameEncoding_(names) {}

Element BinaryXmlParser::ParseDocument(std::size_t begin, std::size_t end) { return ParseRoot(begin, end, Keep::kAll); }

Element BinaryXmlParser::CheckDocument(std::size_t begin, std::size_t end) {
  return ParseRoot(begin, end, Keep::kEventRoot);
}

Element BinaryXmlParser::ParseRoot(std::size_t begin, std::size_t end, Keep keep) {
  if (end > chunk_.Size() || begin > end) Fail(begin, "the record's event lies outside its chunk");
  elementCount_ = 0;
  rootKeep_ = keep;
  Cursor cursor{begin, end};
  std::vector<Element> elements;
  try {
    elements = ParseFragments(cursor, 0, true, false);
  } catch (...) {
    rootKeep_ = Keep::kAll;
    throw;
  }
  rootKeep_ = Keep::kAll;
  if (elements.empty()) Fail(begin, "the record holds no element");
  return std::move(elements.front());
}

std::vector<Element> BinaryXmlParser::ParseTemplateBody(std::size_t begin, std::size_t end) {
  if (end > chunk_.Size() || begin > end) Fail(begin, "a template definition lies outside its block");
  elementCount_ = 0;
  Cursor body{begin, end};
  return ParseFragments(body, 0, true, true);
}

BinaryXmlParser::Keep BinaryXmlParser::KeepOfChild(Keep parent, const SharedText& childName) {
  switch (parent) {
    case Keep::kAll: return Keep::kAll;
    case Keep::kEventRoot: return childName == u"System" ? Keep::kSystem : Keep::kNothing;
    case Keep::kSystem: return childName == u"EventRecordID" ? Keep::kAll : Keep::kNothing;
    case Keep::kNothing: return Keep::kNothing;
  }
  return Keep::kAll;
}

void BinaryXmlParser::CountElement(std::size_t offset) {
  if (++elementCount_ > kMaxElementsPerDocument) Fail(offset, "the record expands to too many elements");
}

std::vector<Element> BinaryXmlParser::ParseFragments(Cursor& cursor, int depth, bool dependencyIds, bool inTemplate) {
  if (depth > kMaxDepth) Fail(cursor.position, "nesting is too deep");
  std::vector<Element> elements;
  while (cursor.position < cursor.end) {
    const std::uint8_t token = chunk_.U8(cursor.position);
    switch (token) {
      case kEndOfStream: ++cursor.position; return elements;
      case kFragmentHeader:
        chunk_.Require(cursor.position, 4, "a fragment header");
        if (cursor.end - cursor.position < 4) Fail(cursor.position, "a fragment header runs past its end");
        cursor.position += 4;
        break;
      case kOpenStartElement:
      case kOpenStartElement | kHasMoreFlag:
        elements.push_back(ParseElement(cursor, depth, dependencyIds, inTemplate));
        break;
      case kTemplateInstance: {
        if (inTemplate) Fail(cursor.position, "a template definition holds a template instance");
        std::vector<Content> instantiated;
        // Only a document's top level keeps less than everything.
        ParseTemplateInstance(cursor, depth, instantiated, depth == 0 ? rootKeep_ : Keep::kAll);
        for (auto& item : instantiated) elements.push_back(std::move(*item.element));
        break;
      }
      case kPiTarget: {
        ++cursor.position;
        if (nameEncoding_ == Names::kInline) {
          ReadInlineName(cursor);
          break;
        }
        if (cursor.end - cursor.position < 4) Fail(cursor.position, "a processing instruction runs past its end");
        const std::uint32_t nameOffset = chunk_.U32(cursor.position);
        cursor.position += 4;
        ReadName(nameOffset, cursor);
        break;
      }
      case kPiData:
        ++cursor.position;
        ReadCountedText(cursor);
        break;
      default: Fail(cursor.position, "unexpected token " + Hex(token) + " outside an element");
    }
  }
  return elements;
}

SharedText BinaryXmlParser::ReadName(std::uint32_t nameOffset, Cursor& cursor) {
  // A name is stored where first used (inline, right here) and later referred to by offset.
  const bool isInline = nameOffset == cursor.position;
  std::size_t nameSize = 0;
  auto cached = names_.find(nameOffset);
  SharedText name;
  if (cached != names_.end()) {
    name = cached->second;
    nameSize = 8 + 2 * (name.size() + 1);
  } else {
    if (!chunk_.Contains(nameOffset, 8)) Fail(nameOffset, "a name lies outside the chunk");
    const std::uint16_t length = chunk_.U16(nameOffset + 6);
    nameSize = 8 + 2 * (static_cast<std::size_t>(length) + 1);
    if (!chunk_.Contains(nameOffset, nameSize)) Fail(nameOffset, "a name runs past the end of the chunk");
    std::u16string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(chunk_.U16(nameOffset + 8 + 2 * i));
    if (recoveryResolver_ && NameHash(text) != chunk_.U16(nameOffset + 4)) {
      Fail(nameOffset, "the name at " + Hex(nameOffset) + " does not match its hash (overwritten)");
    }
    name = SharedText(std::move(text));
    names_.emplace(nameOffset, name);
  }
  if (isInline) {
    if (cursor.end - cursor.position < nameSize) Fail(cursor.position, "a name runs past the end of its element");
    cursor.position += nameSize;
  }
  return name;
}

SharedText BinaryXmlParser::ReadInlineName(Cursor& cursor) {
  const std::size_t start = cursor.position;
  if (cursor.end - cursor.position < 4) Fail(start, "a name runs past its end");
  const std::size_t length = chunk_.U16(start + 2);
  if ((cursor.end - start - 4) / 2 < length + 1) Fail(start, "a name runs past its end");
  std::u16string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(chunk_.U16(start + 4 + 2 * i));
  cursor.position = start + 4 + 2 * (length + 1);
  return SharedText(std::move(text));
}

std::u16string BinaryXmlParser::ReadCountedText(Cursor& cursor) {
  if (cursor.end - cursor.position < 2) Fail(cursor.position, "a text length runs past its end");
  const std::size_t length = chunk_.U16(cursor.position);
  cursor.position += 2;
  if ((cursor.end - cursor.position) / 2 < length) Fail(cursor.position, "a text runs past its end");
  std::u16string text;
  text.reserve(length);
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(chunk_.U16(cursor.position + 2 * i));
  cursor.position += 2 * length;
  return text;
}

Element BinaryXmlParser::ParseElement(Cursor& cursor, int depth, bool dependencyIds, bool inTemplate) {
  if (depth > kMaxDepth) Fail(cursor.position, "elements are nested too deeply");
  CountElement(cursor.position);
  const std::size_t start = cursor.position;
  const std::uint8_t token = chunk_.U8(start);
  // The element start carries a dependency identifier in most documents but not in all (not in
  // binary XML values, nor in some forwarded events): the layout whose name offset makes sense
  // is the one used, the expected one first.
  bool withDependencyId = dependencyIds;
  if (nameEncoding_ == Names::kByOffset && !PlausibleElementStart(start, withDependencyId, cursor.end) &&
      PlausibleElementStart(start, !withDependencyId, cursor.end)) {
    withDependencyId = !withDependencyId;
  }
  std::size_t position = start + 1 + (withDependencyId ? 2 : 0);
  if (position + 8 > cursor.end) Fail(start, "an element start runs past its end");
  const std::uint32_t dataSize = chunk_.U32(position);
  position += 4;
  if (dataSize > cursor.end - position) Fail(start, "an element's size " + Hex(dataSize) + " runs past its end");
  if (dataSize < 5) Fail(start, "an element's size " + Hex(dataSize) + " cannot hold its name and end");
  Cursor inner{position, position + dataSize};
  Element element;
  if (nameEncoding_ == Names::kInline) {
    element.name = ReadInlineName(inner);
  } else {
    const std::uint32_t nameOffset = chunk_.U32(inner.position);
    inner.position += 4;
    element.name = ReadName(nameOffset, inner);
  }

  if (token & kHasMoreFlag) {
    if (inner.end - inner.position < 4) Fail(inner.position, "an attribute list runs past its element");
    const std::uint32_t listSize = chunk_.U32(inner.position);
    inner.position += 4;
    if (listSize > inner.end - inner.position) Fail(inner.position, "an attribute list runs past its element");
    Cursor list{inner.position, inner.position + listSize};
    while (list.position < list.end) {
      const std::uint8_t attributeToken = chunk_.U8(list.position);
      if ((attributeToken & ~kHasMoreFlag) != kAttribute) {
        Fail(list.position, "unexpected token " + Hex(attributeToken) + " in an attribute list");
      }
      ++list.position;
      Attribute attribute;
      if (nameEncoding_ == Names::kInline) {
        attribute.name = ReadInlineName(list);
      } else {
        if (list.end - list.position < 4) Fail(list.position, "an attribute runs past its list");
        const std::uint32_t attributeNameOffset = chunk_.U32(list.position);
        list.position += 4;
        attribute.name = ReadName(attributeNameOffset, list);
      }
      bool more = true;
      while (more && list.position < list.end) {
        const std::uint8_t valueToken = chunk_.U8(list.position) & ~kHasMoreFlag;
        if (valueToken != kValueText && valueToken != kNormalSubstitution && valueToken != kOptionalSubstitution &&
            valueToken != kCharRef && valueToken != kEntityRef) {
          break;
        }
        ParseContentToken(list, attribute.value, depth, dependencyIds, inTemplate, more);
      }
      element.attributes.push_back(std::move(attribute));
      if (!(attributeToken & kHasMoreFlag)) break;
    }
    inner.position = list.end;
  }

  if (inner.position >= inner.end) Fail(inner.position, "an element ends before its start tag is closed");
  const std::uint8_t close = chunk_.U8(inner.position);
  ++inner.position;
  if (close == kCloseStartElement) {
    for (;;) {
      if (inner.position >= inner.end) Fail(inner.position, "an element's content runs past its end");
      const std::uint8_t contentToken = chunk_.U8(inner.position);
      if (contentToken == kEndElement) {
        ++inner.position;
        break;
      }
      bool more = true;
      ParseContentToken(inner, element.content, depth, dependencyIds, inTemplate, more);
    }
  } else if (close != kCloseEmptyElement) {
    Fail(inner.position - 1, "unexpected token " + Hex(close) + " after an element's attributes");
  }
  cursor.position = inner.end;
  return element;
}

bool BinaryXmlParser::PlausibleElementStart(std::size_t start, bool withDependencyId, std::size_t end) const {
  const std::size_t position = start + 1 + (withDependencyId ? 2 : 0);
  if (position > end || end - position < 8) return false;
  const std::uint32_t dataSize = chunk_.U32(position);
  if (dataSize > end - position - 4 || dataSize < 5) return false;
  const std::uint32_t nameOffset = chunk_.U32(position + 4);
  if (nameOffset == position + 8) return true;  // the name follows inline
  if (nameOffset >= start || !chunk_.Contains(nameOffset, 8)) return false;
  return names_.count(nameOffset) != 0 ||
         chunk_.Contains(nameOffset, 8 + 2 * (static_cast<std::size_t>(chunk_.U16(nameOffset + 6)) + 1));
}

void BinaryXmlParser::ParseContentToken(Cursor& cursor, std::vector<Content>& content, int depth, bool dependencyIds,
                                        bool inTemplate, bool& more) {
  const std::size_t start = cursor.position;
  const std::uint8_t token = chunk_.U8(start);
  more = (token & kHasMoreFlag) != 0;
  switch (token) {
    case kOpenStartElement:
    case kOpenStartElement | kHasMoreFlag:
      content.push_back(Content::OfElement(ParseElement(cursor, depth + 1, dependencyIds, inTemplate)));
      return;
    case kValueText:
    case kValueText | kHasMoreFlag: {
      ++cursor.position;
      if (cursor.position >= cursor.end) Fail(start, "a value runs past its end");
      const std::uint8_t type = chunk_.U8(cursor.position);
      ++cursor.position;
      if (type != kStringType) Fail(start, "a value of type " + Hex(type) + " outside a template");
      content.push_back(Content::Text(ReadCountedText(cursor)));
      return;
    }
    case kCData:
    case kCData | kHasMoreFlag:
      ++cursor.position;
      content.push_back(Content::Text(ReadCountedText(cursor)));
      return;
    case kCharRef:
    case kCharRef | kHasMoreFlag: {
      if (cursor.end - cursor.position < 3) Fail(start, "a character reference runs past its end");
      content.push_back(Content::Text(std::u16string(1, static_cast<char16_t>(chunk_.U16(start + 1)))));
      cursor.position += 3;
      return;
    }
    case kEntityRef:
    case kEntityRef | kHasMoreFlag: {
      if (nameEncoding_ == Names::kInline) {
        ++cursor.position;
        content.push_back(Content::Text(EntityText(ReadInlineName(cursor))));
        return;
      }
      if (cursor.end - cursor.position < 5) Fail(start, "an entity reference runs past its end");
      const std::uint32_t nameOffset = chunk_.U32(start + 1);
      cursor.position += 5;
      content.push_back(Content::Text(EntityText(ReadName(nameOffset, cursor))));
      return;
    }
    case kPiTarget: {
      if (nameEncoding_ == Names::kInline) {
        ++cursor.position;
        ReadInlineName(cursor);
        return;
      }
      if (cursor.end - cursor.position < 5) Fail(start, "a processing instruction runs past its end");
      const std::uint32_t nameOffset = chunk_.U32(start + 1);
      cursor.position += 5;
      ReadName(nameOffset, cursor);
      return;
    }
    case kPiData:
      ++cursor.position;
      ReadCountedText(cursor);
      return;
    case kNormalSubstitution:
    case kOptionalSubstitution: {
      if (!inTemplate) Fail(start, "a substitution outside a template");
      if (cursor.end - cursor.position < 4) Fail(start, "a substitution runs past its end");
      Content substitution;
      substitution.kind = Content::Kind::kSubstitution;
      substitution.substitutionIndex = chunk_.U16(start + 1);
      substitution.substitutionType = chunk_.U8(start + 3);
      substitution.optional = token == kOptionalSubstitution;
      content.push_back(std::move(substitution));
      cursor.position += 4;
      more = true;
      return;
    }
    case kTemplateInstance: {
      if (inTemplate) Fail(start, "a template definition holds a template instance");
      ParseTemplateInstance(cursor, depth + 1, content);
      return;
    }
    default: Fail(start, "unexpected token " + Hex(token) + " in an element's content");
  }
}

std::shared_ptr<const Element> BinaryXmlParser::TemplateAt(std::uint32_t definitionOffset, int depth) {
  if (auto found = templates_.find(definitionOffset); found != templates_.end()) return found->second;
  if (std::find(templatesBeingRead_.begin(), templatesBeingRead_.end(), definitionOffset) != templatesBeingRead_.end()) {
    Fail(definitionOffset, "a template definition refers to itself");
  }
  if (!chunk_.Contains(definitionOffset, kTemplateDefinitionHeaderSize)) {
    Fail(definitionOffset, "a template definition lies outside the chunk");
  }
  const std::uint32_t dataSize = chunk_.U32(definitionOffset + 20);
  const std::size_t bodyBegin = definitionOffset + kTemplateDefinitionHeaderSize;
  if (!chunk_.Contains(bodyBegin, dataSize)) Fail(definitionOffset, "a template definition runs past the chunk");
  templatesBeingRead_.push_back(definitionOffset);
  Cursor body{bodyBegin, bodyBegin + dataSize};
  std::vector<Element> elements;
  try {
    elements = ParseFragments(body, depth + 1, true, true);
  } catch (...) {
    templatesBeingRead_.pop_back();
    throw;
  }
  templatesBeingRead_.pop_back();
  if (elements.size() != 1) Fail(definitionOffset, "a template definition does not hold exactly one element");
  auto definition = std::make_shared<const Element>(std::move(elements.front()));
  templates_.emplace(definitionOffset, definition);
  return definition;
}

std::shared_ptr<const Element> BinaryXmlParser::TemplateDefinitionAt(std::uint32_t definitionOffset) {
  return TemplateAt(definitionOffset, 0);
}

std::optional<std::uint32_t> BinaryXmlParser::TemplateIdentifierAt(std::uint32_t definitionOffset) const {
  if (!chunk_.Contains(definitionOffset, kTemplateDefinitionHeaderSize)) return std::nullopt;
  return chunk_.U32(definitionOffset + 4);
}

void BinaryXmlParser::ParseTemplateInstance(Cursor& cursor, int depth, std::vector<Content>& out, Keep keep) {
  if (depth > kMaxDepth) Fail(cursor.position, "templates are nested too deeply");
  const std::size_t start = cursor.position;
  if (cursor.end - cursor.position < 10) Fail(start, "a template instance runs past its end");
  const std::uint32_t definitionOffset = chunk_.U32(start + 6);
  cursor.position += 10;
  const bool inlineDefinition = definitionOffset == cursor.position;
  if (inlineDefinition) {
    // The definition follows inline, where the chunk first uses the template.
    if (cursor.end - cursor.position < kTemplateDefinitionHeaderSize) Fail(start, "a template definition runs past its end");
    const std::uint32_t dataSize = chunk_.U32(cursor.position + 20);
    if (dataSize > cursor.end - cursor.position - kTemplateDefinitionHeaderSize) {
      Fail(start, "a template definition runs past its record");
    }
    cursor.position += kTemplateDefinitionHeaderSize + dataSize;
  }
  std::shared_ptr<const Element> definition;
  if (!inlineDefinition && templateResolver_) definition = templateResolver_(chunk_.U32(start + 2), definitionOffset);
  if (!definition && !recoveryResolver_) definition = TemplateAt(definitionOffset, depth);
  if (!definition) {
    const std::uint32_t templateId = chunk_.U32(start + 2);
    if (TemplateIdentifierAt(definitionOffset) == templateId) {
      try {
        definition = TemplateAt(definitionOffset, depth);
      } catch (const FormatError&) {
        // Overwritten in part: looked for elsewhere.
      }
    }
    if (!definition) definition = recoveryResolver_(templateId);
    if (!definition) {
      Fail(start, "no definition of template " + Hex(templateId) + " at " + Hex(definitionOffset) + " nor elsewhere");
    }
  }

  if (cursor.end - cursor.position < 4) Fail(cursor.position, "a template instance's value count runs past its end");
  const std::uint32_t count = chunk_.U32(cursor.position);
  cursor.position += 4;
  if (count > (cursor.end - cursor.position) / 4) Fail(cursor.position, "a template instance's value count is too large");
  Instance instance;
  instance.values.resize(count);
  instance.arrayItems.resize(count);
  std::size_t valueOffset = cursor.position + 4 * static_cast<std::size_t>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t descriptor = cursor.position + 4 * static_cast<std::size_t>(i);
    const std::uint16_t size = chunk_.U16(descriptor);
    const std::uint8_t type = chunk_.U8(descriptor + 2);
    if (size > cursor.end - valueOffset) Fail(descriptor, "a template value runs past its record");
    auto& value = instance.values[i];
    value.value.type = type;
    value.offset = valueOffset;
    value.size = size;
    if (type != kBinXmlType && (type & kArrayFlag)) {
      value.value.bytes.assign(chunk_.Data() + valueOffset, chunk_.Data() + valueOffset + size);
      instance.arrayItems[i] = SplitArray(value.value);
    }
    valueOffset += size;
  }
  cursor.position = valueOffset;
  Instantiate(*definition, instance, depth + 1, out, keep);
}

// What a walk of a template keeps of the elements it fills in: the builder keeps everything,
// the checker what its Keep says. Where a sink keeps nothing, the walk still takes the step
// that could fail (embedded binary XML), so that a check fails exactly where building fails.
struct BinaryXmlParser::BuildSink {
  static constexpr bool KeepsElement() { return true; }
  static constexpr bool KeepsAttributes() { return true; }
  BuildSink Child(const SharedText&) const { return {}; }
};

struct BinaryXmlParser::CheckSink {
  Keep keep;
  bool KeepsElement() const { return keep != Keep::kNothing; }
  bool KeepsAttributes() const { return keep == Keep::kAll; }
  CheckSink Child(const SharedText& name) const { return {KeepOfChild(keep, name)}; }
};

void BinaryXmlParser::Instantiate(const Element& templateElement, const Instance& instance, int depth,
                                  std::vector<Content>& out, Keep keep) {
  if (keep == Keep::kAll) {
    Fill(templateElement, instance, depth, &out, BuildSink{});
  } else {
    Fill(templateElement, instance, depth, keep == Keep::kNothing ? nullptr : &out, CheckSink{keep});
  }
}

template <class Sink>
void BinaryXmlParser::Fill(const Element& templateElement, const Instance& instance, int depth,
                           std::vector<Content>* out, Sink sink) {
  if (depth > 2 * kMaxDepth) Fail(0, "template elements are nested too deeply");
  // An element whose content substitutes an array is repeated for each of the array's items.
  std::size_t repeats = 1;
  bool emptyArray = false;
  for (const auto& item : templateElement.content) {
    if (item.kind == Content::Kind::kSubstitution && item.substitutionIndex < instance.values.size() &&
        (instance.values[item.substitutionIndex].value.type & kArrayFlag)) {
      const std::size_t items = instance.arrayItems[item.substitutionIndex].size();
      repeats = std::max<std::size_t>(1, items);
      emptyArray = items == 0;
      break;
    }
    // An array that the template declares but the event leaves without a value has no items.
    if (item.kind == Content::Kind::kSubstitution && (item.substitutionType & kArrayFlag) &&
        (item.substitutionIndex >= instance.values.size() ||
         IsNullValue(instance.values[item.substitutionIndex].value))) {
      emptyArray = true;
      break;
    }
  }
  for (std::size_t repeat = 0; repeat < repeats; ++repeat) {
    CountElement(0);
    // Built in place, in the content that holds it.
    Element* element = nullptr;
    if (sink.KeepsElement()) {
      Content& holder = out->emplace_back();
      holder.kind = Content::Kind::kElement;
      holder.element = std::make_shared<Element>();
      element = holder.element.get();
      element->name = templateElement.name;
      element->emptyArray = emptyArray;
      // Sized once from the template: every record of a log instantiates the same few templates.
      if (sink.KeepsAttributes()) element->attributes.reserve(templateElement.attributes.size());
      element->content.reserve(templateElement.content.size());
    }
    for (const auto& attribute : templateElement.attributes) {
      Attribute* filled = nullptr;
      if (sink.KeepsAttributes()) {
        filled = &element->attributes.emplace_back();
        filled->name = attribute.name;
        filled->value.reserve(attribute.value.size());
      }
      bool onlyAbsentValues = !attribute.value.empty();
      for (const auto& piece : attribute.value) {
        if (piece.kind == Content::Kind::kSubstitution) {
          const bool absent = piece.substitutionIndex >= instance.values.size() ||
                              IsNullValue(instance.values[piece.substitutionIndex].value);
          if (!(absent && piece.optional)) onlyAbsentValues = false;
          const bool isArray = piece.substitutionIndex < instance.values.size() &&
                               (instance.values[piece.substitutionIndex].value.type & kArrayFlag);
          if (isArray) {
            if (filled) filled->value.push_back(Content::OfValue(ValueOf(instance.values[piece.substitutionIndex])));
          } else if (filled) {
            const std::size_t first = filled->value.size();
            Substitute(piece, instance, repeat, filled->value, depth);
            // An attribute holds the text of an element that a value substitutes.
            for (std::size_t k = first; k < filled->value.size(); ++k) {
              if (filled->value[k].kind == Content::Kind::kElement) {
                filled->value[k] = Content::Text(filled->value[k].element->Text());
              }
            }
          } else {
            CheckSubstitution(piece, instance, repeat, depth);
          }
        } else {
          onlyAbsentValues = false;
          if (filled) filled->value.push_back(piece);
        }
      }
      // An attribute made only of optional substitutions without a value is left out.
      if (filled && onlyAbsentValues) element->attributes.pop_back();
    }
    for (const auto& item : templateElement.content) {
      switch (item.kind) {
        case Content::Kind::kText:
        case Content::Kind::kValue:
          if (element) element->content.push_back(item);
          break;
        case Content::Kind::kElement: {
          const Sink child = sink.Child(item.element->name);
          Fill(*item.element, instance, depth + 1, child.KeepsElement() ? &element->content : nullptr, child);
          break;
        }
        case Content::Kind::kSubstitution:
          if (element) {
            Substitute(item, instance, repeat, element->content, depth);
          } else {
            CheckSubstitution(item, instance, repeat, depth);
          }
          break;
      }
    }
  }
}

void BinaryXmlParser::CheckSubstitution(const Content& substitution, const Instance& instance, std::size_t repeat,
                                        int depth) {
  // Only embedded binary XML can fail; any other value is taken as it is.
  if (substitution.substitutionIndex >= instance.values.size()) return;
  if (instance.values[substitution.substitutionIndex].value.type != kBinXmlType) return;
  std::vector<Content> discarded;
  Substitute(substitution, instance, repeat, discarded, depth);
}

void BinaryXmlParser::Substitute(const Content& substitution, const Instance& instance, std::size_t repeat,
                                 std::vector<Content>& out, int depth) {
  if (substitution.substitutionIndex >= instance.values.size()) return;  // no such value: nothing
  const auto& value = instance.values[substitution.substitutionIndex];
  const std::uint8_t type = value.value.type;
  if (type == kNullType) return;
  if (type == kBinXmlType) {
    Cursor embedded{value.offset, value.offset + value.size};
    for (auto& element : ParseFragments(embedded, depth + 1, false, false)) {
      out.push_back(Content::OfElement(std::move(element)));
    }
    return;
  }
  if (type & kArrayFlag) {
    const auto& items = instance.arrayItems[substitution.substitutionIndex];
    if (repeat < items.size()) out.push_back(Content::OfValue(items[repeat]));
    return;
  }
  out.push_back(Content::OfValue(ValueOf(value)));
}

Value BinaryXmlParser::ValueOf(const InstanceValue& value) const {
  if (value.value.type & kArrayFlag) return value.value;
  Value copy;
  copy.type = value.value.type;
  copy.bytes.assign(chunk_.Data() + value.offset, chunk_.Data() + value.offset + value.size);
  return copy;
}

}  // namespace evtkit::win32::evtx
