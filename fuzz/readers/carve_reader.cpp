#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/carve/carve_scan.h"
#include "support/random_access_file.h"
#include "readers/readers.h"
#include "win32/advapi32/ansi_event_record.h"

namespace evtkit::fuzz {

namespace {

// Whether the place holds the signature of the kind of record it names.
bool SignatureAt(Input bytes, std::uint64_t offset) {
  static constexpr std::uint8_t kEvt[] = {'L', 'f', 'L', 'e'};
  static constexpr std::uint8_t kEvtx[] = {'*', '*', 0, 0};
  if (offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, kEvtx, 4) == 0) return true;
  return offset + 8 <= bytes.size() && std::memcmp(bytes.data() + offset + 4, kEvt, 4) == 0;
}

// The input read as a file, as `evtkit carve` reads one: in windows.
class InputFile final : public win32::RandomAccessFile {
 public:
  explicit InputFile(Input bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string*) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return std::int64_t(count);
  }
  const std::string& DisplayName() const override { return name_; }

 private:
  Input bytes_;
  std::string name_ = "image";
};

}  // namespace

void ReadCarvedBytes(Input bytes) {
  win32::carve::CarveOptions options;
  options.fileLabel = "image";
  std::uint64_t lastDone = 0;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (done < lastDone || done > total || total != 2 * std::uint64_t(bytes.size())) Broken("carve progress");
    lastDone = done;
  };
  options.release = [&](std::uint64_t offset, std::uint64_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) Broken("carve released bytes outside its input");
  };
  const auto result = win32::carve::CarveBytes(bytes, options);
  const auto& records = result.report.records;
  // Every record takes at least the 28 bytes of the smallest .evtx record at each of its places.
  std::size_t places = 0;
  for (const auto& record : records) places += 1 + record.otherOffsets.size();
  if (places > bytes.size() / 28) Broken("more carved places than the input can hold");
  if (result.report.fragments.size() > bytes.size() / 4) Broken("more fragments than the input can hold");
  auto latin = [](std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
  };
  std::uint64_t previous = 0;
  for (const auto& record : records) {
    if (record.offset < previous) Broken("carved records out of the order of their offsets");
    previous = record.offset;
    if (record.provenance != win32::Provenance::kCarved || record.file != "image") Broken("carved provenance");
    if (!SignatureAt(bytes, record.offset)) Broken("a carved record where no signature is");
    for (std::uint64_t other : record.otherOffsets)
      if (other == record.offset || !SignatureAt(bytes, other)) Broken("a carved record's other place");
    const std::vector<std::uint8_t> copy = win32::AnsiEventLogRecord(record.record, latin);
    CheckEventLogRecord(copy.data(), copy.size());
  }
  for (const auto& fragment : result.report.fragments)
    if (fragment.offset >= bytes.size()) Broken("a fragment outside the input");
  // Read as a file in small windows, the same records at the same places and the same fragments.
  const InputFile file(bytes);
  win32::carve::CarveOptions windows;
  windows.fileLabel = "image";
  windows.blockSize = 1 + bytes.size() % 4096;
  const auto windowed = win32::carve::CarveFile(file, windows);
  if (!windowed.readError.empty() || windowed.report.records.size() != records.size() ||
      windowed.report.fragments.size() != result.report.fragments.size())
    Broken("carving a file in windows found other than carving its bytes");
  for (std::size_t i = 0; i < records.size(); ++i)
    if (windowed.report.records[i].offset != records[i].offset ||
        windowed.report.records[i].otherOffsets != records[i].otherOffsets)
      Broken("carving a file in windows placed a record elsewhere");
  for (std::size_t i = 0; i < result.report.fragments.size(); ++i)
    if (windowed.report.fragments[i].offset != result.report.fragments[i].offset ||
        windowed.report.fragments[i].reason != result.report.fragments[i].reason)
      Broken("carving a file in windows reported another fragment");
}

}  // namespace evtkit::fuzz
