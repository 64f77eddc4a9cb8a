#pragma once
// The host program's own executable, as the process knows it.
#include <filesystem>

#include "win32/win32_types.h"

namespace evtkit::win32 {

// The running program's executable (from /proc/self/exe), unless overridden.
std::filesystem::path ProgramPath();
std::filesystem::path ProgramDirectory();
// Lets a test stand in a program living in another directory; an empty path restores the real one.
void SetProgramPathOverride(const std::filesystem::path& path);

}  // namespace evtkit::win32
