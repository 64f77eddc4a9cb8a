/*
 * Parses the headers of a PE file when the object is built, and walks its resource directory anew
 * at each lookup. ParseHeaders fills the section table and places the resource section; a lookup
 * then descends from type to name to language by offsets within that section, and reaches the data
 * itself through an RVA that the section table turns into a file offset. Resource reads go through
 * At, which serves them from the bytes at the start of the file or from the separately read
 * resource section. Damage is thrown as PeFormatError, while a resource that is merely absent
 * gives nullopt, false or an empty list.
 */
#include "formats/pe/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "support/byte_reader.h"
#include "support/host_file.h"

namespace evtkit::win32 {
namespace {

constexpr std::uint16_t kDosSignature = 0x5A4D;   // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kCoffHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kResourceDirectoryHeaderSize = 16;
constexpr std::uint32_t kResourceEntrySize = 8;
constexpr std::uint32_t kResourceDataEntrySize = 16;
// In the first word of a resource directory entry this bit marks a string name, in the second a
// subdirectory.
constexpr std::uint32_t kHighBit = 0x80000000u;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// The size is taken from the member, not the parameter, which has been moved from by then; this
// relies on bytes_ being declared before fileSize_.
PeImage::PeImage(std::vector<std::uint8_t> bytes, std::string name)
    : bytes_(std::move(bytes)), fileSize_(bytes_.size()), name_(std::move(name)) {
  ParseHeaders();
}

// For a file read in part: the real file size lets offsets beyond the head count as inside the
// file, but the headers must still lie within the head.
PeImage::PeImage(std::vector<std::uint8_t> head, std::string name, std::uint64_t fileSize)
    : bytes_(std::move(head)), fileSize_(fileSize), name_(std::move(name)) {
  ParseHeaders();
}

PeImage PeImage::FromFile(const std::filesystem::path& file, std::uintmax_t wholeFileSize, std::uintmax_t headSize) {
  std::string problem;
  auto opened = OpenHostPath(file.string(), &problem);
  if (!opened) throw PeFormatError(ERROR_FILE_NOT_FOUND, file.string() + ": cannot be read: " + problem);
  return FromFile(*opened, wholeFileSize, headSize);
}

PeImage PeImage::FromFile(const RandomAccessFile& file, std::uintmax_t wholeFileSize, std::uintmax_t headSize) {
  const std::string& name = file.DisplayName();
  const std::uint64_t size = file.Size();
  if (size > kMaxFileSize)
    throw PeFormatError(ERROR_BAD_EXE_FORMAT,
                        name + ": " + std::to_string(size) + " bytes is larger than a message module can be");
  // With the default limits a 20 MiB file gives a 1 MiB buffer, and one of exactly 16 MiB is read
  // whole. The min keeps the buffer within the file when a caller passes a headSize larger than
  // the file.
  const bool whole = size <= wholeFileSize;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(whole ? size : std::min<std::uintmax_t>(size, headSize)));
  std::string problem;
  const std::int64_t got = file.ReadAt(0, bytes.data(), bytes.size(), &problem);
  // A short read is a failure too, since the offset checks rely on the buffer holding as many
  // bytes as were asked for.
  if (got < 0 || static_cast<std::uint64_t>(got) != bytes.size())
    throw PeFormatError(ERROR_FILE_NOT_FOUND, name + ": cannot be read" + (problem.empty() ? "" : ": " + problem));
  if (whole) return PeImage(std::move(bytes), name);
  PeImage image(std::move(bytes), name, size);
  // Must follow the construction, which finds out where the resource section lies.
  image.ReadResourceChunk(file);
  return image;
}

void PeImage::ReadResourceChunk(const RandomAccessFile& file) {
  if (!hasResources_) return;
  const std::uint64_t end = std::uint64_t{resourceFileOffset_} + resourceSize_;
  // A section that only begins in the head is read again in full, because At cannot join two
  // buffers. With a head of 0x100000 bytes, a section at 0xFF000 of 0x3000 bytes ends at 0x102000
  // and takes that path.
  if (end <= bytes_.size()) return;  // the head holds it
  resourceChunk_.resize(resourceSize_);
  resourceChunkOffset_ = resourceFileOffset_;
  const std::int64_t got = file.ReadAt(resourceChunkOffset_, resourceChunk_.data(), resourceChunk_.size());
  if (got < 0 || static_cast<std::uint64_t>(got) != resourceChunk_.size())
    throw PeFormatError(ERROR_FILE_NOT_FOUND, name_ + ": the resource section cannot be read");
}

// The range must lie wholly in one buffer; one that straddles them, or falls in the unread part of
// the file, gives null. The comparison with resourceChunkOffset_ keeps the subtraction from
// wrapping.
const std::uint8_t* PeImage::At(std::uint64_t fileOffset, std::uint64_t size) const {
  if (auto head = support::ByteView(bytes_).Sub(fileOffset, size)) return head->data();
  if (!resourceChunk_.empty() && fileOffset >= resourceChunkOffset_)
    if (auto chunk = support::ByteView(resourceChunk_).Sub(fileOffset - resourceChunkOffset_, size)) return chunk->data();
  return nullptr;
}

// Serves the resource directory, hence the resource error code; header fields are read in
// ParseHeaders, where the same fault means a bad executable.
std::uint16_t PeImage::Read16At(std::uint64_t fileOffset) const {
  const std::uint8_t* at = At(fileOffset, 2);
  if (!at) Fail(ERROR_RESOURCE_DATA_NOT_FOUND, fileOffset, "lies outside the file");
  return support::LoadLe16(at);
}

std::uint32_t PeImage::Read32At(std::uint64_t fileOffset) const {
  const std::uint8_t* at = At(fileOffset, 4);
  if (!at) Fail(ERROR_RESOURCE_DATA_NOT_FOUND, fileOffset, "lies outside the file");
  return support::LoadLe32(at);
}

// The offset is one in the file, so callers add resourceFileOffset_ to an offset within the
// resource section.
void PeImage::Fail(DWORD code, std::uint64_t offset, const std::string& what) const {
  throw PeFormatError(code, name_ + ": offset " + Hex(offset) + ": " + what);
}

// The order matters: each header gives the position or size of the next, and the resource
// directory comes last because FileOffsetOfRva needs sections_ and sizeOfHeaders_ filled in.
void PeImage::ParseHeaders() {
  const std::uint64_t size = bytes_.size();
  // Each field below lies where the checks before it have placed it inside the head; a read
  // outside it would still be refused, not made.
  const support::ByteView head(bytes_);
  // No return is needed after Fail, which is declared [[noreturn]].
  auto HeadU16 = [&](std::uint64_t offset) -> std::uint16_t {
    if (auto value = head.U16(offset)) return *value;
    Fail(ERROR_BAD_EXE_FORMAT, offset, "lies outside the file");
  };
  auto HeadU32 = [&](std::uint64_t offset) -> std::uint32_t {
    if (auto value = head.U32(offset)) return *value;
    Fail(ERROR_BAD_EXE_FORMAT, offset, "lies outside the file");
  };
  // The minimum of 0x40 bytes is what the four-byte field at 0x3C needs.
  if (size < 0x40 || HeadU16(0) != kDosSignature) Fail(ERROR_BAD_EXE_FORMAT, 0, "not a PE file (no MZ header)");
  // Held in 64 bits so that the sums below cannot wrap: 0xFFFFFFF0 plus 24 would come out as 8 in
  // 32 bits and pass the check.
  const std::uint64_t peOffset = HeadU32(0x3C);
  if (peOffset + 4 + kCoffHeaderSize > size) Fail(ERROR_BAD_EXE_FORMAT, 0x3C, "PE header offset " + Hex(peOffset) + " lies outside the file");
  if (HeadU32(peOffset) != kPeSignature) Fail(ERROR_BAD_EXE_FORMAT, peOffset, "no PE signature");

  const std::uint64_t coff = peOffset + 4;
  machineType_ = HeadU16(coff);
  const std::uint32_t sectionCount = HeadU16(coff + 2);
  const std::uint32_t optionalSize = HeadU16(coff + 16);
  characteristics_ = HeadU16(coff + 18);

  const std::uint64_t optional = coff + kCoffHeaderSize;
  if (optionalSize < 2 || optional + optionalSize > size)
    Fail(ERROR_BAD_EXE_FORMAT, coff + 16, "optional header of " + std::to_string(optionalSize) + " bytes does not fit the file");
  const std::uint16_t magic = HeadU16(optional);
  // The two header forms differ in where the directory count lies. The directories follow it, so
  // the resource entry, the third of 8 bytes each, is at 92 + 4 + 16 = 112 in PE32 and at 108 + 4
  // + 16 = 128 in PE32+.
  std::uint32_t directoryCountOffset = 0;
  if (magic == kPe32Magic) {
    directoryCountOffset = 92;
  } else if (magic == kPe32PlusMagic) {
    directoryCountOffset = 108;
    pe32Plus_ = true;
  } else {
    Fail(ERROR_BAD_EXE_FORMAT, optional, "unknown optional header magic " + Hex(magic));
  }
  // This also covers the read at offset 60 just below.
  if (optionalSize < directoryCountOffset + 4)
    Fail(ERROR_BAD_EXE_FORMAT, optional, "optional header too short for its data directories");
  sizeOfHeaders_ = HeadU32(optional + 60);
  const std::uint32_t directoryCount = HeadU32(optional + directoryCountOffset);
  const std::uint64_t directories = optional + directoryCountOffset + 4;
  std::uint32_t resourceRva = 0;
  std::uint32_t resourceDirectorySize = 0;
  // Both the stated count and the header's real size must reach the third entry; in PE32 that
  // takes 96 + 24 = 120 bytes. Otherwise the RVA stays 0 and the file counts as one without
  // resources.
  if (directoryCount > kResourceDirectoryIndex &&
      directories + (kResourceDirectoryIndex + 1) * 8 <= optional + optionalSize) {
    resourceRva = HeadU32(directories + kResourceDirectoryIndex * 8);
    resourceDirectorySize = HeadU32(directories + kResourceDirectoryIndex * 8 + 4);
  }

  const std::uint64_t sectionTable = optional + optionalSize;
  // Checked before the reserve, so the count cannot ask for more headers than the bytes at hand
  // contain.
  if (sectionTable + std::uint64_t{sectionCount} * kSectionHeaderSize > size)
    Fail(ERROR_BAD_EXE_FORMAT, sectionTable, std::to_string(sectionCount) + " section headers do not fit the file");
  sections_.reserve(sectionCount);
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t header = sectionTable + std::uint64_t{i} * kSectionHeaderSize;
    // The ranges are stored as the file states them; FileOffsetOfRva checks them against the file
    // size when they are used.
    Section section;
    section.virtualSize = HeadU32(header + 8);
    section.virtualAddress = HeadU32(header + 12);
    section.rawSize = HeadU32(header + 16);
    section.rawOffset = HeadU32(header + 20);
    sections_.push_back(section);
  }

  // A file without resources is valid: hasResources_ stays false and lookups find nothing.
  if (resourceRva == 0 || resourceDirectorySize == 0) return;
  // The resource section's bytes run to the end of the file-backed part of its section; the
  // size in the data directory is not trusted further than that.
  const auto start = FileOffsetOfRva(resourceRva, kResourceDirectoryHeaderSize);
  if (!start) Fail(ERROR_BAD_EXE_FORMAT, directories + kResourceDirectoryIndex * 8, "resource directory at RVA " + Hex(resourceRva) + " lies outside the file");
  std::uint64_t available = 0;
  for (const Section& section : sections_) {
    // Only bytes present both in memory and in the file count, and a virtual size of 0 means the
    // raw size. A section at 0x3000 with virtual size 0x1800 and raw size 0x2000 leaves 0x1800
    // bytes to a directory at its start.
    const std::uint64_t extent = section.virtualSize ? std::min(section.virtualSize, section.rawSize) : section.rawSize;
    if (resourceRva >= section.virtualAddress && resourceRva < section.virtualAddress + extent) {
      available = section.virtualAddress + extent - resourceRva;
      break;
    }
  }
  // No section holds the directory, so it was found in the headers, where an RVA equals its file
  // offset. FileOffsetOfRva has shown that at least 16 bytes follow it there, so the subtraction
  // cannot wrap.
  if (available == 0) available = std::min<std::uint64_t>(sizeOfHeaders_, fileSize_) - resourceRva;
  // The cap also makes the narrowing to 32 bits below lossless.
  available = std::min<std::uint64_t>({available, fileSize_ - *start, kMaxResourceSection});
  resourceRva_ = resourceRva;
  resourceFileOffset_ = *start;
  resourceSize_ = static_cast<std::uint32_t>(available);
  hasResources_ = true;
  // The directory itself is read, and checked, at each lookup: as on Windows, a module whose
  // resources are damaged loads, and its lookups fail.
}

// The first section whose file-backed part holds the whole range decides. With a section at RVA
// 0x2000 and raw offset 0x600, RVA 0x2010 gives 0x610. Only when no section matches are the
// headers tried, where RVA and file offset are the same.
std::optional<std::uint32_t> PeImage::FileOffsetOfRva(std::uint32_t rva, std::uint32_t size) const {
  const std::uint64_t end = std::uint64_t{rva} + size;
  const std::uint64_t fileSize = fileSize_;
  for (const Section& section : sections_) {
    const std::uint64_t extent = section.virtualSize ? std::min(section.virtualSize, section.rawSize) : section.rawSize;
    if (rva < section.virtualAddress || end > section.virtualAddress + extent) continue;
    const std::uint64_t offset = std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
    // A matching section whose data runs past the end of the file ends the search; neither later
    // sections nor the headers are tried.
    if (offset + size > fileSize) return std::nullopt;
    return static_cast<std::uint32_t>(offset);
  }
  if (end <= sizeOfHeaders_ && end <= fileSize) return rva;
  return std::nullopt;
}

// The path lists the directories that the current lookup has entered. This method adds its own
// offset and leaves it there, so a caller going down a level passes the same path on, and one
// starting a new lookup begins with an empty one.
std::vector<PeImage::DirectoryEntry> PeImage::ReadDirectory(std::uint32_t offset, std::vector<std::uint32_t>& path) const {
  if (std::find(path.begin(), path.end(), offset) != path.end())
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + offset, "resource directory refers back to itself (loop)");
  path.push_back(offset);
  if (std::uint64_t{offset} + kResourceDirectoryHeaderSize > resourceSize_)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + offset, "resource directory lies outside the resource section");
  const std::uint64_t at = std::uint64_t{resourceFileOffset_} + offset;
  // String-named and numeric entries are counted separately but lie in one array. The sum is at
  // most 131070, too large for 16 bits.
  const std::uint32_t count = std::uint32_t{Read16At(at + 12)} + Read16At(at + 14);
  if (std::uint64_t{offset} + kResourceDirectoryHeaderSize + std::uint64_t{count} * kResourceEntrySize > resourceSize_)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, at + 12, std::to_string(count) + " resource directory entries do not fit the resource section");
  std::vector<DirectoryEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = at + kResourceDirectoryHeaderSize + std::uint64_t{i} * kResourceEntrySize;
    const std::uint32_t name = Read32At(entry);
    const std::uint32_t target = Read32At(entry + 4);
    DirectoryEntry item;
    item.named = (name & kHighBit) != 0;
    // For a named entry this is the offset of its string, which DirectoryNameIs reads, not a
    // numeric id.
    item.id = name & ~kHighBit;
    item.subdirectory = (target & kHighBit) != 0;
    // Relative to the resource section: a target of 0x80000018 is a subdirectory at 0x18, while
    // 0x90 is a data entry at 0x90.
    item.offset = target & ~kHighBit;
    entries.push_back(item);
  }
  return entries;
}

// Scans in directory order without relying on the entries being sorted; the first match wins when
// an id occurs twice.
std::optional<std::uint32_t> PeImage::FindSubdirectory(std::uint32_t directoryOffset, std::uint32_t id,
                                                       std::vector<std::uint32_t>& path) const {
  for (const DirectoryEntry& entry : ReadDirectory(directoryOffset, path)) {
    if (entry.named || entry.id != id) continue;
    if (!entry.subdirectory)
      Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + directoryOffset,
           "resource directory entry " + std::to_string(id) + " is data where a directory belongs");
    return entry.offset;
  }
  return std::nullopt;
}

// Goes down the first two levels, from the root at offset 0. The path comes back holding both
// directories, so that the caller's read of the language level is checked for loops against them.
std::optional<std::uint32_t> PeImage::NameDirectory(WORD type, WORD name, std::vector<std::uint32_t>& path) const {
  if (!hasResources_) return std::nullopt;
  const auto typeDirectory = FindSubdirectory(0, type, path);
  if (!typeDirectory) return std::nullopt;
  return FindSubdirectory(*typeDirectory, name, path);
}

// The data entry is found by its offset in the resource section, but the data it describes is
// given by RVA and may lie elsewhere in the image. In a file read in part, data outside the bytes
// held fails like data outside the file.
PeResource PeImage::ReadDataEntry(std::uint32_t offset, LANGID language) const {
  if (std::uint64_t{offset} + kResourceDataEntrySize > resourceSize_)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + offset, "resource data entry lies outside the resource section");
  const std::uint64_t at = std::uint64_t{resourceFileOffset_} + offset;
  const std::uint32_t rva = Read32At(at);
  const std::uint32_t size = Read32At(at + 4);
  const auto fileOffset = FileOffsetOfRva(rva, size);
  const std::uint8_t* data = fileOffset ? At(*fileOffset, size) : nullptr;
  if (!data)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, at, "resource data at RVA " + Hex(rva) + " (" + std::to_string(size) + " bytes) lies outside the file");
  PeResource resource;
  // The span points into this image's own buffers, so it must not be used after the image is
  // destroyed.
  resource.data = std::span<const std::uint8_t>(data, size);
  resource.fileOffset = *fileOffset;
  resource.codePage = Read32At(at + 8);
  resource.language = language;
  return resource;
}

// The language must match exactly; a caller that wants a fallback can choose from
// ResourceLanguages.
std::optional<PeResource> PeImage::FindResource(WORD type, WORD name, LANGID language) const {
  std::vector<std::uint32_t> path;
  const auto nameDirectory = NameDirectory(type, name, path);
  if (!nameDirectory) return std::nullopt;
  for (const DirectoryEntry& entry : ReadDirectory(*nameDirectory, path)) {
    if (entry.named || entry.id != language) continue;
    if (entry.subdirectory)
      Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + *nameDirectory,
           "resource language entry " + Hex(language) + " is a directory where data belongs");
    return ReadDataEntry(entry.offset, language);
  }
  return std::nullopt;
}

std::vector<LANGID> PeImage::ResourceLanguages(WORD type, WORD name) const {
  std::vector<std::uint32_t> path;
  std::vector<LANGID> languages;
  const auto nameDirectory = NameDirectory(type, name, path);
  if (!nameDirectory) return languages;
  // Entries that cannot be a language are passed over here, not thrown. The range test comes
  // before the cast, which would turn 0x10409 into 0x0409.
  for (const DirectoryEntry& entry : ReadDirectory(*nameDirectory, path))
    if (!entry.named && !entry.subdirectory && entry.id <= 0xFFFF) languages.push_back(static_cast<LANGID>(entry.id));
  return languages;
}

// Reads only the root directory, so a type whose own directory is empty still counts as present.
bool PeImage::HasResourceType(WORD type) const {
  if (!hasResources_) return false;
  std::vector<std::uint32_t> path;
  return FindSubdirectory(0, type, path).has_value();
}

// The length is checked against the section first, then the whole text, and only then are
// characters read.
bool PeImage::DirectoryNameIs(std::uint32_t offset, std::u16string_view wanted) const {
  if (std::uint64_t{offset} + 2 > resourceSize_)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + offset, "resource name lies outside the resource section");
  const std::uint64_t at = std::uint64_t{resourceFileOffset_} + offset;
  const std::uint16_t length = Read16At(at);
  if (std::uint64_t{offset} + 2 + 2 * std::uint64_t{length} > resourceSize_)
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND, at, "resource name of " + std::to_string(length) + " characters runs past the resource section");
  if (length != wanted.size()) return false;
  // Folds only a to z; other letters must match exactly.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  for (std::size_t i = 0; i < length; ++i)
    if (upper(static_cast<char16_t>(Read16At(at + 2 + 2 * i))) != upper(wanted[i])) return false;
  return true;
}

std::vector<PeResource> PeImage::ResourcesOfNamedType(std::u16string_view typeName) const {
  std::vector<PeResource> resources;
  if (!hasResources_) return resources;
  std::vector<std::uint32_t> path;
  for (const DirectoryEntry& type : ReadDirectory(0, path)) {
    // The test for a string name must come first: the id of a numeric type is no string offset,
    // and reading it as one could throw on a sound file.
    if (!type.named || !DirectoryNameIs(type.id, typeName)) continue;
    if (!type.subdirectory)
      Fail(ERROR_RESOURCE_DATA_NOT_FOUND, resourceFileOffset_, "resource type directory entry is data where a directory belongs");
    for (const DirectoryEntry& name : ReadDirectory(type.offset, path)) {
      if (name.named) continue;
      std::vector<std::uint32_t> namePath = path;  // each name's walk: a directory shared by two names is no loop
      if (!name.subdirectory)
        Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + type.offset,
             "resource name entry " + std::to_string(name.id) + " is data where a directory belongs");
      for (const DirectoryEntry& language : ReadDirectory(name.offset, namePath)) {
        // Skipped entries do not count towards the limit below.
        if (language.named || language.id > 0xFFFF) continue;
        // Names may share one language directory: the count is bounded, not the section.
        if (resources.size() >= kMaxResourcesOfType)
          Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + name.offset,
               "more than " + std::to_string(kMaxResourcesOfType) + " resources of one type");
        if (language.subdirectory)
          Fail(ERROR_RESOURCE_DATA_NOT_FOUND, std::uint64_t{resourceFileOffset_} + name.offset,
               "resource language entry " + Hex(language.id) + " is a directory where data belongs");
        // One damaged data entry throws and discards what was collected so far, so a caller gets
        // the full list or none.
        resources.push_back(ReadDataEntry(language.offset, static_cast<LANGID>(language.id)));
      }
    }
    break;  // one directory entry per type
  }
  return resources;
}

}  // namespace evtkit::win32
