// Bytes as a raw disk image: the volume system and every volume's file system opened through
// the Sleuth Kit, the folders walked and the files read, all within bounds of our own.
#include <algorithm>
#include <string>
#include <vector>

#include "machine/image/image_container.h"
#include "machine/image/image_file_system.h"
#include "readers/readers.h"

namespace evtkit::fuzz {

namespace {

using win32::FileKind;
using win32::FileSystem;

// Walks the folders below `folder` (depth and count bounded), reading every file served.
void WalkAndRead(const FileSystem& fs, const std::string& folder, int depth, int& budget) {
  if (depth > 6) return;
  for (const auto& entry : fs.List(folder)) {
    if (--budget < 0) return;
    const std::string path = folder.empty() ? entry.name : folder + "/" + entry.name;
    const win32::FileStatus status = fs.Status(path);
    if (status.kind == FileKind::Folder) {
      WalkAndRead(fs, path, depth + 1, budget);
      continue;
    }
    std::string problem;
    auto file = fs.Open(path, &problem);
    if (!file) {
      if (problem.empty()) Broken("an image file that cannot be opened gives no reason");
      continue;
    }
    std::vector<std::uint8_t> buffer(4096);
    const std::uint64_t size = file->Size();
    for (std::uint64_t offset = 0; offset < size && offset < 64 * 1024; offset += buffer.size()) {
      const std::int64_t got = file->ReadAt(offset, buffer.data(), buffer.size(), &problem);
      if (got > std::int64_t(buffer.size())) Broken("an image file read more than asked");
      if (got <= 0) break;
    }
    if (file->DisplayName().empty()) Broken("an image file without a name");
  }
}

}  // namespace

void ReadDiskImage(Input bytes) {
  std::shared_ptr<const win32::image::ImageContainer> container =
      win32::image::MemoryImageContainer("fuzz.img", bytes);
  const win32::image::ImageLayout layout = win32::image::ListImageVolumes(container);
  if (layout.volumes.size() > 128) Broken("more volumes than the bound");
  for (const auto& volume : layout.volumes)
    if (volume.offset > bytes.size() && volume.problem.empty()) Broken("a volume beyond the image without a problem");
  std::string problem;
  auto fs = win32::image::OpenImageFileSystem(container, std::nullopt, &problem);
  if (!fs && problem.empty()) Broken("an image that cannot be opened gives no reason");
  for (int number = 1; number <= int(std::min<std::size_t>(layout.volumes.size(), 4)); ++number) {
    auto volume = win32::image::OpenImageFileSystem(container, number, &problem);
    if (!volume) continue;
    int budget = 400;
    WalkAndRead(*volume, "", 0, budget);
    volume->Resolve({"WINDOWS", "system32", "CONFIG", "system"});
    volume->Resolve({"PROGRA~1", "x"});
    volume->Resolve({"Documents and Settings", "..", "..", "a"});
  }
}

}  // namespace evtkit::fuzz
