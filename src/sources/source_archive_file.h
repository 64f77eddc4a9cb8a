#pragma once
// A source in an archive file, as hosts save and load it: one object (class record and body),
// written to a scratch file beside the archive and renamed over it only when complete, so
// that a failed or interrupted save leaves an earlier archive as it was; read back with the
// bytes after the object named. The same object as bytes, for archives on a stream.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sources/evt_src.h"

namespace evtkit::sources {

// False, with why in `problem` (naming the file), when the archive cannot be written. A path
// that exists must be a regular file or a symbolic link that leads to one; the link is
// written through (the file it leads to is replaced, in that file's folder), anything else
// (a folder, FIFO, device, socket) is refused untouched. The file and its folder are synced
// after the rename. While the scratch file exists, SIGINT, SIGTERM and SIGHUP remove it, then
// end the process as before or, where the program handles them itself, reach its handler and
// fail the save as interrupted. `scratchMade`, when given, is called with the scratch file's
// path once it exists (a test's view of that moment).
bool WriteSourceArchive(CEvtSrc& source, const std::string& path, std::string& problem,
                        const std::function<void(const std::string& scratch)>& scratchMade = {});

// The archive of the source as bytes; false, with why in `problem`, when it cannot be made.
bool SourceArchiveBytes(CEvtSrc& source, std::vector<BYTE>& bytes, std::string& problem);

// The one source that the archive holds; null, with why in `problem` (naming the file and,
// where it is known, the offset), when it holds none or cannot be read. `warnings` gets what
// was read but doubtful (bytes after the source), each without the file's name.
std::unique_ptr<CEvtSrc> ReadSourceArchive(const std::string& path, std::string& problem,
                                           std::vector<std::string>& warnings);
// The same from bytes held in memory (an archive read from a stream); `name` stands for the
// file in `problem`.
std::unique_ptr<CEvtSrc> ReadSourceArchiveBytes(const std::vector<BYTE>& bytes, const std::string& name,
                                                std::string& problem, std::vector<std::string>& warnings);

}  // namespace evtkit::sources
