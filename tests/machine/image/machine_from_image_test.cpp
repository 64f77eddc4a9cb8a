// The sample machine read from every disk image of it gives the records that reading its folder
// gives: every log (the compressed Security log and the fragmented Application log among them),
// the machine's settings, and servers that are image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace {

namespace fs = std::filesystem;
using evtkit::testing::ReadWholeFile;
using evtkit::testing::RunEvtkit;

// The quotes keep a path with spaces together as one argument; the path itself must hold no single
// quote, since none is escaped.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The NTFS images come from an ntfs-3g mount: without one here they are missing (the reason in
// the .skipped file), which fails under CI and skips elsewhere.
#define SKIP_WITHOUT_NTFS_IMAGES()                                                   \
  do {                                                                               \
    if (!fs::exists(EVTKIT_DISK_IMAGE_GPT_NTFS)) {                                   \
      const std::string reason = ReadWholeFile(EVTKIT_DISK_IMAGE_GPT_NTFS_SKIPPED);  \
      const char* ci = std::getenv("CI");                                            \
      if (ci && std::string(ci) == "true") FAIL() << reason;                         \
      GTEST_SKIP() << reason;                                                        \
    }                                                                                \
  } while (0)

struct ImageCase {
  // Becomes part of the test's name and of the archive's file name, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  const char* path;
  const char* volume;  // --volume, or ""
  // Whether the image file depends on the NTFS mount. It is about the file and not the volume
  // read: dual_fat32 reads a FAT32 volume but sets it, because the same image also holds the NTFS
  // one.
  bool ntfs;
};

class MachineFromImage : public testing::TestWithParam<ImageCase> {};

// An archive that `save` wrote, as bytes.
std::string SavedArchive(const std::string& machine, const std::string& log, const fs::path& file) {
  // The file is removed once its bytes are read, so that the next call with the same path starts
  // without it and cannot return the archive of the call before.
  const auto saved = RunEvtkit(machine + "save " + log + " " + Quoted(file.string()));
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  std::string bytes = ReadWholeFile(file.string());
  fs::remove(file);
  return bytes;
}

TEST_P(MachineFromImage, ReadsTheRecordsOfEveryLogAsTheFolderDoes) {
  const ImageCase& c = GetParam();
  // The macro expands to a single do-while statement, so it can follow an if without braces. Of
  // the cases below, only fat32 runs where the NTFS images are missing.
  if (c.ntfs) SKIP_WITHOUT_NTFS_IMAGES();
  const std::string folder = "--machine " + Quoted(EVTKIT_DISK_IMAGE_MACHINE_DIR) + " ";
  std::string image = "--machine " + Quoted(c.path) + " ";
  // Both prefixes end in a space, as the command is simply appended to them.
  if (*c.volume) image += std::string("--volume ") + c.volume + " ";
  // Security is NTFS-compressed in the NTFS images, Application fragmented.
  for (const std::string log : {"System", "Application", "Security"}) {
    // Each log is read as plain text and as JSON, then translated in full and with one named
    // function, so the comparison covers the raw records as well as what is derived from them.
    for (const std::string& command : {"read " + log, "read " + log + " --format json",
                                      "translate " + log + " --format json",
                                      "translate " + log + " --function TranslateSecurityLogon"}) {
      SCOPED_TRACE(command);
      const auto expected = RunEvtkit(folder + command);
      const auto got = RunEvtkit(image + command);
      EXPECT_EQ(expected.exitCode, 0) << expected.err;
      EXPECT_EQ(got.exitCode, 0) << got.err;
      // Two empty outputs would compare equal, so the folder's output must hold something before
      // the comparison means anything.
      EXPECT_FALSE(expected.out.empty());
      EXPECT_EQ(got.out, expected.out);
      // The error output must match too: a warning given only for the image would fail here.
      EXPECT_EQ(got.err, expected.err);
    }
    // The case's name in the file name keeps cases that run at the same time from overwriting each
    // other's archive.
    const fs::path archive = fs::path(testing::TempDir()) / ("evtkit-image-" + std::string(c.name) + ".arc");
    const std::string fromFolder = SavedArchive(folder, log, archive);
    EXPECT_FALSE(fromFolder.empty());
    EXPECT_EQ(SavedArchive(image, log, archive), fromFolder) << "save " << log;
  }
  // The machine's own settings: its name, its time zone (--tz machine), its accounts.
  const auto expected = RunEvtkit(folder + "--tz machine read Security --format csv");
  const auto got = RunEvtkit(image + "--tz machine read Security --format csv");
  EXPECT_EQ(got.exitCode, 0) << got.err;
  // Only the text up to the first line break is compared; if there is none, substr takes the whole
  // output.
  EXPECT_EQ(got.out.substr(0, got.out.find('\n')), expected.out.substr(0, expected.out.find('\n')));
}

// The last two cases read the same image file and differ only in the volume number, which they
// need because both volumes hold a system root. The lambda names each test after its case instead
// of its index.
INSTANTIATE_TEST_SUITE_P(
    EveryImage, MachineFromImage,
    testing::Values(ImageCase{"raw", EVTKIT_DISK_IMAGE_GPT_NTFS, "", true},
                    ImageCase{"split", EVTKIT_DISK_IMAGE_GPT_NTFS_SPLIT, "", true},
                    ImageCase{"e01", EVTKIT_DISK_IMAGE_GPT_NTFS_E01, "", true},
                    ImageCase{"e01_set", EVTKIT_DISK_IMAGE_GPT_NTFS_E01_SET, "", true},
                    ImageCase{"vhd", EVTKIT_DISK_IMAGE_GPT_NTFS_VHD, "", true},
                    ImageCase{"vhdx", EVTKIT_DISK_IMAGE_GPT_NTFS_VHDX, "", true},
                    ImageCase{"vmdk", EVTKIT_DISK_IMAGE_GPT_NTFS_VMDK, "", true},
                    ImageCase{"qcow2", EVTKIT_DISK_IMAGE_GPT_NTFS_QCOW2, "", true},
                    ImageCase{"ntfs_volume", EVTKIT_DISK_IMAGE_NTFS_VOLUME, "", true},
                    ImageCase{"fat32", EVTKIT_DISK_IMAGE_MBR_FAT32, "", false},
                    ImageCase{"dual_ntfs", EVTKIT_DISK_IMAGE_MBR_DUAL, "1", true},
                    ImageCase{"dual_fat32", EVTKIT_DISK_IMAGE_MBR_DUAL, "2", true}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(MachineFromImage, ADualBootImageWithoutVolumeFailsListingTheVolumes) {
  SKIP_WITHOUT_NTFS_IMAGES();
  const auto result = RunEvtkit("--machine " + Quoted(EVTKIT_DISK_IMAGE_MBR_DUAL) + " read System");
  EXPECT_EQ(result.exitCode, 1);
  // Both roots have the same name here, so only the volume number tells the systems apart, and the
  // message must list both.
  EXPECT_NE(result.err.find("several volumes hold a Windows system root: volume 1 (WINDOWS), volume 2 (WINDOWS); "
                            "choose one with --volume N"),
            std::string::npos)
      << result.err;
  const auto environment = RunEvtkit("--volume 1 read System");
  EXPECT_EQ(environment.exitCode, 1);
}

TEST(MachineFromImage, ServersThatAreImageFilesReadAsTheirFolders) {
  SKIP_WITHOUT_NTFS_IMAGES();
  const fs::path servers = fs::path(testing::TempDir()) / "evtkit-image-servers";
  fs::remove_all(servers);
  fs::create_directories(servers / "folders");
  fs::create_directories(servers / "images");
  // The server is found by name: as a folder called PLANTWS02 on one side, as an image file with
  // that name before its extension on the other. Links avoid copying the machine or the image.
  fs::create_directory_symlink(EVTKIT_DISK_IMAGE_MACHINE_DIR, servers / "folders" / "PLANTWS02");
  fs::create_symlink(EVTKIT_DISK_IMAGE_GPT_NTFS_E01, servers / "images" / "PLANTWS02.E01");
  // The second command asks for \\plantws02, in lower case and with two leading backslashes, and
  // must reach the same server. The single quotes keep the backslashes as they are.
  for (const std::string command : {"read --server PLANTWS02 System --format json",
                                    "read --server '\\\\plantws02' Security --format json"}) {
    SCOPED_TRACE(command);
    const auto expected = RunEvtkit("--servers " + Quoted((servers / "folders").string()) + " " + command);
    const auto got = RunEvtkit("--servers " + Quoted((servers / "images").string()) + " " + command);
    EXPECT_EQ(expected.exitCode, 0) << expected.err;
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_FALSE(expected.out.empty());
    EXPECT_EQ(got.out, expected.out);
  }
  // Removes the links themselves and leaves the folder and the image they point to.
  fs::remove_all(servers);
}

}  // namespace
