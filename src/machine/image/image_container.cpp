/*
 * Opens a disk image and gives its contents as one flat range of bytes, whatever the container.
 * OpenImageContainer reads the first and last bytes of the file, DetectImageFormat picks a format
 * from them, and the opener for that format checks the image and builds the reader. Raw and split
 * images are read with pread, the others through a libyal library behind one template. An opener
 * owns its handles or descriptors until the reader is built, so each failure path releases them
 * itself; afterwards the reader's destructor does.
 */
#include "machine/image/image_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace evtkit::win32::image {

namespace {

// No disk is larger than this (a petabyte); a container that says more is damaged.
constexpr std::uint64_t kMaxMediaSize = std::uint64_t(1) << 50;
// The most segments of a split raw image or an EWF set that are opened.
constexpr int kMaxSegments = 1000;

// Shorter input is simply no match, so callers may pass whatever they managed to read.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
  return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// The text of a libyal error (the innermost reason last), freed.
template <typename Error, typename Sprint, typename Free>
std::string TakeError(Error*& error, Sprint sprint, Free free) {
  // Takes the pointer by reference: freeing sets the caller's pointer to null, so the same
  // variable can serve the next library call. The call may also have failed without making an
  // error object.
  if (!error) return "unknown error";
  char text[1024] = {};
  sprint(error, text, sizeof text);
  free(&error);
  std::string reason(text);
  // libyal joins the reasons of the call chain by new lines; the last is the cause.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // The trailing line ends are gone by now, so "a\nb\n" becomes "a;b" and the message stays on one
  // line.
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ';';
  return reason;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A raw image: one file or numbered segments, read with pread.
class RawImage final : public ImageContainer {
 public:
  struct Segment {
    int descriptor = -1;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::string path;
  };
  // Takes over the descriptors. The segments must be in order, with starts that join without gaps
  // and the first at 0, as OpenRaw builds them; ReadAt relies on this.
  RawImage(std::string path, std::vector<Segment> segments) : segments_(std::move(segments)) {
    path_ = std::move(path);
    for (const auto& segment : segments_) size_ += segment.size;
  }
  ~RawImage() override {
    for (auto& segment : segments_)
      if (segment.descriptor >= 0) ::close(segment.descriptor);
  }
  std::uint64_t Size() const override { return size_; }
  ImageFormat Format() const override { return segments_.size() > 1 ? ImageFormat::SplitRaw : ImageFormat::Raw; }
  std::size_t FileCount() const override { return segments_.size(); }
  // Clips the request to the end of the disk, finds the segment that holds the offset and goes on
  // from segment to segment. With segments of 100 and 50 bytes, 30 bytes at offset 90 are read as
  // 10 from the first at 90 and 20 from the second at 0. At or past the end it returns 0; on
  // failure it returns -1, and the buffer may be partly filled.
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const override {
    if (offset >= size_) return 0;
    size = std::size_t(std::min<std::uint64_t>(size, size_ - offset));
    auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                               [](std::uint64_t at, const Segment& segment) { return at < segment.start; });
    // upper_bound gives the first segment that starts after the offset, so the one before holds
    // it. There is one before, since the first starts at 0.
    --it;
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < size && it != segments_.end()) {
      const std::uint64_t inSegment = offset + done - it->start;
      const std::size_t want = std::size_t(std::min<std::uint64_t>(size - done, it->size - inSegment));
      // pread carries its own offset and leaves the file position alone, so threads can read at
      // once without a lock.
      ssize_t got = ::pread(it->descriptor, out + done, want, off_t(inSegment));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        if (problem) *problem = it->path + ": read at offset " + std::to_string(inSegment) + ": " + std::strerror(errno);
        return -1;
      }
      if (got == 0) {
        // The segment shrank since it was opened: what is missing reads as an error, not as data.
        if (problem) *problem = it->path + ": ends before offset " + std::to_string(inSegment) + " (truncated)";
        return -1;
      }
      done += std::size_t(got);
      // After a short read the loop stays in the same segment and asks for the rest.
      if (std::uint64_t(got) == want) ++it;
    }
    return std::int64_t(done);
  }

 private:
  std::vector<Segment> segments_;
  std::uint64_t size_ = 0;
};

// An image held in memory, with the same clipping at the end as the other readers.
class MemoryImage final : public ImageContainer {
 public:
  // The bytes are copied, so the caller's buffer need not outlive the image.
  MemoryImage(std::string name, std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
    path_ = std::move(name);
  }
  std::uint64_t Size() const override { return bytes_.size(); }
  ImageFormat Format() const override { return ImageFormat::Raw; }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string*) const override {
    if (offset >= bytes_.size()) return 0;
    size = std::size_t(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, size);
    return std::int64_t(size);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A container read through one of the libyal libraries. Their handles keep a current offset
// and caches of their own: calls on one handle are serialized.
template <typename Traits>
class LibyalImage final : public ImageContainer {
 public:
  using Handle = typename Traits::Handle;
  // Takes over an opened handle, which the destructor closes and frees. The size is the one the
  // opener has already checked.
  LibyalImage(std::string path, Handle* handle, std::uint64_t size, ImageFormat format, std::size_t files)
      : handle_(handle), size_(size), format_(format), files_(files) {
    path_ = std::move(path);
  }
  ~LibyalImage() override { Traits::Close(handle_); }
  std::uint64_t Size() const override { return size_; }
  ImageFormat Format() const override { return format_; }
  std::size_t FileCount() const override { return files_; }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const override {
    if (offset >= size_) return 0;
    size = std::size_t(std::min<std::uint64_t>(size, size_ - offset));
    // Held over the whole loop, so a read made of several library calls is not mixed with another
    // thread's.
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < size) {
      // A fresh null pointer for each call, as the libraries expect; Reason frees what a failed
      // call puts there.
      typename Traits::Error* error = nullptr;
      ssize_t got = Traits::Read(handle_, static_cast<std::uint8_t*>(buffer) + done, size - done,
                                 off64_t(offset + done), &error);
      if (got < 0) {
        std::string reason = Traits::Reason(error);
        if (problem)
          *problem = FileName(path_) + ": " + ImageFormatName(format_) + " read at disk offset " +
                     std::to_string(offset + done) + " failed: " + reason;
        return -1;
      }
      // The library has no more to give although the disk size promised it: the caller gets the
      // shorter count, not an error.
      if (got == 0) break;
      done += std::size_t(got);
    }
    return std::int64_t(done);
  }

 private:
  Handle* handle_;
  std::uint64_t size_;
  ImageFormat format_;
  std::size_t files_;
  mutable std::mutex mutex_;
};

// The traits give the four libraries one shape for LibyalImage: a positioned read, the text of an
// error, and the release of a handle. Close is for handles that were opened; an opener whose open
// call failed only frees its handle.
struct EwfTraits {
  using Handle = libewf_handle_t;
  using Error = libewf_error_t;
  static ssize_t Read(Handle* h, void* b, size_t s, off64_t o, Error** e) { return libewf_handle_read_random(h, b, s, o, e); }
  static std::string Reason(Error*& e) { return TakeError(e, libewf_error_sprint, libewf_error_free); }
  static void Close(Handle* h) {
    // Closing comes before freeing. The null error pointers drop any failure, which nobody could
    // act on at this point. Freeing clears only the local copy of the pointer, so the caller must
    // not use its own again.
    libewf_handle_close(h, nullptr);
    libewf_handle_free(&h, nullptr);
  }
};
struct VhdiTraits {
  using Handle = libvhdi_file_t;
  using Error = libvhdi_error_t;
  static ssize_t Read(Handle* h, void* b, size_t s, off64_t o, Error** e) {
    return libvhdi_file_read_buffer_at_offset(h, b, s, o, e);
  }
  static std::string Reason(Error*& e) { return TakeError(e, libvhdi_error_sprint, libvhdi_error_free); }
  static void Close(Handle* h) {
    libvhdi_file_close(h, nullptr);
    libvhdi_file_free(&h, nullptr);
  }
};
struct VmdkTraits {
  using Handle = libvmdk_handle_t;
  using Error = libvmdk_error_t;
  static ssize_t Read(Handle* h, void* b, size_t s, off64_t o, Error** e) {
    return libvmdk_handle_read_buffer_at_offset(h, b, s, o, e);
  }
  static std::string Reason(Error*& e) { return TakeError(e, libvmdk_error_sprint, libvmdk_error_free); }
  static void Close(Handle* h) {
    libvmdk_handle_close(h, nullptr);
    libvmdk_handle_free(&h, nullptr);
  }
};
struct QcowTraits {
  using Handle = libqcow_file_t;
  using Error = libqcow_error_t;
  static ssize_t Read(Handle* h, void* b, size_t s, off64_t o, Error** e) {
    return libqcow_file_read_buffer_at_offset(h, b, s, o, e);
  }
  static std::string Reason(Error*& e) { return TakeError(e, libqcow_error_sprint, libqcow_error_free); }
  static void Close(Handle* h) {
    libqcow_file_close(h, nullptr);
    libqcow_file_free(&h, nullptr);
  }
};

bool CheckMediaSize(const std::string& path, const char* format, std::uint64_t size, std::string* problem) {
  // The upper bound itself is allowed: 2^50 bytes pass and one more is refused. `problem` must not
  // be null here or in the openers; OpenImageContainer sees to that.
  if (size == 0 || size > kMaxMediaSize) {
    *problem = path + ": the " + format + " image gives a disk size of " + std::to_string(size) +
               " bytes, which no disk has (damaged image)";
    return false;
  }
  return true;
}

// Finds all segments of the set from the one path, opens them as a single handle and checks the
// disk size.
std::unique_ptr<ImageContainer> OpenEwf(const std::string& path, std::string* problem) {
  libewf_error_t* error = nullptr;
  char** names = nullptr;
  int count = 0;
  // The library works out the names of the other segments from the naming scheme of this one and
  // allocates the list, which must go back through libewf_glob_free on every path.
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1) {
    *problem = path + ": cannot find the segments of the EWF set: " + EwfTraits::Reason(error);
    return nullptr;
  }
  if (count <= 0 || count > kMaxSegments) {
    *problem = path + ": the EWF set has " + std::to_string(count) + " segments (at most " +
               std::to_string(kMaxSegments) + " are read)";
    libewf_glob_free(names, count, nullptr);
    return nullptr;
  }
  libewf_handle_t* handle = nullptr;
  if (libewf_handle_initialize(&handle, &error) != 1) {
    *problem = path + ": " + EwfTraits::Reason(error);
    libewf_glob_free(names, count, nullptr);
    return nullptr;
  }
  const int opened = libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &error);
  // The names are needed only for the open call, so they are freed before its result is looked at
  // and the later exits need not care.
  libewf_glob_free(names, count, nullptr);
  if (opened != 1) {
    *problem = path + ": not a readable EWF image (a segment missing or damaged?): " + EwfTraits::Reason(error);
    libewf_handle_free(&handle, nullptr);
    return nullptr;
  }
  size64_t size = 0;
  if (libewf_handle_get_media_size(handle, &size, &error) != 1) {
    *problem = path + ": the EWF image gives no disk size: " + EwfTraits::Reason(error);
    EwfTraits::Close(handle);
    return nullptr;
  }
  if (!CheckMediaSize(path, "EWF", size, problem)) {
    EwfTraits::Close(handle);
    return nullptr;
  }
  return std::make_unique<LibyalImage<EwfTraits>>(path, handle, size, ImageFormat::Ewf, std::size_t(count));
}

// Serves both VHD and VHDX, since the library reads either; `format` is used for the messages and
// for what the reader reports.
std::unique_ptr<ImageContainer> OpenVhd(const std::string& path, ImageFormat format, std::string* problem) {
  libvhdi_error_t* error = nullptr;
  libvhdi_file_t* file = nullptr;
  const char* name = ImageFormatName(format);
  if (libvhdi_file_initialize(&file, &error) != 1) {
    *problem = path + ": " + VhdiTraits::Reason(error);
    return nullptr;
  }
  if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1) {
    *problem = path + ": not a readable " + std::string(name) + " image: " + VhdiTraits::Reason(error);
    libvhdi_file_free(&file, nullptr);
    return nullptr;
  }
  uint32_t diskType = 0;
  // A differencing disk is refused because its unchanged blocks live in the parent, so it is no
  // whole disk by itself. If the type cannot be told, the open goes on.
  if (libvhdi_file_get_disk_type(file, &diskType, &error) == 1 && diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
    *problem = path + ": a differencing " + std::string(name) +
               " image, which holds only the changes to its parent disk; open the merged disk instead";
    VhdiTraits::Close(file);
    return nullptr;
  }
  // A failed type query leaves an error object behind. It is freed here so that the next call
  // starts with a null pointer.
  if (error) libvhdi_error_free(&error);
  size64_t size = 0;
  if (libvhdi_file_get_media_size(file, &size, &error) != 1) {
    *problem = path + ": the " + std::string(name) + " image gives no disk size: " + VhdiTraits::Reason(error);
    VhdiTraits::Close(file);
    return nullptr;
  }
  if (!CheckMediaSize(path, name, size, problem)) {
    VhdiTraits::Close(file);
    return nullptr;
  }
  return std::make_unique<LibyalImage<VhdiTraits>>(path, file, size, format, 1);
}

// Opens in two steps: first the file named, then the extent files that hold the disk's data.
std::unique_ptr<ImageContainer> OpenVmdk(const std::string& path, std::string* problem) {
  libvmdk_error_t* error = nullptr;
  libvmdk_handle_t* handle = nullptr;
  if (libvmdk_handle_initialize(&handle, &error) != 1) {
    *problem = path + ": " + VmdkTraits::Reason(error);
    return nullptr;
  }
  if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1) {
    *problem = path + ": not a readable VMDK image: " + VmdkTraits::Reason(error);
    libvmdk_handle_free(&handle, nullptr);
    return nullptr;
  }
  // Without this step the handle knows the layout of the disk but has no data files to read from.
  if (libvmdk_handle_open_extent_data_files(handle, &error) != 1) {
    *problem = path + ": the VMDK image's extent files cannot be opened: " + VmdkTraits::Reason(error);
    VmdkTraits::Close(handle);
    return nullptr;
  }
  size64_t size = 0;
  if (libvmdk_handle_get_media_size(handle, &size, &error) != 1) {
    *problem = path + ": the VMDK image gives no disk size: " + VmdkTraits::Reason(error);
    VmdkTraits::Close(handle);
    return nullptr;
  }
  if (!CheckMediaSize(path, "VMDK", size, problem)) {
    VmdkTraits::Close(handle);
    return nullptr;
  }
  return std::make_unique<LibyalImage<VmdkTraits>>(path, handle, size, ImageFormat::Vmdk, 1);
}

// Besides opening the image, turns away the two kinds that cannot be read as a whole disk:
// encrypted ones and those over a backing file.
std::unique_ptr<ImageContainer> OpenQcow(const std::string& path, std::string* problem) {
  libqcow_error_t* error = nullptr;
  libqcow_file_t* file = nullptr;
  if (libqcow_file_initialize(&file, &error) != 1) {
    *problem = path + ": " + QcowTraits::Reason(error);
    return nullptr;
  }
  if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
    *problem = path + ": not a readable QCOW image: " + QcowTraits::Reason(error);
    libqcow_file_free(&file, nullptr);
    return nullptr;
  }
  if (libqcow_file_is_locked(file, &error) == 1) {
    *problem = path + ": an encrypted QCOW image (not read)";
    QcowTraits::Close(file);
    return nullptr;
  }
  // Clears what a failed lock query may have left, before `error` is used again.
  if (error) libqcow_error_free(&error);
  size_t backing = 0;
  // The size counts the terminating NUL, so 1 is an empty name and only more than 1 means a
  // backing file. An image without one may also answer with something other than 1, which is no
  // failure here.
  if (libqcow_file_get_utf8_backing_filename_size(file, &backing, &error) == 1 && backing > 1) {
    *problem = path + ": a QCOW image over a backing file, which holds only the changes to it; "
                      "open the merged disk instead";
    QcowTraits::Close(file);
    return nullptr;
  }
  if (error) libqcow_error_free(&error);
  size64_t size = 0;
  if (libqcow_file_get_media_size(file, &size, &error) != 1) {
    *problem = path + ": the QCOW image gives no disk size: " + QcowTraits::Reason(error);
    QcowTraits::Close(file);
    return nullptr;
  }
  if (!CheckMediaSize(path, "QCOW", size, problem)) {
    QcowTraits::Close(file);
    return nullptr;
  }
  return std::make_unique<LibyalImage<QcowTraits>>(path, file, size, ImageFormat::Qcow, 1);
}

// The segments of a split raw image when `path` ends in a number of three or more digits
// (case.000, case.001, ...): every consecutive number from the first (0 or 1) that exists.
std::vector<std::string> SplitRawSegments(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A "/" behind the dot means the dot belongs to a folder, as in "/img.d/disk", and the file has
  // no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  const std::string digits = path.substr(dot + 1);
  // At least three digits, so that endings such as ".1" are not taken for segments. Six at most
  // keeps the numbers short.
  if (digits.size() < 3 || digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  const std::string stem = path.substr(0, dot + 1);
  auto nameOf = [&](int number) {
    std::string text = std::to_string(number);
    // Padded to the width of the given name: with three digits, 7 becomes "007". Numbers that
    // outgrow the width are written in full, so "999" is followed by "1000".
    if (text.size() < digits.size()) text.insert(0, digits.size() - text.size(), '0');
    return stem + text;
  };
  std::error_code error;
  // When number 0 does not exist, the count starts at 1 without a test; if that is missing too,
  // the loop ends at once and the list is empty.
  int first = std::filesystem::is_regular_file(nameOf(0), error) ? 0 : 1;
  std::vector<std::string> segments;
  // Looks for one segment more than is allowed, so that OpenRaw can tell a set of exactly 1000
  // from a longer one.
  for (int number = first; number < first + kMaxSegments + 1; ++number) {
    std::string name = nameOf(number);
    if (!std::filesystem::is_regular_file(name, error)) break;
    segments.push_back(std::move(name));
  }
  return segments;
}

// The fallback for whatever no signature claimed: a single file, a block device or a numbered set.
// All segments are opened at once and stay open as long as the image.
std::unique_ptr<ImageContainer> OpenRaw(const std::string& path, std::string* problem) {
  std::vector<std::string> names = SplitRawSegments(path);
  if (names.size() > std::size_t(kMaxSegments)) {
    *problem = path + ": the split image has more than " + std::to_string(kMaxSegments) + " segments";
    return nullptr;
  }
  // The set counts only if it has two or more segments and the given file is among them. With
  // case.001 to case.003 and case.005 present, case.002 opens the first three, while case.005 lies
  // behind the gap and is opened alone.
  if (names.size() < 2 || std::find(names.begin(), names.end(), path) == names.end()) names = {path};
  std::vector<RawImage::Segment> segments;
  std::uint64_t start = 0;
  // Closes the segments taken so far. The file at hand is not in the list yet, so each failure
  // below closes that one separately.
  auto closeAll = [&] {
    for (auto& segment : segments) ::close(segment.descriptor);
  };
  for (const auto& name : names) {
    int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0) {
      *problem = name + ": cannot open: " + std::strerror(errno);
      if (descriptor >= 0) ::close(descriptor);
      closeAll();
      return nullptr;
    }
    std::uint64_t size = std::uint64_t(info.st_size);
    if (S_ISBLK(info.st_mode)) {
      // fstat gives no size for a block device, so its end is sought. The moved file position does
      // no harm, as the reads use pread.
      off_t end = ::lseek(descriptor, 0, SEEK_END);
      size = end > 0 ? std::uint64_t(end) : 0;
    } else if (!S_ISREG(info.st_mode)) {
      *problem = name + ": not a regular file or block device";
      ::close(descriptor);
      closeAll();
      return nullptr;
    }
    // An empty file within a set would also break RawImage::ReadAt, which takes a read of zero
    // bytes for a truncated segment.
    if (size == 0) {
      *problem = name + ": empty file (no disk image)";
      ::close(descriptor);
      closeAll();
      return nullptr;
    }
    // Each start is the sum of the sizes before it: files of 100 and 50 bytes start at 0 and 100.
    segments.push_back({descriptor, start, size, name});
    start += size;
  }
  return std::make_unique<RawImage>(path, std::move(segments));
}

}  // namespace

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Raw: return "raw";
    case ImageFormat::SplitRaw: return "split raw";
    case ImageFormat::Ewf: return "EWF";
    case ImageFormat::Vhd: return "VHD";
    case ImageFormat::Vhdx: return "VHDX";
    case ImageFormat::Vmdk: return "VMDK";
    case ImageFormat::Qcow: return "QCOW";
  }
  // Reached only by a value outside the enumeration.
  return "raw";
}

// Signatures at the start are tried before the footer. `tail` must end where the file ends, since
// the footer is located by counting back from its end. Split raw is not told apart here: RawImage
// reports it once the number of segments is known.
ImageFormat DetectImageFormat(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL at the end of the signature as part of the comparison; a plain C
  // string would stop before it.
  if (StartsWith(head, "EVF\x09\x0d\x0a\xff\x00"sv)) return ImageFormat::Ewf;
  if (StartsWith(head, "vhdxfile"sv)) return ImageFormat::Vhdx;
  if (StartsWith(head, "conectix"sv)) return ImageFormat::Vhd;  // a dynamic disk's copy of its footer
  if (StartsWith(head, "KDMV"sv) || StartsWith(head, "COWD"sv) || StartsWith(head, "# Disk DescriptorFile"sv))
    return ImageFormat::Vmdk;
  if (StartsWith(head, "QFI\xfb"sv)) return ImageFormat::Qcow;
  // A fixed VHD is the raw disk followed by a 512-byte footer (older ones wrote 511 bytes).
  if (tail.size() >= 512 && StartsWith(tail.subspan(tail.size() - 512), "conectix"sv)) return ImageFormat::Vhd;
  // Here the signature stands one byte later than in a 512-byte footer: at index 1 of a 512-byte
  // tail.
  if (tail.size() >= 511 && StartsWith(tail.subspan(tail.size() - 511), "conectix"sv)) return ImageFormat::Vhd;
  return ImageFormat::Raw;
}

// Looks at the file through a descriptor of its own, closes it, and lets the chosen opener open
// the path again. Returns null with a reason in `problem` on failure.
std::unique_ptr<ImageContainer> OpenImageContainer(const std::string& path, std::string* problem) {
  std::string ignored;
  // The openers write to `problem` without testing it, so a caller's null is replaced by a local
  // string.
  if (!problem) problem = &ignored;
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    *problem = path + ": cannot open: " + std::strerror(errno);
    return nullptr;
  }
  std::uint8_t head[64] = {};
  std::uint8_t tail[512] = {};
  ssize_t headSize = ::pread(descriptor, head, sizeof head, 0);
  struct stat info {};
  ssize_t tailSize = 0;
  // Only a regular file has a size to count back from; for a block device the tail stays empty and
  // the start alone decides. From 1024 bytes on, head and tail cannot overlap.
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1024)
    tailSize = ::pread(descriptor, tail, sizeof tail, info.st_size - off_t(sizeof tail));
  ::close(descriptor);
  if (headSize < 0) {
    *problem = path + ": cannot read: " + std::strerror(errno);
    return nullptr;
  }
  using namespace std::string_view_literals;
  // Covers just the bytes that were read, not the zeros behind them. An empty file thus matches no
  // signature and reaches OpenRaw, which refuses it by name.
  std::span<const std::uint8_t> headBytes(head, std::size_t(headSize));
  // Tested before the detection, which does not know this signature and would let the file be read
  // as a raw disk full of meaningless bytes.
  if (StartsWith(headBytes, "EVF2\x0d\x0a\x81\x00"sv)) {
    *problem = path + ": an Ex01 (EWF version 2) image, which this build's libewf cannot read; "
                      "convert it to E01 or raw with the tools of the program that made it";
    return nullptr;
  }
  // Refused here for the same reason: DetectImageFormat would call these files raw.
  if (StartsWith(headBytes, "LVF\x09\x0d\x0a\xff\x00"sv) || StartsWith(headBytes, "LEF2\x0d\x0a\x81\x00"sv)) {
    *problem = path + ": a logical evidence file (L01/Lx01), which holds files, not a disk";
    return nullptr;
  }
  // A failed read of the tail gives -1, which is raised to 0 so that it does not turn into a huge
  // unsigned length.
  switch (DetectImageFormat(headBytes, std::span<const std::uint8_t>(tail, std::size_t(std::max<ssize_t>(tailSize, 0))))) {
    case ImageFormat::Ewf: return OpenEwf(path, problem);
    case ImageFormat::Vhd: return OpenVhd(path, ImageFormat::Vhd, problem);
    case ImageFormat::Vhdx: return OpenVhd(path, ImageFormat::Vhdx, problem);
    case ImageFormat::Vmdk: return OpenVmdk(path, problem);
    case ImageFormat::Qcow: return OpenQcow(path, problem);
    case ImageFormat::Raw:
    case ImageFormat::SplitRaw: break;
  }
  return OpenRaw(path, problem);
}

// Takes the bytes as a raw disk without looking for a container format in them; `name` only stands
// in for the path.
std::unique_ptr<ImageContainer> MemoryImageContainer(std::string name, std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemoryImage>(std::move(name), bytes);
}

}  // namespace evtkit::win32::image
