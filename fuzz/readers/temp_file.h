#pragma once
// A scratch file for readers that take a path (hive files, modules loaded from disk), in a
// folder of its own that the process removes when it ends.
#include <filesystem>

#include "readers/readers.h"

namespace evtkit::fuzz {

// The scratch folder (created at the first call).
const std::filesystem::path& ScratchFolder();
// Writes the bytes to `name` in the scratch folder and returns its path.
std::filesystem::path WriteScratchFile(const char* name, Input bytes);

}  // namespace evtkit::fuzz
