#pragma once
// The document that an EVTX record's binary XML describes, once its templates are filled in:
// elements with attributes and content, where content is literal text, a typed value or a
// child element. Our writer takes the same form (its values become template substitutions).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/export.h"
#include "formats/evtx/evtx_value_bytes.h"

namespace evtkit::win32::evtx {

// A typed value as the file stores it: the type byte (evtx_value_type.h) and its bytes.
struct Value {
  std::uint8_t type = 0;
  ValueBytes bytes;
};

struct Element;

// Immutable text, shared by its copies: element and attribute names, which the documents of a
// chunk's parser share with its name table, and the literal text of template definitions, which
// every record that fills in the template shares instead of copying.
class EVTKIT_INTERNAL SharedText {
 public:
  SharedText() = default;
  SharedText(std::u16string text);  // NOLINT: a name is made from any text
  SharedText(const char16_t* text) : SharedText(std::u16string(text)) {}  // NOLINT
  SharedText(std::u16string_view text) : SharedText(std::u16string(text)) {}  // NOLINT

  const std::u16string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::u16string&() const { return str(); }  // NOLINT
  bool empty() const { return str().empty(); }
  std::size_t size() const { return str().size(); }

  friend bool operator==(const SharedText& name, std::u16string_view text) { return name.str() == text; }

 private:
  static const std::u16string& Empty();

  std::shared_ptr<const std::u16string> text_;
};

// One piece of an element's content or of an attribute's value.
struct EVTKIT_INTERNAL Content {
  enum class Kind : std::uint8_t { kText, kValue, kElement, kSubstitution };
  Kind kind = Kind::kText;
  SharedText text;                   // kText
  Value value;                       // kValue
  std::shared_ptr<Element> element;  // kElement
  // kSubstitution (template definitions only): which value of the template instance, the type
  // the template declares and whether the substitution is optional. For kValue given to our
  // writer, `optional` chooses the optional substitution token.
  std::uint16_t substitutionIndex = 0;
  std::uint8_t substitutionType = 0;
  bool optional = false;

  static Content Text(std::u16string text);
  static Content OfValue(Value value, bool optional = false);
  static Content OfElement(Element element);
};

struct Attribute {
  SharedText name;
  std::vector<Content> value;
};

struct EVTKIT_INTERNAL Element {
  SharedText name;
  std::vector<Attribute> attributes;
  std::vector<Content> content;
  // Made for a substituted array without items: the element stands, but holds no value.
  bool emptyArray = false;

  // The first child element of that name, or null.
  const Element* Child(std::u16string_view childName) const;
  std::vector<const Element*> Children() const;
  const Attribute* FindAttribute(std::u16string_view attributeName) const;
  // The element's text: its text, values and child elements' text, in order.
  std::u16string Text() const;
};

// The text of a content list (values rendered as evtx_value.h does).
EVTKIT_INTERNAL std::u16string TextOf(const std::vector<Content>& content);
// The first typed value in a content list (after templates are filled in), or null.
EVTKIT_INTERNAL const Value* FirstValueOf(const std::vector<Content>& content);

}  // namespace evtkit::win32::evtx
