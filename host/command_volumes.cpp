// evtkit volumes: the volumes of a disk image, one line each: its number (what --volume takes),
// where it lies on the disk, its file system and the Windows system root found on it.
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/command_registry.h"
#include "machine/image/image_file_system.h"

namespace evtkit::host {
namespace {

struct VolumesOptions {
  std::string image;
  std::string format = "text";
};

int ListVolumes(const VolumesOptions& options) {
  std::string problem;
  auto layout = evtkit::win32::image::ListImageVolumes(options.image, &problem);
  if (!layout) {
    std::fprintf(stderr, "evtkit: %s\n", problem.c_str());
    return kExitFailure;
  }
  for (const auto& warning : layout->warnings) std::fprintf(stderr, "evtkit: warning: %s\n", warning.c_str());
  if (options.format == "json") {
    for (const auto& volume : layout->volumes) {
      nlohmann::ordered_json line;
      line["volume"] = volume.number;
      line["offset"] = volume.offset;
      line["size"] = volume.size;
      line["partition"] = volume.partition;
      line["file_system"] = volume.fileSystem;
      line["system_root"] = volume.systemRoot;
      line["problem"] = volume.problem;
      std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
  } else {
    std::printf("image: %s (%s, %zu file%s, a disk of %llu bytes)\n", options.image.c_str(), layout->format.c_str(),
                layout->files, layout->files == 1 ? "" : "s", static_cast<unsigned long long>(layout->diskSize));
    std::printf("partition table: %s\n", layout->volumeSystem.c_str());
    std::printf("%-6s  %14s  %14s  %-11s  %-11s  %s\n", "volume", "offset", "size", "file system", "system root",
                "partition");
    for (const auto& volume : layout->volumes) {
      std::printf("%-6d  %14llu  %14llu  %-11s  %-11s  %s\n", volume.number,
                  static_cast<unsigned long long>(volume.offset), static_cast<unsigned long long>(volume.size),
                  volume.fileSystem.empty() ? "-" : volume.fileSystem.c_str(),
                  volume.systemRoot.empty() ? "-" : volume.systemRoot.c_str(),
                  volume.partition.empty() ? "-" : volume.partition.c_str());
    }
    for (const auto& volume : layout->volumes)
      if (!volume.problem.empty())
        std::fprintf(stderr, "evtkit: volume %d at offset %llu: %s\n", volume.number,
                     static_cast<unsigned long long>(volume.offset), volume.problem.c_str());
  }
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

const CommandRegistration kVolumes{{
    "volumes",
    "list the volumes of a disk image (raw, split raw, E01, VHD, VHDX, VMDK, QCOW2): offset, size, "
    "file system and the Windows system root found",
    [](CLI::App& sub, const GlobalOptions&) -> std::function<int()> {
      auto options = std::make_shared<VolumesOptions>();
      sub.add_option("image", options->image, "the disk image (the first file of a set)")->required();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember({"text", "json"}))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success, 1 the image cannot be read, 2 wrong usage.");
      return [options] { return ListVolumes(*options); };
    },
}};

}  // namespace
}  // namespace evtkit::host
