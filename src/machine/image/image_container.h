#pragma once
// The bytes of a disk image, whatever container holds them: a raw image (one file, or split
// into numbered segments), an Expert Witness set (.E01, .E02, ...), a virtual machine's disk
// (VHD, VHDX, VMDK, QCOW2). The container is told by the file's content, not its name; the
// numbered segments of a split raw image and of an EWF set are found beside the file named.
// Read-only: nothing is ever written to an image.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "support/export.h"

namespace evtkit::win32::image {

enum class ImageFormat { Raw, SplitRaw, Ewf, Vhd, Vhdx, Vmdk, Qcow };

EVTKIT_INTERNAL const char* ImageFormatName(ImageFormat format);

// The container that the first bytes of a file (and its last 512, for a fixed VHD) show; Raw
// when they show none. Ex01 and logical evidence files are refused by OpenImageContainer.
EVTKIT_INTERNAL ImageFormat DetectImageFormat(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

class EVTKIT_INTERNAL ImageContainer {
 public:
  virtual ~ImageContainer() = default;
  ImageContainer() = default;
  ImageContainer(const ImageContainer&) = delete;
  ImageContainer& operator=(const ImageContainer&) = delete;

  // The size of the disk the image holds (the media size, not the size of the files).
  virtual std::uint64_t Size() const = 0;
  // Reads up to `size` bytes of the disk at `offset`: the count read (short only at the end of
  // the disk), -1 on a read error with the reason in *problem. Safe from several threads.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const = 0;
  virtual ImageFormat Format() const = 0;
  // The number of files the image is made of (segments), 1 for most.
  virtual std::size_t FileCount() const { return 1; }
  // The path the image was opened by.
  const std::string& Path() const { return path_; }

 protected:
  std::string path_;
};

// Opens the image at `path` (the first or any segment of a set): null with the reason, naming
// the file, in *problem when it cannot be opened.
EVTKIT_INTERNAL std::unique_ptr<ImageContainer> OpenImageContainer(const std::string& path, std::string* problem);

// An image held in memory, read as a raw image (the fuzz targets and tests use it).
EVTKIT_INTERNAL std::unique_ptr<ImageContainer> MemoryImageContainer(std::string name,
                                                                     std::span<const std::uint8_t> bytes);

}  // namespace evtkit::win32::image
