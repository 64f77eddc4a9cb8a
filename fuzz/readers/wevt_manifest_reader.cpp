#include <string>
#include <string_view>
#include <vector>

#include "formats/evtx/evtx_xml.h"
#include "formats/wevt/wevt_manifest.h"
#include "readers/readers.h"

namespace evtkit::fuzz {
namespace {

using namespace win32::wevt;

void WalkElement(const win32::evtx::Element& element) {
  for (const auto& attribute : element.attributes) {
    for (const auto& piece : attribute.value)
      if (piece.kind == win32::evtx::Content::Kind::kElement) WalkElement(*piece.element);
  }
  for (const auto& piece : element.content) {
    if (piece.kind == win32::evtx::Content::Kind::kElement) WalkElement(*piece.element);
  }
  (void)element.Text();
}

}  // namespace

void ReadWevtManifest(Input bytes) {
  Manifest manifest;
  try {
    manifest = ReadManifest(bytes);
  } catch (const ManifestFormatError& error) {
    if (std::string_view(error.what()).find("offset 0x") == std::string_view::npos) Broken("a manifest error without its offset");
    return;
  }
  for (const Provider& provider : manifest.providers) {
    if (manifest.FindProvider(provider.guid) == nullptr) Broken("a provider that cannot be found by its GUID");
    (void)GuidText(provider.guid);
    // Every event's template is one of the provider's: the reader refuses any other.
    for (const EventDefinition& event : provider.events)
      if (event.templateOffset != 0 && provider.TemplateAt(event.templateOffset) == nullptr)
        Broken("an event whose template is not the provider's");
    for (const Template& definition : provider.templates) {
      if (provider.TemplateAt(definition.offset) != &definition) Broken("a template not found at its offset");
      for (const auto& element : definition.xml) WalkElement(element);
      for (const TemplateItem& item : definition.items) {
        if (item.mapOffset != 0 && provider.MapAt(item.mapOffset) == nullptr && manifest.warnings.empty())
          Broken("an item whose missing map was not warned of");
      }
    }
    for (const ValueMap& map : provider.maps)
      if (provider.MapAt(map.offset) != &map) Broken("a map not found at its offset");
  }
}

}  // namespace evtkit::fuzz
