// Disk images read without mounting: every container of the same NTFS disk, a FAT disk with an
// extended partition, a bare FAT file system; names in any case, 8.3 names, links, compressed,
// sparse, fragmented and resident files read byte for byte; damaged images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/image/image_container.h"
#include "machine/image/image_file_system.h"
#include "readers/readers.h"

namespace {

namespace fs = std::filesystem;
using evtkit::win32::FileKind;
using evtkit::win32::FileSystem;
using namespace evtkit::win32::image;

// Every expected value below describes images made ahead of the tests in this folder, so offsets,
// sizes and counts here must change together with the images.
const fs::path kImages = IMAGE_TEST_IMAGES;

// A file that cannot be opened yields an empty vector and no error, so a wrong path shows up only
// later, as a mismatch or a failed size check.
std::vector<std::uint8_t> HostBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An existing file is replaced whole, and an empty vector makes a file of zero bytes, which the
// empty.img case relies on.
void WriteHost(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The NTFS images are made through an ntfs-3g mount: without one here they are missing, which
// fails the tests under CI and skips them elsewhere.
bool NtfsImagesMissing(std::string* reason) {
  // This one image stands for all the NTFS images: if it exists, the others are taken to exist
  // too. The reason is the first line of "skipped"; when that file is absent too, the caller's
  // empty string stays empty and the fixed text takes its place.
  if (fs::exists(kImages / "ntfs-gpt.img")) return false;
  std::ifstream in(kImages / "skipped");
  std::getline(in, *reason);
  if (reason->empty()) *reason = "the NTFS test images were not made";
  return true;
}

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they stand
// in; inside a helper they would leave only the helper and the test would run on. It must
// therefore be used directly in a test body.
#define SKIP_WITHOUT_NTFS_IMAGES()                                       \
  do {                                                                   \
    std::string reason;                                                  \
    if (NtfsImagesMissing(&reason)) {                                    \
      const char* ci = std::getenv("CI");                                \
      if (ci && std::string(ci) == "true") FAIL() << reason;             \
      GTEST_SKIP() << reason;                                            \
    }                                                                    \
  } while (0)

// Reads a file of the image through its handle, checking each read on the way. The checks are
// non-fatal, so after a failure the caller gets an empty vector or one whose tail is still zero,
// and the test is already marked as failed.
std::vector<std::uint8_t> ImageBytes(const FileSystem& fileSystem, const std::string& path) {
  std::string problem;
  auto file = fileSystem.Open(path, &problem);
  EXPECT_TRUE(file) << problem;
  if (!file) return {};
  std::vector<std::uint8_t> bytes(file->Size());
  // Odd-sized reads, so that reads cross clusters, compression units and runs.
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The last read is shortened to what is left: a file of 20000 bytes is read as 7777, 7777 and
    // 4446.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 7777);
    const std::int64_t got = file->ReadAt(done, bytes.data() + done, chunk, &problem);
    EXPECT_EQ(got, std::int64_t(chunk)) << path << " at " << done << ": " << problem;
    // Without this, a read that returns 0 would repeat forever, and a negative count cast to an
    // unsigned size would throw the position off.
    if (got <= 0) break;
    done += std::size_t(got);
  }
  // Reading at the very end must give 0 bytes and not the -1 of a failed read. For an empty file
  // this is the only read made.
  std::uint8_t beyond = 0;
  EXPECT_EQ(file->ReadAt(bytes.size(), &beyond, 1, &problem), 0);
  return bytes;
}

// The path's components in another case than stored.
std::vector<std::string> OtherCase(const std::string& path) {
  // Letters alternate between upper and lower case, and the alternation carries on across a slash
  // because the separator does not flip it: "Users/a.txt" gives {"UsErS", "a.tXt"}.
  std::vector<std::string> parts;
  std::string part;
  bool upper = true;
  // The loop runs one step past the last character, so that the end of the string closes the last
  // component just as a slash closes the others. The end test comes first, so nothing is read
  // there.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      parts.push_back(part);
      part.clear();
      continue;
    }
    char c = path[i];
    // toupper and tolower are undefined for negative values, which a plain char can hold for bytes
    // above 0x7f; hence the cast.
    part += upper ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
    upper = !upper;
  }
  return parts;
}

// Every file of the source folder `folders` (below source/) resolves in any case and reads as
// the source file.
void ExpectFilesAsSource(const FileSystem& fileSystem, const std::vector<std::string>& folders) {
  // Works from the host's source tree towards the image: each source file must be found in the
  // image, while extra files in the image go unnoticed. A failed ASSERT leaves only this function,
  // and the calling test continues.
  const fs::path source = kImages / "source";
  std::size_t compared = 0;
  for (const auto& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = fs::relative(entry.path(), source).generic_string();
      SCOPED_TRACE(path);
      auto resolved = fileSystem.Resolve(OtherCase(path));
      ASSERT_TRUE(resolved);
      // Resolve must give back the stored spelling and not the one asked for, because Status and
      // Open take exact stored paths.
      EXPECT_EQ(*resolved, path);
      const auto status = fileSystem.Status(*resolved);
      EXPECT_EQ(status.kind, FileKind::File);
      EXPECT_EQ(status.size, entry.file_size());
      EXPECT_NE(status.identity, 0u);
      EXPECT_GT(status.modified, 0);
      // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both files;
      // the trace above names the file.
      EXPECT_TRUE(ImageBytes(fileSystem, *resolved) == HostBytes(entry.path()));
      ++compared;
    }
  }
  // Keeps the check from passing on a nearly empty source tree, where the loop would have little
  // or nothing to compare.
  EXPECT_GE(compared, 5u);
}

// Without a volume number the choice is left to OpenImageFileSystem. A failure is recorded here
// but not fatal, and null is returned, so each test asserts the result before using it.
std::unique_ptr<FileSystem> Open(const fs::path& image, std::optional<int> volume = std::nullopt) {
  std::string problem;
  auto fileSystem = OpenImageFileSystem(image.string(), volume, &problem);
  EXPECT_TRUE(fileSystem) << problem;
  return fileSystem;
}

struct ContainerCase {
  const char* file;
  const char* format;
  // How many host files the container spans: 4 for the split raw image, 2 for the EWF set, and 1
  // for the rest.
  std::size_t files;
};

class NtfsContainers : public testing::TestWithParam<ContainerCase> {};

TEST_P(NtfsContainers, ListsTheGptVolumeAndReadsEveryFileAsWritten) {
  SKIP_WITHOUT_NTFS_IMAGES();
  const ContainerCase& c = GetParam();
  std::string problem;
  auto container = OpenImageContainer((kImages / c.file).string(), &problem);
  ASSERT_TRUE(container) << problem;
  EXPECT_STREQ(ImageFormatName(container->Format()), c.format);
  EXPECT_EQ(container->FileCount(), c.files);
  // qemu-img gives a VHD the size of whole cylinders, a little more than the raw disk.
  if (container->Format() == ImageFormat::Vhd)
    EXPECT_GE(container->Size(), fs::file_size(kImages / "ntfs-gpt.img"));
  else
    EXPECT_EQ(container->Size(), fs::file_size(kImages / "ntfs-gpt.img"));

  auto layout = ListImageVolumes((kImages / c.file).string(), &problem);
  ASSERT_TRUE(layout) << problem;
  EXPECT_EQ(layout->volumeSystem, "GPT");
  ASSERT_EQ(layout->volumes.size(), 1u);
  EXPECT_EQ(layout->volumes[0].number, 1);
  // The volume starts at sector 2048 (2048 * 512 = 1048576) and takes 28672 sectors (14680064
  // bytes), so it ends at 15728640. The truncated disk test below expects that same end in its
  // warning.
  EXPECT_EQ(layout->volumes[0].offset, 1048576u);
  EXPECT_EQ(layout->volumes[0].size, 28672u * 512);
  EXPECT_EQ(layout->volumes[0].fileSystem, "NTFS");
  EXPECT_EQ(layout->volumes[0].systemRoot, "Windows");

  auto fileSystem = Open(kImages / c.file);
  ASSERT_TRUE(fileSystem);
  ExpectFilesAsSource(*fileSystem, {"Windows", "Users", "Program Files", "Compressed", "Sparse", "Fragmented"});
  // Messages name a file by the image's file name without its folder, then the volume, then the
  // path with backslashes from the volume's root.
  EXPECT_EQ(fileSystem->DisplayName("Windows/System32/config/SYSTEM"),
            fs::path(c.file).filename().string() + ", volume 1: \\Windows\\System32\\config\\SYSTEM");
}

// The split image is opened once by its first part and once by a middle one: any part must lead to
// the whole set of 4. VHD comes in two files, one of them of the fixed kind.
INSTANTIATE_TEST_SUITE_P(EveryContainer, NtfsContainers,
                         testing::Values(ContainerCase{"ntfs-gpt.img", "raw", 1},
                                         ContainerCase{"ntfs-gpt.img.000", "split raw", 4},
                                         ContainerCase{"ntfs-gpt.img.002", "split raw", 4},
                                         ContainerCase{"ntfs.E01", "EWF", 2},
                                         ContainerCase{"ntfs.vhd", "VHD", 1},
                                         ContainerCase{"ntfs-fixed.vhd", "VHD", 1},
                                         ContainerCase{"ntfs.vhdx", "VHDX", 1},
                                         ContainerCase{"ntfs.vmdk", "VMDK", 1},
                                         ContainerCase{"ntfs.qcow2", "QCOW", 1}));

TEST(NtfsImage, ListsFoldersInStableOrderWithoutTheReadersOwnNames) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto fileSystem = Open(kImages / "ntfs-gpt.img");
  ASSERT_TRUE(fileSystem);
  std::vector<std::string> names;
  for (const auto& entry : fileSystem->List("")) names.push_back(entry.name);
  // The order is that of std::string comparison, by byte value, so "$MFT" comes before the names
  // that begin with capital letters.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"Windows", "Users", "Program Files", "Documents and Settings", "$MFT"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(std::find(names.begin(), names.end(), "$OrphanFiles"), names.end());
  EXPECT_EQ(fileSystem->Status("Windows").kind, FileKind::Folder);
  EXPECT_EQ(fileSystem->Status("windows").kind, FileKind::Missing);  // stored paths are exact
  EXPECT_EQ(fileSystem->Status("Windows/nothing").kind, FileKind::Missing);
  // Listing a path that is a file gives an empty list and not an error.
  EXPECT_TRUE(fileSystem->List("Windows/System32/config/SYSTEM").empty());
  std::string problem;
  // A folder exists but cannot be opened as a file. The reason must carry the image, the volume
  // and the path, so that it makes sense without its context.
  EXPECT_FALSE(fileSystem->Open("Windows", &problem));
  EXPECT_NE(problem.find("ntfs-gpt.img, volume 1: \\Windows"), std::string::npos) << problem;
  EXPECT_FALSE(fileSystem->Open("Windows/none.txt", &problem));
  EXPECT_NE(problem.find("no such file"), std::string::npos) << problem;
}

TEST(NtfsImage, ResolvesShortNamesAndLinksInsideTheVolumeAndRefusesTheOthers) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto fileSystem = Open(kImages / "ntfs-gpt.img");
  ASSERT_TRUE(fileSystem);
  struct Case {
    std::vector<std::string> components;
    // nullopt means the components must not resolve at all.
    std::optional<std::string> resolved;
  };
  // Short names work with and without case, and mixed with long ones. In the last case the first
  // ".." goes from Windows back to the root, the second stays there, and Users is then found from
  // the root.
  const Case cases[] = {
      {{"PROGRA~1", "LONGMO~1.DLL"}, "Program Files/LongModuleName.dll"},
      {{"progra~1", "Common Data", "MODULE.DLL"}, "Program Files/Common Data/module.dll"},
      {{"PROGRA~2"}, std::nullopt},
      {{"Documents and Settings", "PUBLIC", "a.txt"}, "Users/Public/a.txt"},  // a junction
      {{"documents and settings"}, "Users"},
      {{"Windows", "System32", "relative.txt"}, "Users/Public/a.txt"},  // a relative symbolic link
      {{"Outside"}, std::nullopt},                                      // to D:
      {{"Loop", "x"}, std::nullopt},                                    // a junction to itself
      {{"Windows", "..", "..", "Users"}, "Users"},                      // never above the root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components.front());
    EXPECT_EQ(fileSystem->Resolve(c.components), c.resolved);
  }
  // Only the two links that cannot be followed leave a warning, in the order the table asks for
  // them. A name that simply does not exist, such as PROGRA~2, leaves none.
  const auto warnings = ImageFileSystemWarnings(*fileSystem);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("\\Outside leads out of the volume (to \\??\\D:\\Data)"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("\\Loop"), std::string::npos) << warnings[1];
  // Open must follow the junction by itself when given a path that runs through it, without a call
  // to Resolve first.
  EXPECT_EQ(ImageBytes(*fileSystem, "Documents and Settings/Public/a.txt"), HostBytes(kImages / "source/Users/Public/a.txt"));
}

TEST(NtfsImage, ReadsOneFileFromSeveralThreadsAtOnce) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto fileSystem = Open(kImages / "ntfs.E01");
  ASSERT_TRUE(fileSystem);
  const auto expected = HostBytes(kImages / "source/Compressed/Compressed.evt");
  std::string problem;
  auto file = fileSystem->Open("Compressed/Compressed.evt", &problem);
  ASSERT_TRUE(file) << problem;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock; they are read after all
  // the threads are joined.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(3000);
      // Threads start 1000 bytes apart and step by 9001, so their 3000-byte reads overlap: thread
      // 0 reads at 0, 9001 and 18002, thread 1 at 1000, 10001 and 19002. The condition keeps each
      // read wholly inside the file, so a short count is always a mismatch.
      for (std::size_t offset = std::size_t(t) * 1000; offset + buffer.size() <= expected.size(); offset += 9001) {
        if (file->ReadAt(offset, buffer.data(), buffer.size()) != std::int64_t(buffer.size()) ||
            !std::equal(buffer.begin(), buffer.end(), expected.begin() + std::ptrdiff_t(offset)))
          ++mismatches[std::size_t(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(NtfsImage, ReadsDifferentFilesAndResolvesNamesFromSeveralThreadsAtOnce) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto fileSystem = Open(kImages / "ntfs.vhdx");
  ASSERT_TRUE(fileSystem);
  const std::vector<std::string> paths = {"Compressed/Compressed.evt", "Fragmented/fragmented.evt",
                                          "Sparse/sparse.bin", "Windows/System32/config/SYSTEM"};
  std::vector<std::thread> threads;
  std::vector<int> mismatches(paths.size() * 2, 0);
  // Eight threads share four paths, so each path has two threads (0 and 4 both take the first
  // one). That mixes reads of the same file with reads of different ones on a single file system
  // object.
  for (std::size_t t = 0; t < paths.size() * 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string& path = paths[t % paths.size()];
      const auto expected = HostBytes(kImages / "source" / path);
      for (int round = 0; round < 3; ++round) {
        // An empty result compares unequal to the path, so a name that fails to resolve counts as
        // a mismatch too.
        if (fileSystem->Resolve(OtherCase(path)) != path) ++mismatches[t];
        // The handle is opened anew in each round, so that opening also runs alongside the other
        // threads' reads. The reason is not wanted here, and null is passed for it.
        auto file = fileSystem->Open(path, nullptr);
        if (!file) {
          ++mismatches[t];
          continue;
        }
        std::vector<std::uint8_t> got(expected.size());
        if (file->ReadAt(0, got.data(), got.size()) != std::int64_t(got.size()) || got != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(paths.size() * 2, 0));
}

TEST(FatImage, ListsBothVolumesOfTheMbrAndOpensTheOneThatHoldsWindows) {
  std::string problem;
  auto layout = ListImageVolumes((kImages / "fat-mbr.img").string(), &problem);
  ASSERT_TRUE(layout) << problem;
  EXPECT_EQ(layout->volumeSystem, "MBR");
  ASSERT_EQ(layout->volumes.size(), 2u);
  EXPECT_EQ(layout->volumes[0].offset, 2048u * 512);
  EXPECT_EQ(layout->volumes[0].fileSystem, "FAT32");
  EXPECT_EQ(layout->volumes[0].systemRoot, "Windows");
  // 79872 * 512 = 40894464, counted from the start of the disk and not from the start of the
  // extended partition.
  EXPECT_EQ(layout->volumes[1].offset, 79872u * 512);  // the logical volume of the extended partition
  EXPECT_EQ(layout->volumes[1].fileSystem, "FAT16");
  EXPECT_EQ(layout->volumes[1].systemRoot, "");

  // No volume is named, yet this opens: volume 1 is the only one with a system root, and that
  // settles the choice.
  auto windows = Open(kImages / "fat-mbr.img");
  ASSERT_TRUE(windows);
  ExpectFilesAsSource(*windows, {"Windows", "Users", "Program Files"});
  EXPECT_EQ(windows->Resolve({"PROGRA~1", "COMMON~1", "module.dll"}), "Program Files/Common Data/module.dll");
  auto data = Open(kImages / "fat-mbr.img", 2);
  ASSERT_TRUE(data);
  EXPECT_EQ(ImageBytes(*data, *data->Resolve({"A.TXT"})), HostBytes(kImages / "source/Users/Public/a.txt"));
  EXPECT_EQ(data->DisplayName("a.txt"), "fat-mbr.img, volume 2: \\a.txt");
  // Volumes are numbered from 1, so 3 is the first number past the two this image has.
  EXPECT_FALSE(OpenImageFileSystem((kImages / "fat-mbr.img").string(), 3, &problem));
  EXPECT_EQ(problem, "fat-mbr.img: no volume 3 (the image has 2)");
}

TEST(FatImage, ReadsABareFileSystemAsTheImagesOneVolume) {
  std::string problem;
  auto layout = ListImageVolumes((kImages / "bare-fat.img").string(), &problem);
  ASSERT_TRUE(layout) << problem;
  EXPECT_EQ(layout->volumeSystem, "none");
  ASSERT_EQ(layout->volumes.size(), 1u);
  EXPECT_EQ(layout->volumes[0].offset, 0u);
  EXPECT_EQ(layout->volumes[0].fileSystem, "FAT16");
  // The only volume opens without being chosen. Its display name then leaves out the volume
  // number, as the last check shows.
  auto fileSystem = Open(kImages / "bare-fat.img");
  ASSERT_TRUE(fileSystem);
  EXPECT_EQ(fileSystem->Resolve({"a.TXT"}), "a.txt");
  EXPECT_EQ(fileSystem->DisplayName("a.txt"), "bare-fat.img: \\a.txt");
}

TEST(FatImage, ADualBootDiskNeedsTheVolumeChosen) {
  std::string problem;
  EXPECT_FALSE(OpenImageFileSystem((kImages / "dual-boot.img").string(), std::nullopt, &problem));
  EXPECT_EQ(problem, "dual-boot.img: several volumes hold a Windows system root: volume 1 (Windows), "
                     "volume 2 (WINNT); choose one with --volume N");
  // Naming a volume settles what the image alone leaves open. Both volumes hold the same SYSTEM
  // file under differently named roots, so the bytes match one source file.
  for (int volume : {1, 2}) {
    SCOPED_TRACE(volume);
    auto fileSystem = Open(kImages / "dual-boot.img", volume);
    ASSERT_TRUE(fileSystem);
    const char* root = volume == 1 ? "Windows" : "WINNT";
    auto system = fileSystem->Resolve({root, "SYSTEM32", "Config", "SYSTEM"});
    ASSERT_TRUE(system);
    EXPECT_EQ(ImageBytes(*fileSystem, *system), HostBytes(kImages / "source/Windows/System32/config/SYSTEM"));
  }
}

TEST(ImageFormat, IsToldByContentNotName) {
  struct Case {
    // The first bytes of the file and, in tail, its last bytes.
    std::string head;
    std::string tail;
    ImageFormat format;
  };
  // The EWF signature ends in a zero byte, so its length is given explicitly; otherwise the string
  // would stop before it. A VHD may carry its signature only in the 512-byte footer (8 + 504
  // bytes), hence the case with an empty head. A signature cut short, such as "EVF", counts as
  // raw, as does anything unrecognised.
  const Case cases[] = {
      {std::string("EVF\x09\x0d\x0a\xff\x00", 8), "", ImageFormat::Ewf},
      {"vhdxfile", "", ImageFormat::Vhdx},
      {"conectix", "", ImageFormat::Vhd},
      {"", "conectix" + std::string(504, '\0'), ImageFormat::Vhd},
      {"KDMV", "", ImageFormat::Vmdk},
      {"# Disk DescriptorFile\n", "", ImageFormat::Vmdk},
      {"QFI\xfb", "", ImageFormat::Qcow},
      {std::string(512, '\0'), std::string(512, '\0'), ImageFormat::Raw},
      {"EVF", "", ImageFormat::Raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    // The span only points into the string, which is a member of the case and so outlives the
    // call.
    auto bytes = [](const std::string& text) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(DetectImageFormat(bytes(c.head), bytes(c.tail)), c.format);
  }
}

// Damaged and unreadable images: each fails with the file, the offset where it can, and the
// reason, or serves what it can with the reason given for the rest; none crashes.
TEST(DamagedImage, FailsWithTheFileTheOffsetAndTheReason) {
  const fs::path work = fs::path(testing::TempDir()) / "evtkit-damaged-images";
  // Clears what an interrupted earlier run may have left, so that missing.img is really missing.
  fs::remove_all(work);
  fs::create_directories(work);
  const auto fat = HostBytes(kImages / "fat-mbr.img");
  ASSERT_GT(fat.size(), 2048u * 512);

  // Keeps the partition table and the first 4096 bytes of volume 1: 1048576 + 4096 = 1052672, the
  // disk size in the expected reason. Partition 2 there is the extended partition at sector 77824
  // (39845888 bytes), 2048 sectors before its logical volume.
  std::vector<std::uint8_t> truncated(fat.begin(), fat.begin() + 2048 * 512 + 4096);
  WriteHost(work / "truncated.img", truncated);
  std::vector<std::uint8_t> zeroedTable = fat;
  // Only the first sector is wiped. With no partition table left, the disk is looked at as a bare
  // file system at offset 0, which is what the expected reason speaks of.
  std::fill(zeroedTable.begin(), zeroedTable.begin() + 512, 0);
  WriteHost(work / "zeroed-table.img", zeroedTable);
  std::vector<std::uint8_t> bitLocker(1 << 20, 0);
  // Just enough of a boot sector to be recognised: the jump and the 8-character name (3 + 8 = 11
  // bytes), then the 0x55 0xaa mark at the sector's end.
  std::memcpy(bitLocker.data(), "\xeb\x58\x90-FVE-FS-", 11);
  bitLocker[510] = 0x55;
  bitLocker[511] = 0xaa;
  WriteHost(work / "bitlocker.img", bitLocker);
  std::vector<std::uint8_t> ex01(4096, 0);
  std::memcpy(ex01.data(), "EVF2\x0d\x0a\x81\x00", 8);
  WriteHost(work / "case.Ex01", ex01);
  std::vector<std::uint8_t> badEwf(4096, 0x5a);
  // The signature is right and the rest is filler, so the format is recognised and the failure has
  // to come from reading its structures. The QCOW file below works the same way.
  std::memcpy(badEwf.data(), "EVF\x09\x0d\x0a\xff\x00", 8);
  WriteHost(work / "bad.E01", badEwf);
  std::vector<std::uint8_t> badQcow(4096, 0xff);
  std::memcpy(badQcow.data(), "QFI\xfb", 4);
  WriteHost(work / "bad.qcow2", badQcow);
  WriteHost(work / "noise.img", std::vector<std::uint8_t>(65536, 0x33));
  WriteHost(work / "empty.img", {});

  struct Case {
    const char* file;
    std::vector<const char*> expected;  // what the reason must say
  };
  const Case cases[] = {
      {"truncated.img", {"truncated.img", "partition 2 at offset 39845888, beyond the end of the disk (1052672 bytes)"}},
      {"zeroed-table.img", {"zeroed-table.img", "offset 0", "no NTFS or FAT file system"}},
      {"bitlocker.img", {"bitlocker.img", "at offset 0", "BitLocker"}},
      {"case.Ex01", {"case.Ex01", "Ex01"}},
      {"bad.E01", {"bad.E01", "EWF"}},
      {"bad.qcow2", {"bad.qcow2", "QCOW"}},
      {"noise.img", {"noise.img", "no NTFS or FAT file system"}},
      {"empty.img", {"empty.img", "empty"}},
      {"missing.img", {"missing.img", "cannot open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string problem;
    auto fileSystem = OpenImageFileSystem((work / c.file).string(), std::nullopt, &problem);
    EXPECT_FALSE(fileSystem);
    for (const char* text : c.expected) EXPECT_NE(problem.find(text), std::string::npos) << problem;
    std::string listProblem;
    auto layout = ListImageVolumes((work / c.file).string(), &listProblem);
    // Listing may succeed where opening fails, so success is accepted; only a failure without a
    // reason is not.
    if (!layout) {
      EXPECT_FALSE(listProblem.empty());
    }
  }
  fs::remove_all(work);
}

TEST(DamagedImage, ABrokenMftRecordFailsThatFileAndTheRestIsServed) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto bytes = HostBytes(kImages / "ntfs-gpt.img");
  // The MFT record of config\SOFTWARE: a FILE record whose $FILE_NAME says "SOFTWARE" (the
  // folder's record, whose index names SYSTEM too, is left whole).
  auto utf16 = [](std::u16string_view name) {
    return std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  };
  const std::string needle = utf16(u"SOFTWARE"), sibling = utf16(u"SYSTEM");
  std::size_t record = std::string::npos;
  // The scan starts at 1 MiB, where the volume begins, and steps by 1024 bytes, the record size
  // used here. Since the volume's start is a multiple of 1024, the steps stay in line with the
  // records.
  for (std::size_t at = 1 << 20; at + 1024 <= bytes.size(); at += 1024) {
    if (std::memcmp(bytes.data() + at, "FILE", 4) != 0) continue;
    std::string text(reinterpret_cast<const char*>(bytes.data() + at), 1024);
    // The folder's own record may name SOFTWARE in its index as well; damaging that one would lose
    // the whole folder. Requiring that SYSTEM is absent rules it out.
    if (text.find(needle) != std::string::npos && text.find(sibling) == std::string::npos) {
      record = at;
      break;
    }
  }
  ASSERT_NE(record, std::string::npos);
  // The first four bytes stay, so the record still begins with "FILE" and only its 1020 remaining
  // bytes are nonsense.
  std::fill(bytes.begin() + std::ptrdiff_t(record) + 4, bytes.begin() + std::ptrdiff_t(record) + 1024, 0xee);
  const fs::path broken = fs::path(testing::TempDir()) / "evtkit-broken-mft.img";
  WriteHost(broken, bytes);
  std::string problem;
  auto fileSystem = OpenImageFileSystem(broken.string(), std::nullopt, &problem);
  ASSERT_TRUE(fileSystem) << problem;
  auto software = fileSystem->Resolve({"Windows", "System32", "config", "SOFTWARE"});
  ASSERT_TRUE(software);  // the folder's index still names it
  EXPECT_FALSE(fileSystem->Open(*software, &problem));
  EXPECT_NE(problem.find("evtkit-broken-mft.img, volume 1: \\Windows\\System32\\config\\SOFTWARE: its file record"),
            std::string::npos)
      << problem;
  // Status reports the file as missing although Resolve has just found its name: the name comes
  // from the folder's index, the status needs the broken record.
  EXPECT_EQ(fileSystem->Status(*software).kind, FileKind::Missing);
  EXPECT_FALSE(ImageFileSystemWarnings(*fileSystem).empty());
  EXPECT_EQ(ImageBytes(*fileSystem, "Windows/System32/config/SYSTEM"),
            HostBytes(kImages / "source/Windows/System32/config/SYSTEM"));
  fs::remove(broken);
}

TEST(DamagedImage, ATruncatedDiskServesWhatItHoldsAndFailsTheRestNamingTheFile) {
  SKIP_WITHOUT_NTFS_IMAGES();
  auto bytes = HostBytes(kImages / "ntfs-gpt.img");
  // 9 MiB is 9437184 bytes, well short of the volume's end at 15728640, so some file contents lie
  // beyond the cut.
  bytes.resize(9 << 20);  // the volume runs to 15 MiB
  const fs::path cut = fs::path(testing::TempDir()) / "evtkit-cut.img";
  WriteHost(cut, bytes);
  std::string problem;
  auto layout = ListImageVolumes(cut.string(), &problem);
  ASSERT_TRUE(layout) << problem;
  ASSERT_EQ(layout->warnings.size(), 1u);
  EXPECT_EQ(layout->warnings[0], "evtkit-cut.img, volume 1: the partition ends at 15728640, beyond the end of the "
                                 "disk (9437184 bytes: truncated image?)");
  auto fileSystem = OpenImageFileSystem(cut.string(), std::nullopt, &problem);
  ASSERT_TRUE(fileSystem) << problem;
  const fs::path source = kImages / "source";
  int exact = 0, failed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), source).generic_string();
    SCOPED_TRACE(path);
    auto file = fileSystem->Open(path, &problem);
    ASSERT_TRUE(file) << problem;  // the MFT lies before the cut
    std::vector<std::uint8_t> got(file->Size());
    // The whole file is asked for in one read. If part of it lies beyond the cut, the read must
    // return -1 and a reason, and not a short count or zeros passed off as data.
    const std::int64_t count = file->ReadAt(0, got.data(), got.size(), &problem);
    if (count == std::int64_t(got.size()) && got == HostBytes(entry.path())) {
      ++exact;
    } else {
      EXPECT_EQ(count, -1);
      // Only the first folder is looked for, because the message uses backslashes where this path
      // has slashes: "Windows/System32/config/SYSTEM" is checked as "\Windows".
      EXPECT_NE(problem.find("evtkit-cut.img, volume 1: \\" + path.substr(0, path.find('/'))), std::string::npos)
          << problem;
      ++failed;
    }
  }
  // Both outcomes must occur; otherwise the cut would lie in the wrong place and the test would
  // prove nothing about one of them.
  EXPECT_GT(exact, 0);
  EXPECT_GT(failed, 0);
  fs::remove(cut);
}

// Nothing is compared here: the test passes when each call returns, whatever the reader made of
// the bytes.
TEST(DiskImageReader, ReadsTheTestImagesAndDamagedCopiesWithinItsBounds) {
  for (const char* file : {"bare-fat.img", "fat-mbr.img"}) {
    SCOPED_TRACE(file);
    auto bytes = HostBytes(kImages / file);
    evtkit::fuzz::ReadDiskImage(evtkit::fuzz::Input(bytes.data(), bytes.size()));
    // Every 97th byte of the first 64 KiB of each volume overwritten.
    for (std::size_t start : {std::size_t(0), std::size_t(2048 * 512)}) {
      // A fresh copy for each start, so that the two rounds of damage do not add up.
      auto damaged = bytes;
      // XOR with a nonzero value changes every byte it touches, whatever it held. As 97 does not
      // divide 512, the damage moves within the sectors: the first is hit at 0, 97 and so on to
      // 485, the second from its byte 70.
      for (std::size_t at = start; at < start + 65536 && at < damaged.size(); at += 97) damaged[at] ^= 0xa5;
      evtkit::fuzz::ReadDiskImage(evtkit::fuzz::Input(damaged.data(), damaged.size()));
    }
  }
}

}  // namespace
