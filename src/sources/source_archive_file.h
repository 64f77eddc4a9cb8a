#pragma once
// A source in an archive file, as hosts save and load it: one object (class record and body),
// written to a temporary file beside the archive and renamed over it only when complete, so
// that a failed save leaves an earlier archive as it was; read back with the bytes after the
// object named.
#include <memory>
#include <string>
#include <vector>

#include "sources/evt_src.h"

namespace evtkit::sources {

// False, with why in `problem` (naming the file), when the archive cannot be written.
bool WriteSourceArchive(CEvtSrc& source, const std::string& path, std::string& problem);

// The one source that the archive holds; null, with why in `problem` (naming the file and,
// where it is known, the offset), when it holds none or cannot be read. `warnings` gets what
// was read but doubtful (bytes after the source), each without the file's name.
std::unique_ptr<CEvtSrc> ReadSourceArchive(const std::string& path, std::string& problem,
                                           std::vector<std::string>& warnings);

}  // namespace evtkit::sources
