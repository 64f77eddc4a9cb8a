#pragma once
// The host program's own executable, as the process knows it.
#include <filesystem>

#include "win32/win32_types.h"

namespace evtkit::win32 {

// The running program's executable (from /proc/self/exe), unless overridden.
EVTKIT_API std::filesystem::path ProgramPath();
EVTKIT_API std::filesystem::path ProgramDirectory();
// Lets a test stand in a program living in another directory; an empty path restores the real one.
EVTKIT_API void SetProgramPathOverride(const std::filesystem::path& path);

}  // namespace evtkit::win32
