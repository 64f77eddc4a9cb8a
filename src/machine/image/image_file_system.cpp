/*
 * Finds and opens the NTFS and FAT volumes of a disk image through The Sleuth Kit and gives them
 * out as read-only file systems with Windows path rules. Bytes flow from an ImageContainer through
 * the ExternalRead callback into a library image handle, then into a file-system handle, then into
 * TskFileSystem and the TskFile objects it opens. ReadLayout turns the partition table into a list
 * of volumes, OpenVolume tries each one, and OpenImageFileSystem picks the volume asked for or the
 * one holding a Windows system root. Walk resolves each path, folding case where asked and
 * following links, over folder and node caches kept under one mutex. Handles must be closed in the
 * order file, file system, image.
 */
#include "machine/image/image_file_system.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <tsk/libtsk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "machine/file_system_path.h"
#include "support/text_case.h"

namespace evtkit::win32::image {

namespace {

// Bounds of what is asked of the file-system reader, whatever the image says.
constexpr std::size_t kMaxVolumes = 128;            // partitions looked at
// That is 1,048,576 names; ListingOf warns when a folder has more and goes on with the first ones.
constexpr std::size_t kMaxFolderEntries = 1 << 20;  // names kept of one folder
// Walk refuses a longer path outright, but lets a path rewritten by a link grow to twice this, 128
// components.
constexpr std::size_t kMaxPathDepth = 64;           // components of one path
// The count covers the whole of one Walk, so two links that point at each other end at the 33rd
// hop.
constexpr int kMaxLinkHops = 32;                    // links followed for one path
constexpr std::size_t kMaxReparseData = 16 * 1024;  // a reparse point holds at most 16 KiB
// In a larger folder ReadShortNames reads nothing, so an NTFS 8.3 name is not found there.
constexpr std::size_t kMaxShortNameScan = 100000;   // entries whose short names are read in one folder

// The Sleuth Kit is loaded when the first image is opened, not with the library: it brings a
// long chain of libraries of its own (AFF, curl, TLS, Kerberos), which a process that reads no
// image never needs, and which, loaded by a Python interpreter's worker thread as a dependency
// of the evtkit module, broke that interpreter's exception handling.
struct TskApi {
  // Each pointer takes its type from the library's own header through decltype, which checks calls
  // against the real prototypes without making the linker want the symbol.
  decltype(&::tsk_error_get) error_get = nullptr;
  decltype(&::tsk_error_reset) error_reset = nullptr;
  decltype(&::tsk_error_set_errno) error_set_errno = nullptr;
  decltype(&::tsk_error_set_errstr) error_set_errstr = nullptr;
  decltype(&::tsk_fs_attr_read) fs_attr_read = nullptr;
  decltype(&::tsk_fs_close) fs_close = nullptr;
  decltype(&::tsk_fs_dir_close) fs_dir_close = nullptr;
  decltype(&::tsk_fs_dir_get_name) fs_dir_get_name = nullptr;
  decltype(&::tsk_fs_dir_getsize) fs_dir_getsize = nullptr;
  decltype(&::tsk_fs_dir_open_meta) fs_dir_open_meta = nullptr;
  decltype(&::tsk_fs_file_attr_get_idx) fs_file_attr_get_idx = nullptr;
  decltype(&::tsk_fs_file_attr_get_type) fs_file_attr_get_type = nullptr;
  decltype(&::tsk_fs_file_attr_getsize) fs_file_attr_getsize = nullptr;
  decltype(&::tsk_fs_file_close) fs_file_close = nullptr;
  decltype(&::tsk_fs_file_open_meta) fs_file_open_meta = nullptr;
  decltype(&::tsk_fs_file_read) fs_file_read = nullptr;
  decltype(&::tsk_fs_open_img) fs_open_img = nullptr;
  decltype(&::tsk_fs_type_toname) fs_type_toname = nullptr;
  decltype(&::tsk_img_close) img_close = nullptr;
  decltype(&::tsk_img_open_external) img_open_external = nullptr;
  decltype(&::tsk_vs_close) vs_close = nullptr;
  decltype(&::tsk_vs_open) vs_open = nullptr;
  decltype(&::tsk_vs_type_toname) vs_type_toname = nullptr;
  // Empty when every symbol was found. The function pointers may be null otherwise, so it is
  // tested before the library is used.
  std::string problem;  // why the library could not be loaded
};

// The static is filled once, by the first caller, and C++ makes other threads wait for it. A
// failure to load is remembered as well and not tried again in this process. The library handle is
// not closed, so the pointers stay valid until the process ends.
const TskApi& Tsk() {
  static const TskApi api = [] {
    TskApi loaded{};
    void* library = nullptr;
    // The versioned name is tried first, then the plain one. RTLD_NOW makes an unresolved
    // dependency fail here and not in the middle of a later call; RTLD_LOCAL keeps the library's
    // symbols out of the global scope.
    for (const char* name : {"libtsk.so.19", "libtsk.so"})
      if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!library) {
      // dlerror tells of the latest failure, so the reason given is that of the last name tried.
      const char* why = ::dlerror();
      loaded.problem = std::string("The Sleuth Kit (libtsk) cannot be loaded: ") + (why ? why : "not found") +
                       " (install libtsk19, or run scripts/install-deps)";
      return loaded;
    }
    // A symbol that is not found leaves its pointer null and sets the problem. Later failures
    // overwrite earlier ones, so with several absent the last one is named.
    loaded.error_get = reinterpret_cast<decltype(&::tsk_error_get)>(::dlsym(library, "tsk_error_get"));
    if (!loaded.error_get) loaded.problem = "libtsk lacks tsk_error_get";
    loaded.error_reset = reinterpret_cast<decltype(&::tsk_error_reset)>(::dlsym(library, "tsk_error_reset"));
    if (!loaded.error_reset) loaded.problem = "libtsk lacks tsk_error_reset";
    loaded.error_set_errno = reinterpret_cast<decltype(&::tsk_error_set_errno)>(::dlsym(library, "tsk_error_set_errno"));
    if (!loaded.error_set_errno) loaded.problem = "libtsk lacks tsk_error_set_errno";
    loaded.error_set_errstr = reinterpret_cast<decltype(&::tsk_error_set_errstr)>(::dlsym(library, "tsk_error_set_errstr"));
    if (!loaded.error_set_errstr) loaded.problem = "libtsk lacks tsk_error_set_errstr";
    loaded.fs_attr_read = reinterpret_cast<decltype(&::tsk_fs_attr_read)>(::dlsym(library, "tsk_fs_attr_read"));
    if (!loaded.fs_attr_read) loaded.problem = "libtsk lacks tsk_fs_attr_read";
    loaded.fs_close = reinterpret_cast<decltype(&::tsk_fs_close)>(::dlsym(library, "tsk_fs_close"));
    if (!loaded.fs_close) loaded.problem = "libtsk lacks tsk_fs_close";
    loaded.fs_dir_close = reinterpret_cast<decltype(&::tsk_fs_dir_close)>(::dlsym(library, "tsk_fs_dir_close"));
    if (!loaded.fs_dir_close) loaded.problem = "libtsk lacks tsk_fs_dir_close";
    loaded.fs_dir_get_name = reinterpret_cast<decltype(&::tsk_fs_dir_get_name)>(::dlsym(library, "tsk_fs_dir_get_name"));
    if (!loaded.fs_dir_get_name) loaded.problem = "libtsk lacks tsk_fs_dir_get_name";
    loaded.fs_dir_getsize = reinterpret_cast<decltype(&::tsk_fs_dir_getsize)>(::dlsym(library, "tsk_fs_dir_getsize"));
    if (!loaded.fs_dir_getsize) loaded.problem = "libtsk lacks tsk_fs_dir_getsize";
    loaded.fs_dir_open_meta = reinterpret_cast<decltype(&::tsk_fs_dir_open_meta)>(::dlsym(library, "tsk_fs_dir_open_meta"));
    if (!loaded.fs_dir_open_meta) loaded.problem = "libtsk lacks tsk_fs_dir_open_meta";
    loaded.fs_file_attr_get_idx = reinterpret_cast<decltype(&::tsk_fs_file_attr_get_idx)>(::dlsym(library, "tsk_fs_file_attr_get_idx"));
    if (!loaded.fs_file_attr_get_idx) loaded.problem = "libtsk lacks tsk_fs_file_attr_get_idx";
    loaded.fs_file_attr_get_type = reinterpret_cast<decltype(&::tsk_fs_file_attr_get_type)>(::dlsym(library, "tsk_fs_file_attr_get_type"));
    if (!loaded.fs_file_attr_get_type) loaded.problem = "libtsk lacks tsk_fs_file_attr_get_type";
    loaded.fs_file_attr_getsize = reinterpret_cast<decltype(&::tsk_fs_file_attr_getsize)>(::dlsym(library, "tsk_fs_file_attr_getsize"));
    if (!loaded.fs_file_attr_getsize) loaded.problem = "libtsk lacks tsk_fs_file_attr_getsize";
    loaded.fs_file_close = reinterpret_cast<decltype(&::tsk_fs_file_close)>(::dlsym(library, "tsk_fs_file_close"));
    if (!loaded.fs_file_close) loaded.problem = "libtsk lacks tsk_fs_file_close";
    loaded.fs_file_open_meta = reinterpret_cast<decltype(&::tsk_fs_file_open_meta)>(::dlsym(library, "tsk_fs_file_open_meta"));
    if (!loaded.fs_file_open_meta) loaded.problem = "libtsk lacks tsk_fs_file_open_meta";
    loaded.fs_file_read = reinterpret_cast<decltype(&::tsk_fs_file_read)>(::dlsym(library, "tsk_fs_file_read"));
    if (!loaded.fs_file_read) loaded.problem = "libtsk lacks tsk_fs_file_read";
    loaded.fs_open_img = reinterpret_cast<decltype(&::tsk_fs_open_img)>(::dlsym(library, "tsk_fs_open_img"));
    if (!loaded.fs_open_img) loaded.problem = "libtsk lacks tsk_fs_open_img";
    loaded.fs_type_toname = reinterpret_cast<decltype(&::tsk_fs_type_toname)>(::dlsym(library, "tsk_fs_type_toname"));
    if (!loaded.fs_type_toname) loaded.problem = "libtsk lacks tsk_fs_type_toname";
    loaded.img_close = reinterpret_cast<decltype(&::tsk_img_close)>(::dlsym(library, "tsk_img_close"));
    if (!loaded.img_close) loaded.problem = "libtsk lacks tsk_img_close";
    loaded.img_open_external = reinterpret_cast<decltype(&::tsk_img_open_external)>(::dlsym(library, "tsk_img_open_external"));
    if (!loaded.img_open_external) loaded.problem = "libtsk lacks tsk_img_open_external";
    loaded.vs_close = reinterpret_cast<decltype(&::tsk_vs_close)>(::dlsym(library, "tsk_vs_close"));
    if (!loaded.vs_close) loaded.problem = "libtsk lacks tsk_vs_close";
    loaded.vs_open = reinterpret_cast<decltype(&::tsk_vs_open)>(::dlsym(library, "tsk_vs_open"));
    if (!loaded.vs_open) loaded.problem = "libtsk lacks tsk_vs_open";
    loaded.vs_type_toname = reinterpret_cast<decltype(&::tsk_vs_type_toname)>(::dlsym(library, "tsk_vs_type_toname"));
    if (!loaded.vs_type_toname) loaded.problem = "libtsk lacks tsk_vs_type_toname";
    return loaded;
  }();
  return api;
}

// Takes the library's last error as one line of text and clears it, so that an old error is not
// reported for a later failure. When the library did not load, the load problem is returned
// instead, since error_get may then be null.
std::string TskReason() {
  if (!Tsk().problem.empty()) return Tsk().problem;
  const char* text = Tsk().error_get();
  std::string reason = text ? text : "unknown error";
  // The text was copied above because the reset clears the library's own buffer.
  Tsk().error_reset();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  return reason.empty() ? "unknown error" : reason;
}

// What an MBR that the reader refused says of itself: a partition that starts beyond the end
// of the disk (a truncated image); empty when sector 0 holds no such table.
std::string MbrBeyondTheDisk(const ImageContainer& container) {
  // Sector 0 must be read whole; a shorter or failed read counts as no table, and its reason is
  // dropped because the caller already has one.
  std::uint8_t sector[512] = {};
  std::string ignored;
  if (container.ReadAt(0, sector, sizeof sector, &ignored) != std::int64_t(sizeof sector)) return {};
  if (sector[510] != 0x55 || sector[511] != 0xaa) return {};
  for (int slot = 0; slot < 4; ++slot) {
    // The four entries start at byte 446 and take 16 bytes each, so slot 2 begins at 446 + 32 =
    // 478.
    const std::uint8_t* entry = sector + 446 + 16 * slot;
    // A partition type of 0 marks an unused slot.
    if (entry[4] == 0) continue;
    // The first sector of the partition, little-endian: the bytes 00 08 00 00 give 2048, which is
    // byte offset 1,048,576.
    const std::uint64_t start = std::uint64_t(entry[8]) | (std::uint64_t(entry[9]) << 8) |
                                (std::uint64_t(entry[10]) << 16) | (std::uint64_t(entry[11]) << 24);
    // The product is taken in 64 bits, so the largest 32-bit start does not overflow. A start
    // equal to the disk size is refused too, as no byte lies there.
    if (start * 512 >= container.Size())
      return "the partition table (offset " + std::to_string(446 + 16 * slot) + ") places partition " +
             std::to_string(slot + 1) + " at offset " + std::to_string(start * 512) +
             ", beyond the end of the disk (" + std::to_string(container.Size()) + " bytes): a truncated image?";
  }
  // A table whose partitions all start inside the disk gives an empty answer as well.
  return {};
}

// Messages and labels name the image by its file name, without the folders.
std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The Sleuth Kit reads the disk through this: the image's TSK_IMG_INFO (which holds the read
// cache) first, then our container. Freed by its close callback.
struct ExternalImage {
  // Must stay the first member: the callbacks receive a pointer to it and cast that back to
  // ExternalImage.
  TSK_IMG_INFO info;
  // A share of its own keeps the container alive for as long as the library can call back.
  std::shared_ptr<const ImageContainer> container;
};

// Called by the library when it needs bytes of the disk. A count shorter than asked, at the end of
// the disk, is passed on as it is. A failure is put into the library's error state, from which
// TskReason later takes it for the message.
ssize_t ExternalRead(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
  auto* image = reinterpret_cast<ExternalImage*>(info);
  if (offset < 0) return -1;
  std::string problem;
  std::int64_t got = image->container->ReadAt(std::uint64_t(offset), buffer, length, &problem);
  if (got < 0) {
    Tsk().error_reset();
    Tsk().error_set_errno(TSK_ERR_IMG_READ);
    // The text goes in as an argument and not as the format, since a file name in it may hold a
    // percent sign.
    Tsk().error_set_errstr("%s", problem.c_str());
    return -1;
  }
  return ssize_t(got);
}

// Undoes PresentToTsk. The block came from calloc, so it goes back with free; no destructor runs
// on that path, and the container's share must be dropped by hand first.
void ExternalClose(TSK_IMG_INFO* info) {
  // tsk_img_close has released the cache lock already.
  auto* image = reinterpret_cast<ExternalImage*>(info);
  image->container.reset();
  std::free(image);
}

// The library asks for a callback that prints details of the image; there is nothing to print.
void ExternalStat(TSK_IMG_INFO*, FILE*) {}

// Closing the handle leads to ExternalClose, which frees the block. unique_ptr does not call a
// deleter for a null pointer, so an absent library is not called through these closers.
struct ImageCloser {
  void operator()(TSK_IMG_INFO* info) const { Tsk().img_close(info); }
};
using ImagePointer = std::unique_ptr<TSK_IMG_INFO, ImageCloser>;

// Makes a new library handle on the disk, with a read cache of its own. Null when the library is
// not loaded, memory runs out or the library refuses; only the last of these leaves an error in
// the library's state.
ImagePointer PresentToTsk(std::shared_ptr<const ImageContainer> container) {
  if (!Tsk().problem.empty()) return nullptr;
  // TSK_IMG_INFO holds a 2 MiB read cache: on the heap, zeroed, as the library expects.
  void* memory = std::calloc(1, sizeof(ExternalImage));
  if (!memory) return nullptr;
  // Constructing in place starts the lifetime of the shared_ptr member, which raw memory from
  // calloc does not do.
  auto* image = new (memory) ExternalImage{};
  image->container = std::move(container);
  // Asked through the stored pointer, since the parameter has been moved from.
  const std::uint64_t size = image->container->Size();
  // The disk is presented with sectors of 512 bytes. From here on the returned handle owns the
  // block.
  TSK_IMG_INFO* info = Tsk().img_open_external(image, TSK_OFF_T(size), 512, ExternalRead, ExternalClose, ExternalStat);
  if (!info) {
    // No handle came back that could be closed, so the share and the block are released here.
    image->container.reset();
    std::free(memory);
    return nullptr;
  }
  return ImagePointer(info);
}

// The file system reads through the image handle, so it has to be closed first. Code that holds
// both declares the image before the file system, and reverse destruction then keeps that order.
struct FsCloser {
  void operator()(TSK_FS_INFO* fs) const { Tsk().fs_close(fs); }
};
using FsPointer = std::unique_ptr<TSK_FS_INFO, FsCloser>;
struct FileCloser {
  void operator()(TSK_FS_FILE* file) const { Tsk().fs_file_close(file); }
};
using FilePointer = std::unique_ptr<TSK_FS_FILE, FileCloser>;
struct DirCloser {
  void operator()(TSK_FS_DIR* dir) const { Tsk().fs_dir_close(dir); }
};
using DirPointer = std::unique_ptr<TSK_FS_DIR, DirCloser>;

// Gives the usual spelling for the types that are expected, and falls back on the library's own
// name for others.
std::string FileSystemName(TSK_FS_TYPE_ENUM type) {
  if (TSK_FS_TYPE_ISNTFS(type)) return "NTFS";
  switch (type) {
    case TSK_FS_TYPE_FAT12: return "FAT12";
    case TSK_FS_TYPE_FAT16: return "FAT16";
    case TSK_FS_TYPE_FAT32: return "FAT32";
    case TSK_FS_TYPE_EXFAT: return "exFAT";
    default: return Tsk().fs_type_toname(type) ? Tsk().fs_type_toname(type) : "unknown";
  }
}

// What the first sector of a volume shows before a file system is looked for.
bool IsBitLocker(const ImageContainer& container, std::uint64_t offset) {
  // The eight bytes after the three-byte jump instruction are the OEM name, which BitLocker sets
  // to its signature. A volume too short to read is answered with false, and the attempts to open
  // it then give the reason.
  std::uint8_t boot[16] = {};
  std::string ignored;
  if (container.ReadAt(offset, boot, sizeof boot, &ignored) != std::int64_t(sizeof boot)) return false;
  return std::memcmp(boot + 3, "-FVE-FS-", 8) == 0;
}

// Opens the NTFS or FAT file system at `offset`; null with the reason in *problem.
FsPointer OpenFileSystemAt(TSK_IMG_INFO* info, const ImageContainer& container, std::uint64_t offset,
                           std::string* fileSystem, std::string* problem) {
  // Tested before the library is asked, so that the message can name the encryption. Setting the
  // file system's name also keeps OpenVolume from adding a remark about the partition table.
  if (IsBitLocker(container, offset)) {
    *fileSystem = "BitLocker";
    *problem = "a BitLocker-encrypted volume (not read: decrypt it first and give the decrypted image)";
    return nullptr;
  }
  Tsk().error_reset();
  TSK_FS_INFO* fs = Tsk().fs_open_img(info, TSK_OFF_T(offset), TSK_FS_TYPE_NTFS_DETECT);
  if (!fs) {
    // Taken before the second attempt, because the reason is cleared as it is read and both belong
    // in the final message.
    std::string ntfsReason = TskReason();
    fs = Tsk().fs_open_img(info, TSK_OFF_T(offset), TSK_FS_TYPE_FAT_DETECT);
    if (!fs) {
      std::string fatReason = TskReason();
      *problem = "no NTFS or FAT file system (NTFS: " + ntfsReason + "; FAT: " + fatReason + ")";
      return nullptr;
    }
  }
  *fileSystem = FileSystemName(fs->ftype);
  // The FAT detection accepts exFAT as well, so it is sorted out here. The name has been set
  // already and stays in the listing beside the problem. The handle is still a bare pointer and
  // must be closed by hand.
  if (fs->ftype == TSK_FS_TYPE_EXFAT) {
    Tsk().fs_close(fs);
    *problem = "an exFAT file system, which Windows does not boot from";
    return nullptr;
  }
  return FsPointer(fs);
}

// Number 0 stands for an image without a partition table, whose label is the file name alone.
// Otherwise it reads like "disk.E01, volume 2".
std::string VolumeLabel(const std::string& image, int number) {
  return number > 0 ? BaseName(image) + ", volume " + std::to_string(number) : BaseName(image);
}

// ---- the file system ----

class TskFileSystem final : public FileSystem {
 public:
  // Members are initialised in the order they are declared: the label needs container_ and the
  // NTFS flag needs fs_, so both must stay declared after those.
  TskFileSystem(std::shared_ptr<const ImageContainer> container, ImagePointer image, FsPointer fs, int volume)
      : container_(std::move(container)), image_(std::move(image)), fs_(std::move(fs)),
        label_(VolumeLabel(container_->Path(), volume)), ntfs_(TSK_FS_TYPE_ISNTFS(fs_->ftype)) {}
  ~TskFileSystem() override {
    fs_.reset();  // before the image it reads
    image_.reset();
  }

  // Matches names in any case and returns the path as stored, joined with '/', with links replaced
  // by their targets. The result can be given to Status, List and Open, which begin with exact
  // names.
  std::optional<std::string> Resolve(const std::vector<std::string>& components) const override {
    auto found = Walk(components, true);
    if (!found) return std::nullopt;
    return found->path;
  }
  // A path that is not found and a record that cannot be read both give a default FileStatus. Walk
  // takes and releases the mutex itself, so the lock is taken only after it; the mutex is not
  // recursive.
  FileStatus Status(std::string_view path) const override {
    auto found = Walk(SplitFilePath(path), false);
    if (!found) return {};
    std::lock_guard lock(mutex_);
    const Node* node = NodeOf(found->address);
    if (!node) return {};
    return node->status;
  }
  // Empty for a path not found, for a folder that cannot be read and for an empty folder; the
  // unreadable one leaves a warning. The names are copied while the lock is held.
  std::vector<FolderEntry> List(std::string_view folder) const override {
    auto found = Walk(SplitFilePath(folder), false);
    if (!found) return {};
    std::lock_guard lock(mutex_);
    const Listing* listing = ListingOf(found->address);
    if (!listing) return {};
    std::vector<FolderEntry> entries;
    entries.reserve(listing->entries.size());
    for (const auto& entry : listing->entries) entries.push_back({entry.name, entry.kind});
    return entries;
  }
  std::unique_ptr<RandomAccessFile> Open(std::string_view path, std::string* problem) const override;
  // Only for messages: "Windows/System32" becomes the label, then ": \Windows\System32".
  std::string DisplayName(std::string_view path) const override {
    std::string windows(path);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return label_ + ": \\" + windows;
  }
  std::string Description() const override {
    return label_ + " (" + ImageFormatName(container_->Format()) + " image, " + FileSystemName(fs_->ftype) + ")";
  }
  // A copy, because another thread may add a warning as soon as the lock is released.
  std::vector<std::string> Warnings() const override {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

 private:
  // One name in a folder. The address is the file system's own number for the file, which on NTFS
  // is its MFT record number.
  struct Entry {
    std::string name;
    std::string shortName;  // FAT's 8.3 name when the reader gave one
    TSK_INUM_T address = 0;
    FileKind kind = FileKind::Other;
  };
  // The entries must keep their order once filled: FindChild does a binary search on them and
  // byShortName holds positions in them.
  struct Listing {
    std::vector<Entry> entries;  // by name, bytewise
    bool shortNamesRead = false;
    std::map<std::string, std::size_t> byShortName;  // folded 8.3 name -> entry (NTFS)
  };
  // What is kept of one file record, so that it is read from the image once.
  struct Node {
    FileStatus status;
    bool link = false;
    // A link's target below the root, as components, and whether it was relative to its folder.
    std::vector<std::string> target;
    bool relative = false;
    // Also set for a damaged reparse point, which makes Walk refuse it with a warning and not take
    // it for an ordinary folder.
    bool leavesVolume = false;
    // The target as stored, for the warning text.
    std::string targetText;
  };
  // The end of a walk: the path in stored spelling, empty for the root, and the address it leads
  // to.
  struct Found {
    std::string path;
    TSK_INUM_T address = 0;
  };

  // Keeps each text once, in the order first met, however often a bad record is visited. Called
  // with mutex_ held.
  void Warn(std::string text) const {
    if (warned_.insert(text).second) warnings_.push_back(std::move(text));
  }

  // The node of a file-system address (its status, and the link it is); called with mutex_ held.
  const Node* NodeOf(TSK_INUM_T address) const {
    // Nothing is erased from the map and std::map does not move its elements, so a returned
    // pointer stays valid as others are added. A record that fails is not cached and is tried
    // again at the next call.
    if (auto it = nodes_.find(address); it != nodes_.end()) return &it->second;
    Tsk().error_reset();
    FilePointer file(Tsk().fs_file_open_meta(fs_.get(), nullptr, address));
    if (!file || !file->meta) {
      Warn(label_ + ": file record " + std::to_string(address) + " cannot be read: " + TskReason());
      return nullptr;
    }
    Node node;
    const TSK_FS_META* meta = file->meta;
    node.status.kind = meta->type == TSK_FS_META_TYPE_REG   ? FileKind::File
                       : TSK_FS_IS_DIR_META(meta->type)     ? FileKind::Folder
                                                            : FileKind::Other;
    // A negative size becomes 0 here, while Open refuses such a file.
    node.status.size = meta->size > 0 ? std::uint64_t(meta->size) : 0;
    // Nanoseconds since the Unix epoch: 1 second and 500 nanoseconds give 1,000,000,500.
    node.status.modified = std::int64_t(meta->mtime) * 1000000000 + std::int64_t(meta->mtime_nano);
    // On NTFS the record number fills the low 48 bits and the sequence number the high 16, as in
    // an NTFS file reference: record 5 with sequence 5 gives 0x0005000000000005. A record used
    // again for another file has a new sequence number, and so another identity.
    node.status.identity = ntfs_ ? (std::uint64_t(meta->addr) | (std::uint64_t(meta->seq) << 48)) : meta->addr;
    if (ntfs_) ReadLink(file.get(), &node);
    return &nodes_.emplace(address, std::move(node)).first->second;
  }

  // An NTFS junction or symbolic link: its target, when it has a reparse point of one.
  void ReadLink(TSK_FS_FILE* file, Node* node) const {
    // The attribute is asked for by type alone. Most files have none, and the error that such a
    // lookup may leave is cleared so that it does not turn up in a later message.
    const TSK_FS_ATTR* attribute = Tsk().fs_file_attr_get_type(file, TSK_FS_ATTR_TYPE_NTFS_REPARSE, 0, 0);
    Tsk().error_reset();
    if (!attribute || attribute->size <= 0) return;
    // The size comes from the image, so the buffer is bounded whatever it says.
    std::vector<std::uint8_t> data(std::size_t(std::min<TSK_OFF_T>(attribute->size, kMaxReparseData)));
    ssize_t got = Tsk().fs_attr_read(attribute, 0, reinterpret_cast<char*>(data.data()), data.size(),
                                   TSK_FS_FILE_READ_FLAG_NONE);
    Tsk().error_reset();
    // The fields read below reach up to byte 19, and the two lambdas check no bounds themselves.
    if (got < 20) return;
    data.resize(std::size_t(got));
    // Little-endian values at a byte position; the caller makes sure that the bytes are there.
    auto u16 = [&](std::size_t at) { return std::uint16_t(data[at] | (data[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at) | (std::uint32_t(u16(at + 2)) << 16)); };
    const std::uint32_t tag = u32(0);
    std::size_t pathBuffer = 0;
    bool relative = false;
    if (tag == 0xA0000003) {  // a mount point (junction)
      // The common header takes 8 bytes and the four 16-bit name fields another 8, so a junction's
      // names start at 16.
      pathBuffer = 16;
    } else if (tag == 0xA000000C) {  // a symbolic link
      if (data.size() < 20) return;
      // A symbolic link has 4 bytes of flags before its names; the lowest bit says that the target
      // is relative.
      pathBuffer = 20;
      relative = (u32(16) & 1) != 0;
    } else {
      return;  // another kind of reparse point (deduplication, cloud files): read as stored
    }
    const std::size_t offset = u16(8), length = u16(10);
    // Both numbers have 16 bits, so their sum cannot overflow a size_t. An odd length cannot be
    // UTF-16.
    if (pathBuffer + offset + length > data.size() || length % 2 != 0) {
      node->link = true;
      node->leavesVolume = true;
      node->targetText = "(a damaged reparse point)";
      return;
    }
    std::u16string wide;
    for (std::size_t at = pathBuffer + offset; at + 1 < pathBuffer + offset + length; at += 2)
      wide.push_back(char16_t(u16(at)));
    std::string text;  // UTF-8
    for (std::size_t i = 0; i < wide.size(); ++i) {
      std::uint32_t c = wide[i];
      // A high surrogate followed by a low one makes a single character: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600. The increment inside steps over the second unit. A
      // surrogate without its partner is encoded by itself, as three bytes.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
      if (c < 0x80) {
        text += char(c);
      } else if (c < 0x800) {
        // Two bytes: 0xE9 gives C3 A9.
        text += char(0xC0 | (c >> 6));
        text += char(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
      } else {
        // Four bytes: 0x1F600 gives F0 9F 98 80.
        text += char(0xF0 | (c >> 18));
        text += char(0x80 | ((c >> 12) & 0x3F));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
      }
    }
    node->link = true;
    node->relative = relative;
    node->targetText = text;
    std::string_view rest = text;
    if (!relative) {
      // "\??\C:\Users": a path on a drive. The volume read is the system drive; a link to
      // another drive, a volume by its GUID or a share leads out of it.
      if (rest.starts_with("\\??\\")) rest.remove_prefix(4);
      // Setting bit 0x20 folds the case of an ASCII letter, so "c:" and "C:" are the same drive.
      // "C:\Users" leaves "\Users", and thus the single component "Users".
      if (rest.size() >= 2 && rest[1] == ':' && (rest[0] | 0x20) == (systemDrive_ | 0x20)) {
        rest.remove_prefix(2);
      } else {
        node->leavesVolume = true;
        return;
      }
    }
    std::string part;
    // Runs one step past the end so that the last component is stored too. Doubled, leading and
    // trailing separators give empty parts, which are dropped; ".." is kept for Walk to apply.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
        if (!part.empty() && part != ".") node->target.push_back(part);
        part.clear();
      } else {
        part += rest[i];
      }
    }
  }

  // The names of a folder, read at its first use; called with mutex_ held.
  const Listing* ListingOf(TSK_INUM_T address) const {
    // Kept like the nodes: the pointer stays valid as other folders are added, and a folder that
    // fails is tried again next time.
    if (auto it = listings_.find(address); it != listings_.end()) return &it->second;
    Tsk().error_reset();
    DirPointer dir(Tsk().fs_dir_open_meta(fs_.get(), address));
    if (!dir) {
      Warn(label_ + ": folder record " + std::to_string(address) + " cannot be read: " + TskReason());
      return nullptr;
    }
    Listing listing;
    const std::size_t count = Tsk().fs_dir_getsize(dir.get());
    if (count > kMaxFolderEntries)
      Warn(label_ + ": folder record " + std::to_string(address) + " has " + std::to_string(count) +
           " names; the first " + std::to_string(kMaxFolderEntries) + " are read");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < count && i < kMaxFolderEntries; ++i) {
      const TSK_FS_NAME* name = Tsk().fs_dir_get_name(dir.get(), i);
      // Names of deleted files are left out.
      if (!name || !name->name || (name->flags & TSK_FS_NAME_FLAG_UNALLOC)) continue;
      // The library adds virtual entries of its own, which are not on the disk.
      if (name->type == TSK_FS_NAME_TYPE_VIRT || name->type == TSK_FS_NAME_TYPE_VIRT_DIR) continue;
      std::string text = name->name;
      // A '/' inside a name could not be told from the separator in the paths that Walk joins.
      if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) continue;
      // A folder that lists itself would send a recursive search round in circles.
      if (name->meta_addr == address) continue;
      if (!seen.insert(text).second) continue;  // the same name twice (a damaged index)
      Entry entry;
      entry.name = std::move(text);
      // The reader may give no short name, or an empty one; the entry's field then stays empty.
      if (name->shrt_name && name->shrt_name[0]) entry.shortName = name->shrt_name;
      entry.address = name->meta_addr;
      entry.kind = TSK_FS_IS_DIR_NAME(name->type) ? FileKind::Folder
                   : name->type == TSK_FS_NAME_TYPE_REG ? FileKind::File
                                                        : FileKind::Other;
      listing.entries.push_back(std::move(entry));
    }
    Tsk().error_reset();
    // FindChild's binary search needs this order, and it settles which of several names differing
    // in case is found first.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return &listings_.emplace(address, std::move(listing)).first->second;
  }

  // The 8.3 names of an NTFS folder's entries, from their DOS-namespace $FILE_NAME attributes;
  // read once per folder, when a name with '~' is looked up; called with mutex_ held.
  void ReadShortNames(Listing& listing) const {
    // Set before anything can fail or be skipped, so that a folder is not scanned again at each
    // lookup.
    listing.shortNamesRead = true;
    if (!ntfs_ || listing.entries.size() > kMaxShortNameScan) return;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      Tsk().error_reset();
      // Every entry costs the reading of its own file record, which is why this waits for a name
      // that needs it.
      FilePointer file(Tsk().fs_file_open_meta(fs_.get(), nullptr, listing.entries[i].address));
      if (!file) continue;
      const int attributes = Tsk().fs_file_attr_getsize(file.get());
      // At most 64 attributes of one file are looked at, whatever its record claims.
      for (int a = 0; a < attributes && a < 64; ++a) {
        const TSK_FS_ATTR* attribute = Tsk().fs_file_attr_get_idx(file.get(), a);
        if (!attribute || attribute->type != TSK_FS_ATTR_TYPE_NTFS_FNAME || !(attribute->flags & TSK_FS_ATTR_RES))
          continue;
        const std::uint8_t* data = attribute->rd.buf;
        // The smaller of the stated size and the buffer's size, so that a wrong size in the image
        // does not lead past the buffer.
        const std::size_t size = std::size_t(std::min<TSK_OFF_T>(attribute->size, TSK_OFF_T(attribute->rd.buf_size)));
        if (!data || size < 66) continue;
        // The attribute has 66 fixed bytes: the name's length in characters at 64, its namespace
        // at 65, and the UTF-16 name after them. "PROGRA~1" has 8 characters and needs 66 + 16 =
        // 82 bytes.
        const std::size_t length = data[64];
        const std::uint8_t space = data[65];
        if (space != 2 || 66 + 2 * length > size) continue;  // 2: the DOS namespace
        std::string name;
        for (std::size_t c = 0; c < length; ++c) {
          const std::uint16_t unit = std::uint16_t(data[66 + 2 * c] | (data[67 + 2 * c] << 8));
          // A NUL or a character outside ASCII discards the whole name; a part of it might match
          // the wrong file.
          if (unit == 0 || unit >= 0x80) {
            name.clear();
            break;
          }
          name += char(unit);
        }
        // If two entries claim the same short name, emplace keeps the first.
        if (!name.empty()) listing.byShortName.emplace(FoldCase(name), i);
      }
    }
    Tsk().error_reset();
  }

  // The entry of a folder that a name matches: the exact spelling, else without regard to
  // case (the first in bytewise order), else by its 8.3 name; called with mutex_ held.
  const Entry* FindChild(TSK_INUM_T folder, const std::string& name, bool anyCase) const {
    const Listing* found = ListingOf(folder);
    if (!found) return nullptr;
    // The listing lives in a mutable map and is not itself const, so the cast is valid; it lets
    // the short names be filled in on demand.
    Listing& listing = const_cast<Listing&>(*found);
    auto exact = std::lower_bound(listing.entries.begin(), listing.entries.end(), name,
                                  [](const Entry& entry, const std::string& key) { return entry.name < key; });
    if (exact != listing.entries.end() && exact->name == name) return &*exact;
    // Status, List and Open ask for the exact spelling, until Walk meets a link.
    if (!anyCase) return nullptr;
    for (const auto& entry : listing.entries)
      if (EqualsNoCase(entry.name, name)) return &entry;
    // An 8.3 name has at most 8 + 1 + 3 = 12 characters. Other names are turned away here, which
    // spares them the costly scan.
    if (name.find('~') == std::string::npos || name.size() > 12) return nullptr;
    for (const auto& entry : listing.entries)
      if (!entry.shortName.empty() && EqualsNoCase(entry.shortName, name)) return &entry;
    if (!listing.shortNamesRead) ReadShortNames(listing);
    if (auto it = listing.byShortName.find(FoldCase(name)); it != listing.byShortName.end())
      return &listing.entries[it->second];
    return nullptr;
  }

  // Follows components down from the root, links inside the volume followed (a bounded
  // number), one that leads out refused with a warning.
  std::optional<Found> Walk(std::vector<std::string> components, bool anyCase) const {
    // The components are taken by value because a link rewrites them. The mutex is held for the
    // whole walk, so callers must not hold it already.
    if (components.size() > kMaxPathDepth) return std::nullopt;
    std::lock_guard lock(mutex_);
    struct Step {
      std::string name;
      TSK_INUM_T address;
    };
    std::vector<Step> stack;  // the stored components walked so far
    const TSK_INUM_T root = fs_->root_inum;
    int hops = 0;
    std::size_t index = 0;
    while (index < components.size()) {
      const std::string& name = components[index];
      // Empty components, as a doubled separator may give, and "." stay in the same folder.
      if (name.empty() || name == ".") {
        ++index;
        continue;
      }
      if (name == "..") {
        // At the root ".." has no effect, so a path cannot climb out of the volume.
        if (!stack.empty()) stack.pop_back();
        ++index;
        continue;
      }
      const TSK_INUM_T folder = stack.empty() ? root : stack.back().address;
      const Entry* entry = FindChild(folder, name, anyCase);
      if (!entry) return std::nullopt;
      // Links are read on NTFS only, which spares FAT the reading of a record. A record that
      // cannot be read gives null and the name is treated as no link; NodeOf has left a warning.
      const Node* node = ntfs_ ? NodeOf(entry->address) : nullptr;
      if (node && node->link) {
        std::string linkPath;
        for (const auto& step : stack) linkPath += "\\" + step.name;
        linkPath += "\\" + entry->name;
        if (node->leavesVolume) {
          Warn(label_ + ": the link " + linkPath + " leads out of the volume (to " + node->targetText +
               "); not followed");
          return std::nullopt;
        }
        // The counter is not reset when the walk starts again, so a loop of links does end.
        if (++hops > kMaxLinkHops) {
          Warn(label_ + ": more than " + std::to_string(kMaxLinkHops) + " links met resolving " + linkPath +
               " (a loop?); not followed");
          return std::nullopt;
        }
        // The rest of the path goes on from the link's target.
        std::vector<std::string> next;
        // A relative target starts from the folder that holds the link, so the folders walked so
        // far go in front of it. A link in A/B to "..\C" with D still to come gives A, B, .., C,
        // D, which ends at A/C/D. An absolute target starts from the root.
        if (node->relative)
          for (const auto& step : stack) next.push_back(step.name);
        else
          stack.clear();
        if (node->relative) stack.clear();
        for (const auto& part : node->target) next.push_back(part);
        for (std::size_t rest = index + 1; rest < components.size(); ++rest) next.push_back(components[rest]);
        // Each link may add components, so the rewritten path is bounded again at every hop.
        if (next.size() > kMaxPathDepth * 2) return std::nullopt;
        // This replaces the strings that `name` refers to, so the loop goes on at once without
        // using it.
        components = std::move(next);
        // The new path is walked from the root, which fits the stack emptied above.
        index = 0;
        anyCase = true;  // a link's target is a Windows path, in any case
        continue;
      }
      // The stored spelling is kept and not the one asked for, so the path returned is exact.
      stack.push_back({entry->name, entry->address});
      ++index;
    }
    Found found;
    // With no components left the answer is the root folder, with an empty path.
    found.address = stack.empty() ? root : stack.back().address;
    for (const auto& step : stack) {
      if (!found.path.empty()) found.path += '/';
      found.path += step.name;
    }
    return found;
  }

  friend class TskFile;

  std::shared_ptr<const ImageContainer> container_;
  ImagePointer image_;
  FsPointer fs_;
  std::string label_;
  bool ntfs_ = false;
  // The letter that an absolute link target must name to be taken as lying on this volume.
  char systemDrive_ = 'C';
  // Guards the caches and warnings below, and the library calls that open folders and file
  // records.
  mutable std::mutex mutex_;
  mutable std::map<TSK_INUM_T, Listing> listings_;
  mutable std::map<TSK_INUM_T, Node> nodes_;
  mutable std::vector<std::string> warnings_;
  mutable std::set<std::string> warned_;
};

// One file of the file system; the reader's state of an open file is its own, so reads of one
// file are serialized and reads of different files run side by side.
class TskFile final : public RandomAccessFile {
 public:
  // The open file refers to the file system it came from and holds no share in it, so the
  // TskFileSystem has to outlive it.
  TskFile(FilePointer file, std::uint64_t size, std::string name)
      : file_(std::move(file)), size_(size), name_(std::move(name)) {}
  std::uint64_t Size() const override { return size_; }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const override {
    // At or past the end the answer is 0 bytes and no error.
    if (offset >= size_ || size == 0) return 0;
    // Cuts the request at the end of the file: with a size of 100, 50 bytes asked at offset 90
    // become 10. The check above keeps the subtraction from wrapping.
    size = std::size_t(std::min<std::uint64_t>(size, size_ - offset));
    std::lock_guard lock(mutex_);
    Tsk().error_reset();
    ssize_t got = Tsk().fs_file_read(file_.get(), TSK_OFF_T(offset), static_cast<char*>(buffer), size,
                                   TSK_FS_FILE_READ_FLAG_NONE);
    if (got < 0) {
      if (problem) *problem = name_ + ": read at offset " + std::to_string(offset) + " failed: " + TskReason();
      // TskReason has not cleared the error if the caller wanted no reason.
      Tsk().error_reset();
      return -1;
    }
    return std::int64_t(got);
  }
  const std::string& DisplayName() const override { return name_; }

 private:
  FilePointer file_;
  std::uint64_t size_;
  std::string name_;
  mutable std::mutex mutex_;
};

// Defined after TskFile, which it has to construct. The record is opened anew and not taken from
// the node cache, because each TskFile needs a library handle of its own for its reads.
std::unique_ptr<RandomAccessFile> TskFileSystem::Open(std::string_view path, std::string* problem) const {
  std::string ignored;
  // A local string stands in for a null pointer, so that the failure paths below can write their
  // reason unconditionally.
  if (!problem) problem = &ignored;
  const std::string name = DisplayName(path);
  auto found = Walk(SplitFilePath(path), false);
  if (!found) {
    *problem = name + ": no such file";
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  Tsk().error_reset();
  FilePointer file(Tsk().fs_file_open_meta(fs_.get(), nullptr, found->address));
  if (!file || !file->meta) {
    *problem = name + ": its file record (" + std::to_string(found->address) + ") cannot be read: " + TskReason();
    return nullptr;
  }
  if (file->meta->type != TSK_FS_META_TYPE_REG) {
    *problem = name + ": not a file";
    return nullptr;
  }
  // The size becomes unsigned below, where a negative one would turn into a huge one.
  if (file->meta->size < 0) {
    *problem = name + ": its file record gives a negative size";
    return nullptr;
  }
  return std::make_unique<TskFile>(std::move(file), std::uint64_t(file->meta->size), name);
}

// ---- volumes ----

struct Probe {
  // The result of reading the partition table; no file system has been opened yet. The image
  // handle serves the table alone, as OpenVolume makes its own for each volume.
  ImagePointer image;
  ImageLayout layout;
  std::string noTable;  // why no partition table was read, when none was
};

// The system root a file system holds: "Windows" or "WINNT" with System32/config.
std::string SystemRootOf(const TskFileSystem& fs) {
  // The lookup ignores case and the answer is the first component as stored, so a disk with
  // "WINDOWS/system32/config" gives "WINDOWS".
  for (const char* root : {"Windows", "WINNT"}) {
    auto found = fs.Resolve({root, "System32", "config"});
    if (found && fs.Status(*found).kind == FileKind::Folder) return found->substr(0, found->find('/'));
  }
  return {};
}

Probe ReadLayout(std::shared_ptr<const ImageContainer> container) {
  Probe probe;
  probe.layout.format = ImageFormatName(container->Format());
  probe.layout.files = container->FileCount();
  probe.layout.diskSize = container->Size();
  probe.image = PresentToTsk(container);
  if (!probe.image) {
    probe.layout.warnings.push_back(BaseName(container->Path()) + ": the image cannot be given to the reader: " +
                                    TskReason());
    return probe;
  }
  // The partition table's kind is told here: the reader's own detection, which tries every kind,
  // leaks the MBR it read when a GPT's protective MBR stands before the GPT.
  TSK_VS_TYPE_ENUM kind = TSK_VS_TYPE_UNSUPP;
  {
    // Two sectors of 512 bytes: the MBR is in the first, a GPT header in the second. The GPT is
    // tested first, as its protective MBR carries the 55 AA signature too.
    std::uint8_t sectors[1024] = {};
    std::string ignored;
    if (container->ReadAt(0, sectors, sizeof sectors, &ignored) == std::int64_t(sizeof sectors)) {
      if (std::memcmp(sectors + 512, "EFI PART", 8) == 0)
        kind = TSK_VS_TYPE_GPT;
      else if (sectors[510] == 0x55 && sectors[511] == 0xaa)
        kind = TSK_VS_TYPE_DOS;
    }
  }
  Tsk().error_reset();
  // An NTFS or FAT boot sector also ends in 55 AA, so an image of a bare volume may be tried as an
  // MBR disk; if that fails it is taken as a single volume below.
  TSK_VS_INFO* vs = kind == TSK_VS_TYPE_UNSUPP ? nullptr : Tsk().vs_open(probe.image.get(), 0, kind);
  if (!vs && kind == TSK_VS_TYPE_UNSUPP) {
    Tsk().error_reset();
    // No library call has failed in this case, so an error is set by hand for TskReason to pick up
    // below.
    Tsk().error_set_errno(TSK_ERR_VS_UNKTYPE);
    Tsk().error_set_errstr("no MBR or GPT in the first two sectors");
  }
  if (vs) {
    probe.layout.volumeSystem = vs->vstype == TSK_VS_TYPE_GPT ? "GPT" : vs->vstype == TSK_VS_TYPE_DOS ? "MBR"
                                : Tsk().vs_type_toname(vs->vstype) ? Tsk().vs_type_toname(vs->vstype) : "unknown";
    int number = 0;
    std::size_t looked = 0;
    // The list also holds gaps and the tables themselves, so the number of entries visited has its
    // own bound, 4 * 128 = 512.
    for (const TSK_VS_PART_INFO* part = vs->part_list; part && looked < kMaxVolumes * 4; part = part->next, ++looked) {
      if (!(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
      if (std::size_t(number) >= kMaxVolumes) {
        probe.layout.warnings.push_back(BaseName(container->Path()) + ": more than " + std::to_string(kMaxVolumes) +
                                        " partitions; the rest are not read");
        break;
      }
      ImageVolume volume;
      // Volumes are counted from 1 over the allocated partitions in list order, which need not
      // agree with the slots of the table.
      volume.number = ++number;
      // The table counts in blocks: a start of 2048 with 512-byte blocks is offset 1,048,576.
      volume.offset = std::uint64_t(part->start) * vs->block_size;
      volume.size = std::uint64_t(part->len) * vs->block_size;
      volume.partition = part->desc ? part->desc : "";
      if (volume.offset >= container->Size()) {
        // The volume stays in the list and keeps its number; the problem makes OpenVolume pass it
        // over.
        volume.problem = "the partition starts at offset " + std::to_string(volume.offset) +
                         ", beyond the end of the disk (" + std::to_string(container->Size()) + " bytes)";
      } else if (volume.offset + volume.size > container->Size()) {
        // Only a warning, since the part inside the disk may still be readable.
        probe.layout.warnings.push_back(VolumeLabel(container->Path(), volume.number) + ": the partition ends at " +
                                        std::to_string(volume.offset + volume.size) + ", beyond the end of the disk (" +
                                        std::to_string(container->Size()) + " bytes: truncated image?)");
      }
      probe.layout.volumes.push_back(std::move(volume));
    }
    // The entries belong to the table handle, so everything needed, the description included, has
    // been copied by now.
    Tsk().vs_close(vs);
  } else {
    probe.noTable = TskReason();
    // A partition placed beyond the disk explains more than the reader's own error, and replaces
    // it.
    if (std::string beyond = MbrBeyondTheDisk(*container); !beyond.empty()) probe.noTable = beyond;
    // Callers compare with this word to tell whether volumes carry numbers in labels. The whole
    // disk then stands as volume 1, starting at offset 0.
    probe.layout.volumeSystem = "none";
    ImageVolume volume;
    volume.number = 1;
    volume.offset = 0;
    volume.size = container->Size();
    probe.layout.volumes.push_back(std::move(volume));
  }
  return probe;
}

// Opens the file system of one volume, and finds its system root.
std::unique_ptr<TskFileSystem> OpenVolume(const std::shared_ptr<const ImageContainer>& container, ImageVolume& volume,
                                          bool numbered, const std::string& noTable = {}) {
  // ReadLayout has already found this volume out of reach, and its reason is kept.
  if (!volume.problem.empty()) return nullptr;
  // Each volume gets its own image handle, because the TskFileSystem made below takes it over and
  // closes it.
  ImagePointer image = PresentToTsk(container);
  if (!image) {
    volume.problem = "the image cannot be given to the reader: " + TskReason();
    return nullptr;
  }
  FsPointer fs = OpenFileSystemAt(image.get(), *container, volume.offset, &volume.fileSystem, &volume.problem);
  if (!fs) {
    // Neither a partition table nor a file system: say why the table was not read either.
    if (!numbered && !noTable.empty() && volume.fileSystem.empty())
      volume.problem += "; and no partition table: " + noTable;
    return nullptr;
  }
  auto fileSystem = std::make_unique<TskFileSystem>(container, std::move(image), std::move(fs),
                                                    numbered ? volume.number : 0);
  // Left empty when the volume holds no Windows installation, which is not a failure.
  volume.systemRoot = SystemRootOf(*fileSystem);
  return fileSystem;
}

// Text for the message that asks for a choice, such as "volume 2 (Windows), volume 4 (WINNT)".
std::string DescribeVolumes(const std::vector<ImageVolume>& volumes) {
  std::string text;
  for (const auto& volume : volumes) {
    if (!text.empty()) text += ", ";
    text += "volume " + std::to_string(volume.number) + " (" + volume.systemRoot + ")";
  }
  return text;
}

}  // namespace

ImageLayout ListImageVolumes(std::shared_ptr<const ImageContainer> container) {
  Probe probe = ReadLayout(container);
  const bool numbered = probe.layout.volumeSystem != "none";
  // The volumes are opened for what OpenVolume writes into them: file system, problem and system
  // root. Each returned file system is closed again at once.
  for (auto& volume : probe.layout.volumes) OpenVolume(container, volume, numbered, probe.noTable);
  // A member of a local object is not moved by a plain return, so the move is spelled out.
  return std::move(probe.layout);
}

// Gives nothing only when the container itself cannot be opened; a volume that cannot be read is
// reported inside the layout.
std::optional<ImageLayout> ListImageVolumes(const std::string& path, std::string* problem) {
  std::string ignored;
  if (!problem) problem = &ignored;
  std::shared_ptr<const ImageContainer> container = OpenImageContainer(path, problem);
  if (!container) return std::nullopt;
  return ListImageVolumes(std::move(container));
}

// With a volume number that volume is opened, system root or not. Without one, the single volume
// with a system root is taken, or else the single readable volume; any other case fails with a
// reason that tells what was found.
std::unique_ptr<FileSystem> OpenImageFileSystem(std::shared_ptr<const ImageContainer> container,
                                                std::optional<int> volume, std::string* problem) {
  std::string ignored;
  if (!problem) problem = &ignored;
  // Checked first, so that a library that did not load is reported plainly and not as an image
  // without volumes.
  if (!Tsk().problem.empty()) {
    *problem = Tsk().problem;
    return nullptr;
  }
  Probe probe = ReadLayout(container);
  const std::string image = BaseName(container->Path());
  if (probe.layout.volumes.empty()) {
    *problem = image + ": no volume found (" + probe.layout.volumeSystem + " partition table with no partition)";
    // The warnings may hold the real cause, such as a handle that could not be made.
    for (const auto& warning : probe.layout.warnings) *problem += "; " + warning;
    return nullptr;
  }
  const bool numbered = probe.layout.volumeSystem != "none";
  if (volume) {
    auto it = std::find_if(probe.layout.volumes.begin(), probe.layout.volumes.end(),
                           [&](const ImageVolume& v) { return v.number == *volume; });
    if (it == probe.layout.volumes.end()) {
      *problem = image + ": no volume " + std::to_string(*volume) + " (the image has " +
                 std::to_string(probe.layout.volumes.size()) + ")";
      return nullptr;
    }
    auto fileSystem = OpenVolume(container, *it, numbered, probe.noTable);
    if (!fileSystem) {
      *problem = VolumeLabel(container->Path(), numbered ? it->number : 0) + " at offset " +
                 std::to_string(it->offset) + ": " + it->problem;
      return nullptr;
    }
    return fileSystem;
  }
  // Runs parallel to withRoot: the same position in both means the same volume.
  std::vector<std::unique_ptr<TskFileSystem>> opened;
  std::vector<ImageVolume> withRoot;
  std::unique_ptr<TskFileSystem> onlyReadable;
  int readable = 0;
  std::string problems;
  for (auto& v : probe.layout.volumes) {
    auto fileSystem = OpenVolume(container, v, numbered, probe.noTable);
    if (!fileSystem) {
      // Collected for every volume that fails, but shown only when none can be read.
      problems += (problems.empty() ? "" : "; ") + VolumeLabel(container->Path(), numbered ? v.number : 0) +
                  " at offset " + std::to_string(v.offset) + ": " + v.problem;
      continue;
    }
    ++readable;
    if (!v.systemRoot.empty()) {
      // Copied after OpenVolume has filled in the system root, which DescribeVolumes prints.
      withRoot.push_back(v);
      opened.push_back(std::move(fileSystem));
    } else if (!onlyReadable) {
      // The first readable volume without a system root is kept in case it proves to be the only
      // readable one; later ones are closed here.
      onlyReadable = std::move(fileSystem);
    }
  }
  // One system root decides the matter even when other volumes can be read, such as a recovery or
  // data partition.
  if (withRoot.size() == 1) return std::move(opened.front());
  if (withRoot.size() > 1) {
    *problem = image + ": several volumes hold a Windows system root: " + DescribeVolumes(withRoot) +
               "; choose one with --volume N";
    return nullptr;
  }
  // A disk with one readable volume and no Windows on it, such as a data disk, is opened without
  // asking.
  if (readable == 1 && onlyReadable) return onlyReadable;
  if (readable == 0) {
    *problem = probe.layout.volumes.size() == 1 ? problems : image + ": no volume can be read: " + problems;
    return nullptr;
  }
  *problem = image + ": no volume holds a Windows system root (Windows or WINNT with System32\\config), and " +
             std::to_string(readable) + " can be read; choose one with --volume N";
  return nullptr;
}

std::unique_ptr<FileSystem> OpenImageFileSystem(const std::string& path, std::optional<int> volume,
                                                std::string* problem) {
  std::string ignored;
  if (!problem) problem = &ignored;
  std::shared_ptr<const ImageContainer> container = OpenImageContainer(path, problem);
  if (!container) return nullptr;
  return OpenImageFileSystem(std::move(container), volume, problem);
}

// Accepts a regular file or a block device, so a disk itself can be given as well. stat follows
// symbolic links; a folder or a path that does not exist gives false.
bool IsImageFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

std::vector<std::string> ImageFileSystemWarnings(const FileSystem& fileSystem) { return fileSystem.Warnings(); }

namespace {
std::mutex g_volumeMutex;
// Empty means that no volume was chosen. OpenImageFileSystem does not look at it, so the caller
// has to pass the choice on.
std::optional<int> g_volume;
}  // namespace

void SetImageVolume(std::optional<int> volume) {
  std::lock_guard lock(g_volumeMutex);
  g_volume = volume;
}

std::optional<int> ImageVolumeChoice() {
  std::lock_guard lock(g_volumeMutex);
  return g_volume;
}

}  // namespace evtkit::win32::image
