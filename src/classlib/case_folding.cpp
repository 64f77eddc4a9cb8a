// Case-insensitive comparison of ANSI text, following the code page's own letters.
#include <iconv.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <string>

#include "classlib/cstring.h"
#include "support/ascii.h"

namespace evtkit::classlib {
namespace {

// How one byte of a code page behaves under case folding.
struct FoldTable {
  UINT codePage = 0;
  std::array<unsigned char, 256> folded{};
  std::array<bool, 256> leadByte{};
};

std::string IconvName(UINT codePage) { return "CP" + std::to_string(codePage); }

FoldTable BuildFoldTable(UINT codePage) {
  FoldTable table;
  table.codePage = codePage;
  for (int b = 0; b < 256; ++b) table.folded[b] = static_cast<unsigned char>(support::AsciiLower(static_cast<char>(b)));
  iconv_t decode = iconv_open("UTF-32LE", IconvName(codePage).c_str());
  iconv_t encode = iconv_open(IconvName(codePage).c_str(), "UTF-32LE");
  locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (decode != reinterpret_cast<iconv_t>(-1) && encode != reinterpret_cast<iconv_t>(-1) && unicode) {
    for (int b = 0x80; b < 256; ++b) {
      char in = static_cast<char>(b);
      char* inPtr = &in;
      std::size_t inLeft = 1;
      char32_t point = 0;
      char* outPtr = reinterpret_cast<char*>(&point);
      std::size_t outLeft = sizeof point;
      iconv(decode, nullptr, nullptr, nullptr, nullptr);
      if (iconv(decode, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        // An incomplete sequence: the byte leads a double-byte character.
        if (errno == EINVAL) table.leadByte[b] = true;
        continue;
      }
      char32_t lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(point), unicode));
      if (lower == point) continue;
      char* lowerIn = reinterpret_cast<char*>(&lower);
      std::size_t lowerLeft = sizeof lower;
      char out[8];
      char* outBytes = out;
      std::size_t outBytesLeft = sizeof out;
      iconv(encode, nullptr, nullptr, nullptr, nullptr);
      if (iconv(encode, &lowerIn, &lowerLeft, &outBytes, &outBytesLeft) != static_cast<std::size_t>(-1) &&
          outBytes - out == 1)
        table.folded[b] = static_cast<unsigned char>(out[0]);
    }
  }
  if (unicode) freelocale(unicode);
  if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
  if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
  return table;
}

std::atomic<UINT>& ConfiguredCodePage() {
  static std::atomic<UINT> codePage{1252};
  return codePage;
}

// Tables are made once per code page and never changed: each thread keeps the one it used
// last, and threads comparing at once share them without a lock. Never destroyed (a
// comparison may run while the process is torn down); few code pages are ever asked for.
const FoldTable& CurrentTable() {
  thread_local const FoldTable* last = nullptr;
  const UINT wanted = ConfiguredCodePage().load(std::memory_order_acquire);
  if (last && last->codePage == wanted) return *last;
  static std::mutex lock;
  static auto* made = new std::map<UINT, std::unique_ptr<const FoldTable>>();
  std::lock_guard guard(lock);
  auto& table = (*made)[wanted];
  if (!table) table = std::make_unique<const FoldTable>(BuildFoldTable(wanted));
  return *(last = table.get());
}

}  // namespace

void SetCaseFoldingCodePage(UINT codePage) { ConfiguredCodePage().store(codePage, std::memory_order_release); }

int CompareNoCaseAnsi(std::string_view a, std::string_view b) {
  const FoldTable& table = CurrentTable();
  std::size_t i = 0;
  while (i < a.size() && i < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (table.leadByte[ca] && ca == cb && i + 1 < a.size() && i + 1 < b.size()) {
      // A double-byte character compares exactly, lead and trail byte together.
      if (a[i + 1] != b[i + 1]) return static_cast<unsigned char>(a[i + 1]) < static_cast<unsigned char>(b[i + 1]) ? -1 : 1;
      i += 2;
      continue;
    }
    unsigned char fa = table.folded[ca], fb = table.folded[cb];
    if (fa != fb) return fa < fb ? -1 : 1;
    ++i;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace evtkit::classlib
