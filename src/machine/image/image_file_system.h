#pragma once
// A machine read straight from a disk image: the image's volumes (an MBR with its extended
// partitions, a GPT, or a bare file system), and the NTFS or FAT file system of one of them
// served through the FileSystem interface. The Sleuth Kit reads the volume system and the file
// systems; our own checks bound what is asked of it (counts, sizes, path depth, link chains).
// Read-only and nothing mounted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/file_system.h"
#include "machine/image/image_container.h"
#include "support/export.h"

namespace evtkit::win32::image {

// One volume of an image.
struct ImageVolume {
  int number = 0;               // 1, 2, ... in the order of the partition table
  std::uint64_t offset = 0;     // bytes from the start of the disk
  std::uint64_t size = 0;       // bytes
  std::string partition;        // what the partition table calls it ("NTFS / exFAT (0x07)"); "" when bare
  std::string fileSystem;       // "NTFS", "FAT32", "FAT16", "BitLocker", "" when none is read
  std::string systemRoot;       // "Windows" or "WINNT" when it holds one with System32/config
  std::string problem;          // why the file system could not be read, when it could not
};

struct ImageLayout {
  std::string format;             // the container: "raw", "EWF", "VHDX", ...
  std::size_t files = 1;          // the files it is made of (segments)
  std::uint64_t diskSize = 0;     // the size of the disk it holds
  std::string volumeSystem;  // "GPT", "DOS" (MBR) or "none" (a bare file system)
  std::vector<ImageVolume> volumes;
  std::vector<std::string> warnings;  // a volume system that was damaged, ...
};

// The volumes of the image at `path`: nullopt with the reason in *problem when the image cannot
// be opened at all (the file, the offset and what is wrong).
EVTKIT_INTERNAL std::optional<ImageLayout> ListImageVolumes(const std::string& path, std::string* problem);
// The same for an image already opened.
EVTKIT_INTERNAL ImageLayout ListImageVolumes(std::shared_ptr<const ImageContainer> container);

// The file system of the image's Windows volume: the volume numbered `volume` when one is given,
// else the one volume that holds a system root (else, when none does, the one volume whose file
// system can be read). Null with the reason in *problem when the image, the volume or its file
// system cannot be read, and when several volumes hold a system root (the reason lists them).
EVTKIT_INTERNAL std::unique_ptr<FileSystem> OpenImageFileSystem(const std::string& path, std::optional<int> volume,
                                                           std::string* problem);
EVTKIT_INTERNAL std::unique_ptr<FileSystem> OpenImageFileSystem(std::shared_ptr<const ImageContainer> container,
                                                                std::optional<int> volume, std::string* problem);

// Whether the file at `path` looks like a disk image rather than a folder of a machine: a
// regular file (or block device).
EVTKIT_INTERNAL bool IsImageFile(const std::string& path);

// The volume that machines made from disk images take from now on (`evtkit --volume N`);
// nullopt, the default: the one volume that holds Windows.
EVTKIT_INTERNAL void SetImageVolume(std::optional<int> volume);
EVTKIT_INTERNAL std::optional<int> ImageVolumeChoice();

// The warnings of an image file system (links refused, damaged folders passed over), each once.
EVTKIT_INTERNAL std::vector<std::string> ImageFileSystemWarnings(const FileSystem& fileSystem);

}  // namespace evtkit::win32::image
