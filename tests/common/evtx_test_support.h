#pragma once
// Helpers of the EVTX tests: fixture files written by our writer into the test's folder, text
// conversions for assertions, and the independent readers (libevtx's evtxexport, python3-evtx)
// run as commands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_value_type.h"
#include "writers/evtx_writer.h"

namespace evtx_test {

namespace evtx = evtkit::win32::evtx;

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The running test's own folder, which goes when the test has ended.
inline std::filesystem::path FixtureDir() { return evtkit::test::CurrentTestFolder(); }

// The shared real logs; EVTKIT_SHARED_SAMPLES in the environment names another folder of them
// (a worktree that does not sit beside the shared folder).
inline std::filesystem::path SamplesDir() {
  if (const char* folder = std::getenv("EVTKIT_SHARED_SAMPLES"); folder && *folder) {
    return std::filesystem::path(folder) / "evtx";
  }
  return std::filesystem::path(EVTKIT_SHARED_SAMPLES_DIR) / "evtx";
}

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytesTo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fixture in the running test's folder.
inline std::filesystem::path WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto path = FixtureDir() / name;
  WriteBytesTo(path, bytes);
  return path;
}

inline void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline std::size_t ChunkStart(std::size_t chunkIndex) { return evtx::kFileHeaderBlockSize + chunkIndex * evtx::kChunkSize; }

// Recomputes a chunk's two checksums after a test changed its bytes.
inline void ResealChunk(std::vector<std::uint8_t>& file, std::size_t chunkIndex) {
  std::uint8_t* chunk = file.data() + ChunkStart(chunkIndex);
  std::uint32_t freeSpace = Get32(file, ChunkStart(chunkIndex) + evtx::kChunkFreeSpaceOffset);
  if (freeSpace > evtx::kChunkSize || freeSpace < evtx::kChunkHeaderSize) freeSpace = evtx::kChunkHeaderSize;
  Put32(file, ChunkStart(chunkIndex) + evtx::kChunkRecordsChecksum,
        evtx::Crc32(chunk + evtx::kChunkHeaderSize, freeSpace - evtx::kChunkHeaderSize));
  Put32(file, ChunkStart(chunkIndex) + evtx::kChunkHeaderChecksum, evtx::ChunkHeaderChecksum(chunk));
}

inline const std::vector<std::uint8_t>& LocalSystemSid() {
  static const std::vector<std::uint8_t> sid{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  return sid;
}

// A classic event of the System log: record number n, two strings, data on odd numbers.
inline evtx::EventDescription ServiceEvent(std::uint64_t recordId) {
  evtx::EventDescription event;
  event.providerName = u"Service Control Manager";
  event.providerGuid = std::array<std::uint8_t, 16>{0x5f, 0x8d, 0x5c, 0x55, 0x23, 0x4a, 0xd2, 0x11,
                                                    0x9e, 0x65, 0x00, 0xc0, 0x4f, 0xb9, 0x6d, 0x26};
  event.eventSourceName = u"Service Control Manager";
  event.eventId = 7036;
  event.qualifiers = 16384;
  event.level = 4;
  event.timeCreated = 133000000000000000ull + recordId * 10000000ull;  // 2022-06-18 and on
  event.eventRecordId = recordId;
  event.channel = u"System";
  event.computer = u"SAMPLE-PC";
  event.values = {evtx::StringValue(u"Print Spooler"), evtx::StringValue(recordId % 2 ? u"running" : u"stopped")};
  event.dataNames = {u"param1", u"param2"};
  if (recordId % 2) event.binary = {0x01, 0x02, static_cast<std::uint8_t>(recordId), 0xFF};
  return event;
}

inline std::filesystem::path WriteServiceLog(const std::string& name, std::uint64_t first, std::uint64_t count,
                                             evtx::WriterOptions options = {}) {
  evtx::Writer writer(options);
  for (std::uint64_t id = first; id < first + count; ++id) writer.Add(ServiceEvent(id));
  return WriteBytes(name, writer.Bytes());
}

// Output of a command, nullopt when it cannot be run or fails.
inline std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) return std::nullopt;
  return output;
}

inline bool HaveCommand(const std::string& command) { return RunCommand("command -v " + command).has_value(); }

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace evtx_test
