// evtkit volumes: the volumes of an image, as a table and as JSON lines; an image that cannot be
// read fails with its reason and exit code 1.
#include <gtest/gtest.h>

#include <string>

#include "host/command_runner.h"

namespace {

using evtkit::testing::RunEvtkit;
const std::string kImages = IMAGE_TEST_IMAGES;

TEST(VolumesCommand, ListsTheVolumesOfAnMbrImageWithTheirSystemRoot) {
  const auto result = RunEvtkit("volumes '" + kImages + "/fat-mbr.img'");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The whole text is compared, column widths included. Volume 2 ends at 40894464 + 8388608 =
  // 49283072, within the disk's 50331648 bytes. A missing system root shows as a dash here, but as
  // an empty string in JSON.
  EXPECT_EQ(result.out,
            "image: " + kImages + "/fat-mbr.img (raw, 1 file, a disk of 50331648 bytes)\n"
            "partition table: MBR\n"
            "volume          offset            size  file system  system root  partition\n"
            "1              1048576        37748736  FAT32        Windows      Win95 FAT32 (0x0c)\n"
            "2             40894464         8388608  FAT16        -            DOS FAT16 (0x06)\n");
  EXPECT_EQ(result.err, "");
}

TEST(VolumesCommand, WritesOneJsonObjectPerVolume) {
  const auto result = RunEvtkit("volumes --format json '" + kImages + "/bare-fat.img'");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // A bare file system has no partition, so its offset is 0 and the partition text is empty; empty
  // fields are still written.
  EXPECT_EQ(result.out,
            "{\"volume\":1,\"offset\":0,\"size\":8388608,\"partition\":\"\",\"file_system\":\"FAT16\","
            "\"system_root\":\"\",\"problem\":\"\"}\n");
}

TEST(VolumesCommand, FailsWithTheReasonWhenTheImageCannotBeRead) {
  const auto missing = RunEvtkit("volumes /nonexistent/case.E01");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "evtkit: /nonexistent/case.E01: cannot open: No such file or directory\n");
  // Exit code 2 marks a wrong command line, as opposed to 1 for an image that cannot be read.
  // Volume 0 falls under it even though the image is readable, since volumes count from 1.
  EXPECT_EQ(RunEvtkit("volumes").exitCode, 2);
  EXPECT_EQ(RunEvtkit("--volume 0 volumes '" + kImages + "/bare-fat.img'").exitCode, 2);
}

}  // namespace
