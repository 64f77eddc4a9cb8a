#include "support/program_path.h"

#include <system_error>

namespace evtkit::win32 {
namespace {
std::filesystem::path& Override() {
  static std::filesystem::path path;
  return path;
}
}  // namespace

std::filesystem::path ProgramPath() {
  if (!Override().empty()) return Override();
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path ProgramDirectory() { return ProgramPath().parent_path(); }

void SetProgramPathOverride(const std::filesystem::path& path) { Override() = path; }

}  // namespace evtkit::win32
