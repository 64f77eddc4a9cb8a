#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "readers/readers.h"
#include "readers/temp_file.h"

namespace evtkit::fuzz {
namespace {

// More texts than a message can refer to: %99 with two "*" values reads the 101st.
constexpr std::size_t kArgumentCount = 128;

const char* const* Arguments() {
  static const std::vector<const char*> texts = [] {
    std::vector<const char*> all(kArgumentCount, "x");
    all[0] = "first";
    all[1] = "12";
    all[2] = "-3";
    return all;
  }();
  return texts.data();
}

}  // namespace

void ReadMessageModule(Input bytes) {
  // A machine with nothing on it (no language files, the built-in system table) while the
  // module is read; the usual machine again afterwards.
  static const bool machineMade = std::filesystem::create_directories(ScratchFolder() / "machine");
  (void)machineMade;
  win32::SetLocalMachineFolder(ScratchFolder() / "machine");
  struct Restore {
    ~Restore() { win32::SetLocalMachineFolder({}); }
  } restore;
  const auto file = WriteScratchFile("module.dll", bytes);
  HMODULE module = win32::LoadDataModuleFile(file);
  if (!module) return;
  char buffer[1024];
  for (DWORD language : {DWORD{0}, DWORD{LANG_USER_DEFAULT}, DWORD{0x0407}}) {
    for (DWORD id : {DWORD{1}, DWORD{2}, DWORD{0x40000001}, DWORD{0xC0000001u}}) {
      std::memset(buffer, 0x55, sizeof buffer);
      const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
                                          language, buffer, sizeof buffer, win32::AsArgumentArray(Arguments()));
      if (length >= sizeof buffer || (length > 0 && buffer[length] != '\0')) Broken("formatted text overran its buffer");
    }
  }
  FreeLibrary(module);
}

void ReadFormatMessage(Input bytes) {
  if (bytes.empty()) return;
  const std::uint8_t flagByte = bytes[0];
  bytes = bytes.subspan(1);
  // The message text up to the first NUL; NUL-separated insertion strings after it.
  std::vector<std::string> pieces(1);
  for (std::uint8_t byte : bytes) {
    if (byte == 0) {
      if (pieces.size() == kArgumentCount) break;
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(byte));
    }
  }
  std::vector<std::string_view> strings(pieces.begin() + 1, pieces.end());
  DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  if (flagByte & 0x80) flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
  // Low bits: 0 keeps line breaks, 0xFF joins lines, anything else wraps at that width.
  const unsigned width = flagByte & 0x3F;
  flags |= (flagByte & 0x40) ? FORMAT_MESSAGE_MAX_WIDTH_MASK : width;
  const DWORD size = (flagByte & 1) ? 1024 : 64;
  std::vector<char> buffer(size);
  const DWORD length = win32::FormatMessageWithStrings(flags, pieces[0].c_str(), 0, 0, buffer.data(), size, strings);
  if (length >= size || (length > 0 && buffer[length] != '\0')) Broken("formatted text overran its buffer");
  // The same through the pointer array that FormatMessageA takes, padded so that every insert
  // a message can name is there.
  std::vector<const char*> pointers(kArgumentCount, "");
  for (std::size_t i = 1; i < pieces.size(); ++i) pointers[i - 1] = pieces[i].c_str();
  char* allocated = nullptr;
  const DWORD allocatedLength =
      FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, pieces[0].c_str(), 0, 0, reinterpret_cast<char*>(&allocated),
                     0, win32::AsArgumentArray(pointers.data()));
  if (allocatedLength > 0 && (!allocated || std::strlen(allocated) != allocatedLength)) Broken("allocated text length");
  LocalFree(allocated);
}

}  // namespace evtkit::fuzz
