/*
 * Saves the list as a count and its objects, and on loading checks the count against the remaining
 * bytes before anything is appended.
 */
#include "classlib/containers/coblist.h"

#include <string>

#include "classlib/carchive.h"

void CObList::Serialize(CArchive& archive) {
  if (archive.IsStoring()) {
    archive.WriteCount(static_cast<std::uint64_t>(GetCount()));
    for (POSITION p = GetHeadPosition(); p;) archive << GetNext(p);
    return;
  }
  // Taken before the count is read, so that an error reports where the count itself starts.
  std::uint64_t offset = archive.GetOffset();
  std::uint64_t count = archive.ReadCount();
  // Every element takes at least its two-byte tag.
  std::uint64_t remaining = archive.GetBytesRemaining();
  // Halving the remaining bytes avoids the overflow that doubling count could cause: with 7 bytes
  // left, 4 objects are refused because 7 / 2 is 3.
  if (count > remaining / 2)
    archive.ThrowAt(CArchiveException::endOfFile, offset,
                    "a list of " + std::to_string(count) + " objects exceeds the " + std::to_string(remaining) +
                        " bytes that remain");
  for (std::uint64_t i = 0; i < count; ++i) AddTail(archive.ReadObject(nullptr));
}
