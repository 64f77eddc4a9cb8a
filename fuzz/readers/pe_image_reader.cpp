#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/kernel32/message_formatter.h"
#include "formats/pe/message_table.h"
#include "formats/pe/pe_image.h"
#include "formats/wevt/wevt_manifest.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {
namespace {

class TwoArguments : public win32::MessageArguments {
 public:
  Fetch Get(unsigned index, std::string_view& text) override {
    static constexpr std::string_view kTexts[] = {"first", "-12"};
    if (index >= 2) return Fetch::kBeyond;
    text = kTexts[index];
    return Fetch::kAvailable;
  }
};

void LookUp(std::span<const std::uint8_t> table, DWORD messageId) {
  const win32::MessageTableResult found = win32::FindMessageTableEntry(table, messageId);
  if (found.outcome != win32::MessageLookup::kFound) return;
  const auto* begin = found.entry.text.data();
  if (begin < table.data() || begin + found.entry.text.size() > table.data() + table.size())
    Broken("message text outside its table");
  TwoArguments arguments;
  std::string out;
  win32::ExpandMessageText(std::string_view(reinterpret_cast<const char*>(begin), found.entry.text.size()), arguments,
                           false, 0, 1023, out);
}

// The identifiers to try: the first of each block and one past it, and a few fixed ones.
std::vector<DWORD> Identifiers(std::span<const std::uint8_t> table) {
  std::vector<DWORD> ids = {0, 1, 0x40000001, 0xC0000000u, 0xFFFFFFFFu};
  auto read32 = [&](std::size_t at) {
    return DWORD(table[at]) | DWORD(table[at + 1]) << 8 | DWORD(table[at + 2]) << 16 | DWORD(table[at + 3]) << 24;
  };
  if (table.size() < 4) return ids;
  const std::size_t blocks = read32(0);
  for (std::size_t b = 0; b < blocks && b < 8 && 4 + 12 * (b + 1) <= table.size(); ++b) {
    const DWORD low = read32(4 + 12 * b), high = read32(8 + 12 * b);
    ids.push_back(low);
    ids.push_back(high);
    ids.push_back(high + 1);
  }
  return ids;
}

void ReadPeImageOnce(const std::function<win32::PeImage()>& open) {
  try {
    const win32::PeImage image = open();
    try {
      (void)win32::wevt::ReadModuleManifest(image);
    } catch (const win32::wevt::ManifestFormatError& error) {
      if (std::string_view(error.what()).find("fuzz.dll") == std::string_view::npos) Broken("a manifest error without the file");
    }
    if (!image.HasResourceType(win32::RT_MESSAGETABLE)) return;
    std::vector<LANGID> languages = image.ResourceLanguages(win32::RT_MESSAGETABLE, 1);
    languages.push_back(0x0409);
    for (LANGID language : languages) {
      const auto resource = image.FindResource(win32::RT_MESSAGETABLE, 1, language);
      if (!resource) continue;
      for (DWORD id : Identifiers(resource->data)) LookUp(resource->data, id);
    }
  } catch (const win32::PeFormatError& error) {
    if (std::string_view(error.what()).find("fuzz.dll") == std::string_view::npos) Broken("a PE error without the file");
  }
}

}  // namespace

void ReadPeImage(Input bytes) {
  // Whole, from memory; and from a file read in part (its head and its resource section), as
  // large modules are read.
  ReadPeImageOnce([&] { return win32::PeImage(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "fuzz.dll"); });
  const auto file = WriteScratchFile("fuzz.dll", bytes);
  ReadPeImageOnce([&] { return win32::PeImage::FromFile(file, 0, 512); });
}

void ReadMessageTable(Input bytes) {
  if (bytes.size() < 4) return;
  const DWORD id = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
  const std::vector<std::uint8_t> table(bytes.begin() + 4, bytes.end());
  LookUp(table, id);
  for (DWORD other : Identifiers(table)) LookUp(table, other);
}

}  // namespace evtkit::fuzz
