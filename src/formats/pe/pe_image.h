#pragma once
// A Portable Executable file (PE32 or PE32+: .dll, .exe, .sys, .mui) read as data: its headers,
// its sections and its resource directory. Nothing in it is ever executed. Every offset, size
// and count that the file holds is checked against the file before it is used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/random_access_file.h"
#include "win32/win32_types.h"

namespace evtkit::win32 {

// A file that is not a PE file, or whose structure is damaged. The text names the file, the
// offset and what was wrong.
class EVTKIT_INTERNAL PeFormatError : public std::runtime_error {
 public:
  PeFormatError(DWORD code, const std::string& text) : std::runtime_error(text), code_(code) {}
  // The Windows error code that a loader reports for this fault (ERROR_BAD_EXE_FORMAT, ...).
  DWORD Code() const { return code_; }

 private:
  DWORD code_;
};

// Resource types by their numeric identifiers.
constexpr WORD RT_MESSAGETABLE = 11;

// One resource's data as the resource directory places it.
struct PeResource {
  std::span<const std::uint8_t> data;
  std::uint32_t fileOffset = 0;
  std::uint32_t codePage = 0;
  LANGID language = 0;
};

class EVTKIT_INTERNAL PeImage {
 public:
  // The largest file taken in; message modules and their .mui files are far smaller.
  static constexpr std::uintmax_t kMaxFileSize = 1024u * 1024u * 1024u;
  // Files up to this size are read whole; of a larger one (a big executable registered as a
  // message file) only its first kHeadSize bytes, which hold the headers, and its resource
  // section are read.
  static constexpr std::uintmax_t kWholeFileSize = 16u * 1024u * 1024u;
  static constexpr std::uintmax_t kHeadSize = 1024u * 1024u;
  // The most of a resource section that is read; resources beyond it are not served.
  static constexpr std::uint64_t kMaxResourceSection = 64u * 1024u * 1024u;

  // Parses a PE file held in memory; `name` is how errors name it. Throws PeFormatError.
  PeImage(std::vector<std::uint8_t> bytes, std::string name);
  // Reads and parses a file. Throws PeFormatError (ERROR_FILE_NOT_FOUND when it cannot be read).
  // `wholeFileSize` and `headSize` let a test choose the partial reading of large files for a
  // small one.
  static PeImage FromFile(const std::filesystem::path& file, std::uintmax_t wholeFileSize = kWholeFileSize,
                          std::uintmax_t headSize = kHeadSize);
  // The same for a file opened already (of a machine's file system, which may be an image).
  static PeImage FromFile(const RandomAccessFile& file, std::uintmax_t wholeFileSize = kWholeFileSize,
                          std::uintmax_t headSize = kHeadSize);

  const std::string& Name() const { return name_; }
  bool IsPe32Plus() const { return pe32Plus_; }
  WORD MachineType() const { return machineType_; }
  WORD Characteristics() const { return characteristics_; }
  // Whether only the headers and the resource section were read.
  bool IsPartial() const { return !resourceChunk_.empty(); }

  // The resource of a type and numeric name in one language; nullopt when the file has no such
  // resource (or no resource directory). Throws PeFormatError when the directory is damaged.
  std::optional<PeResource> FindResource(WORD type, WORD name, LANGID language) const;
  // The languages in which a resource of a type and numeric name exists, in directory order.
  std::vector<LANGID> ResourceLanguages(WORD type, WORD name) const;
  // Whether the file has any resource of the type.
  bool HasResourceType(WORD type) const;
  // Every resource of a type known by its name (a compiled event manifest's "WEVT_TEMPLATE"),
  // of each numeric name and language, in directory order; the name is compared without regard
  // to ASCII case, as Windows compares it. Throws PeFormatError when the directory is damaged.
  std::vector<PeResource> ResourcesOfNamedType(std::u16string_view typeName) const;
  static constexpr std::size_t kMaxResourcesOfType = 4096;

  // The file offset at which `size` bytes of the image at `rva` lie; nullopt when they do not
  // lie wholly inside one section's data (or the headers) within the file.
  std::optional<std::uint32_t> FileOffsetOfRva(std::uint32_t rva, std::uint32_t size) const;

 private:
  struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
  };
  struct DirectoryEntry {
    std::uint32_t id = 0;         // numeric name or id; kNamedEntry for a string name
    bool named = false;
    bool subdirectory = false;
    std::uint32_t offset = 0;     // within the resource section
  };

  PeImage(std::vector<std::uint8_t> head, std::string name, std::uint64_t fileSize);
  void ParseHeaders();
  // Reads the resource section of a file read in part.
  void ReadResourceChunk(const RandomAccessFile& file);
  // The `size` bytes at a file offset, when they were read; null otherwise.
  const std::uint8_t* At(std::uint64_t fileOffset, std::uint64_t size) const;
  std::uint16_t Read16At(std::uint64_t fileOffset) const;
  std::uint32_t Read32At(std::uint64_t fileOffset) const;
  // The entries of the directory at `offset` within the resource section.
  std::vector<DirectoryEntry> ReadDirectory(std::uint32_t offset, std::vector<std::uint32_t>& path) const;
  // The subdirectory of `directoryOffset` whose numeric id is `id`; nullopt when absent.
  std::optional<std::uint32_t> FindSubdirectory(std::uint32_t directoryOffset, std::uint32_t id,
                                                std::vector<std::uint32_t>& path) const;
  std::optional<std::uint32_t> NameDirectory(WORD type, WORD name, std::vector<std::uint32_t>& path) const;
  PeResource ReadDataEntry(std::uint32_t offset, LANGID language) const;
  // Whether the string name at `offset` within the resource section (a 16-bit length, then
  // UTF-16LE text) is `wanted`, ignoring ASCII case.
  bool DirectoryNameIs(std::uint32_t offset, std::u16string_view wanted) const;
  [[noreturn]] void Fail(DWORD code, std::uint64_t offset, const std::string& what) const;

  std::vector<std::uint8_t> bytes_;  // the file from its start: all of it, or its head
  std::uint64_t fileSize_ = 0;
  std::vector<std::uint8_t> resourceChunk_;  // of a file read in part: its resource section
  std::uint64_t resourceChunkOffset_ = 0;
  std::string name_;
  bool pe32Plus_ = false;
  WORD machineType_ = 0;
  WORD characteristics_ = 0;
  std::uint32_t sizeOfHeaders_ = 0;
  std::vector<Section> sections_;
  // The resource section as the file holds it: its file offset and the bytes available there.
  std::uint32_t resourceRva_ = 0;
  std::uint32_t resourceFileOffset_ = 0;
  std::uint32_t resourceSize_ = 0;
  bool hasResources_ = false;
};

}  // namespace evtkit::win32
