#include "formats/evtx/evtx_xml.h"

#include "formats/evtx/evtx_value.h"

namespace evtkit::win32::evtx {

SharedText::SharedText(std::u16string text) : text_(std::make_shared<const std::u16string>(std::move(text))) {}

const std::u16string& SharedText::Empty() {
  static const std::u16string kEmpty;
  return kEmpty;
}

Content Content::Text(std::u16string text) {
  Content content;
  content.kind = Kind::kText;
  content.text = std::move(text);
  return content;
}

Content Content::OfValue(Value value, bool optional) {
  Content content;
  content.kind = Kind::kValue;
  content.value = std::move(value);
  content.optional = optional;
  return content;
}

Content Content::OfElement(Element element) {
  Content content;
  content.kind = Kind::kElement;
  content.element = std::make_shared<Element>(std::move(element));
  return content;
}

const Element* Element::Child(std::u16string_view childName) const {
  for (const auto& item : content) {
    if (item.kind == Content::Kind::kElement && item.element && item.element->name == childName) {
      return item.element.get();
    }
  }
  return nullptr;
}

std::vector<const Element*> Element::Children() const {
  std::vector<const Element*> children;
  for (const auto& item : content) {
    if (item.kind == Content::Kind::kElement && item.element) children.push_back(item.element.get());
  }
  return children;
}

const Attribute* Element::FindAttribute(std::u16string_view attributeName) const {
  for (const auto& attribute : attributes) {
    if (attribute.name == attributeName) return &attribute;
  }
  return nullptr;
}

std::u16string Element::Text() const { return TextOf(content); }

std::u16string TextOf(const std::vector<Content>& content) {
  std::u16string text;
  for (const auto& item : content) {
    switch (item.kind) {
      case Content::Kind::kText: text += item.text; break;
      case Content::Kind::kValue: text += RenderValue(item.value); break;
      case Content::Kind::kElement:
        if (item.element) text += item.element->Text();
        break;
      case Content::Kind::kSubstitution: break;
    }
  }
  return text;
}

const Value* FirstValueOf(const std::vector<Content>& content) {
  for (const auto& item : content) {
    if (item.kind == Content::Kind::kValue) return &item.value;
  }
  return nullptr;
}

}  // namespace evtkit::win32::evtx
