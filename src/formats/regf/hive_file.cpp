#include "formats/regf/hive_file.h"

#include <hivex.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "support/byte_reader.h"

namespace evtkit::win32 {
namespace {

constexpr std::uint64_t kBaseBlockSize = 4096;
constexpr std::uint64_t kBinAlignment = 4096;
constexpr std::uint64_t kBinHeaderSize = 32;
// Offsets in a hive are 32-bit and Windows caps a hive's data below 2 GiB.
constexpr std::uint64_t kMaxHiveSize = 0x80000000ull;
// Windows refuses keys nested deeper than this.
constexpr std::size_t kMaxKeyDepth = 512;

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Where(const std::string& name, std::uint64_t offset) {
  return "registry hive " + name + " at offset " + Hex(offset) + ": ";
}

}  // namespace

HiveCheck CheckHiveFile(const std::filesystem::path& file) { return CheckHiveFile(file, file.string()); }

HiveCheck CheckHiveFile(const std::filesystem::path& file, const std::string& name) {
  HiveCheck check;
  std::error_code error;
  std::uint64_t fileSize = std::filesystem::file_size(file, error);
  if (error) {
    check.error = "registry hive " + name + ": cannot read its size: " + error.message();
    return check;
  }
  if (fileSize < kBaseBlockSize + kBinAlignment) {
    check.error = "registry hive " + name + ": " + std::to_string(fileSize) +
                  " bytes is too short for a hive (a base block and one bin take 8192)";
    return check;
  }
  if (fileSize > kMaxHiveSize) {
    check.error = "registry hive " + name + ": " + std::to_string(fileSize) + " bytes is larger than a hive can be";
    return check;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    check.error = "registry hive " + name + ": cannot open it";
    return check;
  }
  std::vector<unsigned char> base(kBaseBlockSize);
  if (!in.read(reinterpret_cast<char*>(base.data()), static_cast<std::streamsize>(base.size()))) {
    check.error = Where(name, 0) + "cannot read the base block";
    return check;
  }
  if (std::memcmp(base.data(), "regf", 4) != 0) {
    check.error = Where(name, 0) + "no \"regf\" signature: not a registry hive";
    return check;
  }
  // The base block's fields, and a bin header's, lie at fixed offsets inside the bytes read.
  using support::LoadLe32;
  std::uint32_t checksum = 0;
  for (std::size_t i = 0; i < 0x1FC; i += 4) checksum ^= LoadLe32(&base[i]);
  if (checksum == 0) checksum = 1;
  if (checksum == 0xFFFFFFFFu) checksum = 0xFFFFFFFEu;
  if (checksum != LoadLe32(&base[0x1FC])) {
    check.error = Where(name, 0x1FC) + "base block checksum " + Hex(LoadLe32(&base[0x1FC])) + " does not match its contents (" +
                  Hex(checksum) + ")";
    return check;
  }
  std::uint32_t primarySequence = LoadLe32(&base[4]);
  std::uint32_t secondarySequence = LoadLe32(&base[8]);
  std::uint32_t major = LoadLe32(&base[0x14]);
  std::uint32_t minor = LoadLe32(&base[0x18]);
  std::uint32_t fileType = LoadLe32(&base[0x1C]);
  std::uint32_t rootOffset = LoadLe32(&base[0x24]);
  std::uint32_t dataSize = LoadLe32(&base[0x28]);
  if (major != 1 || minor > 6) {
    check.error = Where(name, 0x14) + "unsupported hive format version " + std::to_string(major) + "." + std::to_string(minor);
    return check;
  }
  if (fileType != 0) {
    check.error = Where(name, 0x1C) + "file type " + std::to_string(fileType) + " is a transaction log, not a primary hive";
    return check;
  }
  if (dataSize == 0 || dataSize % kBinAlignment != 0 || kBaseBlockSize + dataSize > fileSize) {
    check.error = Where(name, 0x28) + "hive bins data size " + Hex(dataSize) + " does not fit the file of " +
                  std::to_string(fileSize) + " bytes";
    return check;
  }
  if (rootOffset % 8 != 0 || rootOffset < kBinHeaderSize || rootOffset >= dataSize) {
    check.error = Where(name, 0x24) + "root key cell offset " + Hex(rootOffset) + " lies outside the hive bins";
    return check;
  }
  if (primarySequence != secondarySequence)
    check.warnings.push_back("registry hive " + name +
                             ": not cleanly written (sequence numbers differ); changes held only in its transaction "
                             "logs are missing");

  bool rootSeen = false;
  std::vector<unsigned char> bin;
  std::uint64_t position = 0;  // relative to the first bin
  while (position < dataSize) {
    std::uint64_t fileOffset = kBaseBlockSize + position;
    unsigned char header[kBinHeaderSize];
    in.seekg(static_cast<std::streamoff>(fileOffset));
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
      check.error = Where(name, fileOffset) + "cannot read the bin header";
      return check;
    }
    if (std::memcmp(header, "hbin", 4) != 0) {
      check.error = Where(name, fileOffset) + "no \"hbin\" signature where a bin should start";
      return check;
    }
    std::uint32_t binOffset = LoadLe32(header + 4);
    std::uint32_t binSize = LoadLe32(header + 8);
    if (binOffset != position) {
      check.error = Where(name, fileOffset + 4) + "bin claims offset " + Hex(binOffset) + " but lies at " + Hex(position);
      return check;
    }
    if (binSize < kBinAlignment || binSize % kBinAlignment != 0 || position + binSize > dataSize) {
      check.error = Where(name, fileOffset + 8) + "bin size " + Hex(binSize) + " is not a whole number of 4096-byte "
                    "pages inside the hive bins";
      return check;
    }
    bin.resize(binSize);
    in.seekg(static_cast<std::streamoff>(fileOffset));
    if (!in.read(reinterpret_cast<char*>(bin.data()), static_cast<std::streamsize>(binSize))) {
      check.error = Where(name, fileOffset) + "cannot read the bin";
      return check;
    }
    const support::ByteView cells(bin.data(), binSize);
    std::uint64_t cell = kBinHeaderSize;
    while (cell < binSize) {
      const auto cellHeader = cells.U32(cell);
      if (!cellHeader) {
        check.error = Where(name, fileOffset + cell) + "cell header runs past the end of its bin";
        return check;
      }
      std::int32_t rawSize = static_cast<std::int32_t>(*cellHeader);
      std::uint64_t cellSize = rawSize < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(rawSize))
                                           : static_cast<std::uint64_t>(rawSize);
      if (cellSize < 8 || cellSize % 8 != 0 || !cells.Contains(cell, cellSize)) {
        check.error = Where(name, fileOffset + cell) + "cell size " + std::to_string(rawSize) +
                      " is not a multiple of 8 that fits its bin";
        return check;
      }
      if (position + cell == rootOffset) {
        if (rawSize >= 0 || std::memcmp(&bin[cell + 4], "nk", 2) != 0) {
          check.error = Where(name, fileOffset + cell) + "the root key cell is not an allocated key (\"nk\") cell";
          return check;
        }
        rootSeen = true;
      }
      cell += cellSize;
    }
    position += binSize;
  }
  if (!rootSeen) {
    check.error = Where(name, kBaseBlockSize + rootOffset) + "the root key offset does not start a cell";
    return check;
  }
  check.ok = true;
  return check;
}

namespace {

struct HiveCloser {
  void operator()(hive_h* hive) const { hivex_close(hive); }
};

struct Pending {
  hive_node_h node;
  RegistrySink::Key key;
  std::size_t depth;
  std::string path;
};

std::string TakeString(char* text) {
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

}  // namespace

HiveLoad ReadHiveFile(const std::filesystem::path& file, RegistrySink& sink, RegistrySink::Key mount) {
  return ReadHiveFile(file, file.string(), sink, mount);
}

HiveLoad ReadHiveFile(const std::filesystem::path& file, const std::string& name, RegistrySink& sink,
                      RegistrySink::Key mount) {
  HiveLoad load;
  HiveCheck check = CheckHiveFile(file, name);
  load.warnings = check.warnings;
  if (!check.ok) {
    load.error = check.error;
    return load;
  }
  errno = 0;
  std::unique_ptr<hive_h, HiveCloser> hive(hivex_open(file.c_str(), 0));
  if (!hive) {
    load.error = "registry hive " + name + ": hivex cannot read it: " + std::strerror(errno ? errno : EINVAL);
    return load;
  }
  hive_node_h root = hivex_root(hive.get());
  if (root == 0) {
    load.error = "registry hive " + name + ": hivex finds no root key";
    return load;
  }
  // An artefact's subkey lists might point back at an ancestor; each key is read once.
  std::unordered_set<hive_node_h> visited;
  std::vector<Pending> pending;
  pending.push_back({root, mount, 0, std::string()});
  visited.insert(root);
  while (!pending.empty()) {
    Pending current = std::move(pending.back());
    pending.pop_back();
    ++load.keyCount;
    const std::string where = "registry hive " + name + ", key \"" + current.path + "\": ";
    if (std::int64_t stamp = hivex_node_timestamp(hive.get(), current.node); stamp > 0)
      sink.SetLastWriteTime(current.key, static_cast<std::uint64_t>(stamp));

    errno = 0;
    hive_value_h* values = hivex_node_values(hive.get(), current.node);
    if (!values) {
      load.warnings.push_back(where + "its values cannot be read: " + std::strerror(errno ? errno : EINVAL));
    } else {
      for (hive_value_h* v = values; *v; ++v) {
        errno = 0;
        char* rawName = hivex_value_key(hive.get(), *v);
        if (!rawName) {
          load.warnings.push_back(where + "a value name cannot be read: " + std::strerror(errno ? errno : EINVAL));
          continue;
        }
        std::string name = TakeString(rawName);
        // A value's type is any 32-bit number, not only one of hivex's named types: it is
        // received as a number, never read back as the enumeration.
        static_assert(sizeof(hive_type) == sizeof(std::uint32_t));
        std::uint32_t type = REG_NONE;
        std::size_t length = 0;
        errno = 0;
        char* data = hivex_value_value(hive.get(), *v, reinterpret_cast<hive_type*>(&type), &length);
        if (!data) {
          load.warnings.push_back(where + "the data of value \"" + name + "\" cannot be read: " +
                                  std::strerror(errno ? errno : EINVAL));
          continue;
        }
        std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + length);
        std::free(data);
        sink.SetValue(current.key, name, type, std::move(bytes));
      }
      std::free(values);
    }

    errno = 0;
    hive_node_h* children = hivex_node_children(hive.get(), current.node);
    if (!children) {
      load.warnings.push_back(where + "its subkeys cannot be read: " + std::strerror(errno ? errno : EINVAL));
      continue;
    }
    for (hive_node_h* child = children; *child; ++child) {
      if (!visited.insert(*child).second) {
        load.warnings.push_back(where + "a subkey list entry points at a key already read (" + Hex(*child) + "); skipped");
        continue;
      }
      errno = 0;
      char* rawName = hivex_node_name(hive.get(), *child);
      if (!rawName) {
        load.warnings.push_back(where + "the name of subkey " + Hex(*child) + " cannot be read; skipped");
        continue;
      }
      std::string name = TakeString(rawName);
      if (name.empty() || name.find('\\') != std::string::npos) {
        load.warnings.push_back(where + "subkey " + Hex(*child) + " has an invalid name \"" + name + "\"; skipped");
        continue;
      }
      if (current.depth + 1 > kMaxKeyDepth) {
        load.warnings.push_back(where + "keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels; skipped");
        continue;
      }
      RegistrySink::Key key = sink.AddSubkey(current.key, name);
      pending.push_back({*child, key, current.depth + 1, current.path.empty() ? name : current.path + "\\" + name});
    }
    std::free(children);
  }
  load.ok = true;
  return load;
}

}  // namespace evtkit::win32
