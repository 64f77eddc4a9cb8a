#include "writers/evt_file_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "formats/evt/evt_format.h"

namespace evtkit::win32 {

using namespace evt;
using support::StoreLe32;

namespace {

void AppendUtf16z(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) {
    out.push_back(std::uint8_t(unit));
    out.push_back(std::uint8_t(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

void PadTo4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

std::uint32_t Checked32(std::size_t value, const char* what) {
  if (value > 0xFFFFFFFFu) throw std::invalid_argument(std::string(what) + " does not fit in 32 bits");
  return std::uint32_t(value);
}

}  // namespace

std::vector<std::uint8_t> EncodeEvtRecord(const DecodedLogRecord& record) {
  if (record.strings.size() > 0xFFFF) throw std::invalid_argument("a record holds at most 65535 strings");
  std::vector<std::uint8_t> out(kRecordFixedSize, 0);
  AppendUtf16z(out, record.sourceName);
  AppendUtf16z(out, record.computerName);
  PadTo4(out);
  const std::uint32_t sidOffset = Checked32(out.size(), "the record");
  out.insert(out.end(), record.sid.begin(), record.sid.end());
  const std::uint32_t stringOffset = Checked32(out.size(), "the record");
  for (const auto& text : record.strings) AppendUtf16z(out, text);
  const std::uint32_t dataOffset = Checked32(out.size(), "the record");
  out.insert(out.end(), record.data.begin(), record.data.end());
  PadTo4(out);
  const std::uint32_t length = Checked32(out.size() + 4, "the record");
  out.resize(length);
  std::uint8_t* fixed = out.data();
  Checked32(record.sid.size(), "the SID");
  Checked32(record.data.size(), "the data");
  WriteFixedPart(fixed, record, {length, stringOffset, sidOffset, dataOffset});
  return out;
}

EvtImage BuildEvtFile(const std::vector<DecodedLogRecord>& records, const EvtFileLayout& layout) {
  std::vector<std::vector<std::uint8_t>> encoded;
  encoded.reserve(records.size());
  std::uint64_t total = 0;
  for (const auto& record : records) {
    encoded.push_back(EncodeEvtRecord(record));
    total += encoded.back().size();
  }
  const std::uint64_t needed = kHeaderSize + total + kEofRecordSize;
  const std::uint64_t fileSize = layout.fileSize ? layout.fileSize : needed;
  if (fileSize < needed) throw std::invalid_argument("the records need a file of " + std::to_string(needed) + " bytes");
  if (fileSize > 0xFFFFFFFFu) throw std::invalid_argument("the records do not fit in an event log file");
  if (layout.startOffset < kHeaderSize || layout.startOffset >= fileSize || layout.startOffset % 4 != 0)
    throw std::invalid_argument("the start offset must be a multiple of 4 inside the file, after the header");

  EvtImage image;
  image.bytes.assign(fileSize, 0);
  const auto size = std::uint32_t(fileSize);
  std::uint32_t pos = layout.startOffset;
  bool crossedEnd = false;
  std::uint64_t written = 0;  // bytes of the ring used, filler included
  // Positions wrap lazily: a record ending at the end of the file leaves the ring unwrapped.
  auto wrap = [&] {
    if (pos == size) {
      pos = kHeaderSize;
      crossedEnd = true;
    }
  };
  auto put = [&](const std::uint8_t* bytes, std::uint32_t count) {
    written += count;
    for (std::uint32_t i = 0; i < count; ++i) {
      wrap();
      image.bytes[pos++] = bytes[i];
    }
  };
  for (const auto& record : encoded) {
    if (!layout.splitAtEnd && pos + record.size() > size) {
      while (pos + 4 <= size) {
        StoreLe32(image.bytes.data() + pos, kTailFiller);
        pos += 4;
        written += 4;
      }
      pos = kHeaderSize;
      crossedEnd = true;
    }
    wrap();
    image.recordOffsets.push_back(pos);
    put(record.data(), std::uint32_t(record.size()));
  }
  wrap();
  image.eofOffset = pos;

  const DWORD oldest = records.empty() ? 0 : records.front().recordNumber;
  const DWORD current = records.empty() ? 1 : records.back().recordNumber + 1;
  std::uint8_t eof[kEofRecordSize];
  StoreLe32(eof + EofField::RecordSizeBeginning, kEofRecordSize);
  for (int i = 0; i < 4; ++i) StoreLe32(eof + EofField::Markers + 4 * i, kEofMarkers[i]);
  StoreLe32(eof + EofField::BeginRecord, layout.startOffset);
  StoreLe32(eof + EofField::EndRecord, image.eofOffset);
  StoreLe32(eof + EofField::CurrentRecordNumber, current);
  StoreLe32(eof + EofField::OldestRecordNumber, oldest);
  StoreLe32(eof + EofField::RecordSizeEnd, kEofRecordSize);
  put(eof, kEofRecordSize);
  if (written > size - kHeaderSize)
    throw std::invalid_argument("the records and the filler do not fit in a file of " + std::to_string(size) + " bytes");

  // The header as the service leaves it: current when the log was closed, stale while open.
  std::uint32_t headerEnd = image.eofOffset;
  DWORD headerCurrent = current;
  std::uint32_t flags = 0;
  if (layout.dirty) {
    flags |= kFlagDirty;
    const std::size_t known = records.size() - std::min<std::size_t>(layout.staleRecords, records.size());
    headerEnd = known < records.size() ? image.recordOffsets[known] : image.eofOffset;
    headerCurrent = known == 0 ? oldest : records[known - 1].recordNumber + 1;
  }
  if (crossedEnd || layout.startOffset != kHeaderSize) flags |= kFlagWrapped;
  std::uint8_t* header = image.bytes.data();
  StoreLe32(header + HeaderField::HeaderSize, kHeaderSize);
  StoreLe32(header + HeaderField::Signature, kSignature);
  StoreLe32(header + HeaderField::MajorVersion, kMajorVersion);
  StoreLe32(header + HeaderField::MinorVersion, kMinorVersion);
  StoreLe32(header + HeaderField::StartOffset, layout.startOffset);
  StoreLe32(header + HeaderField::EndOffset, headerEnd);
  StoreLe32(header + HeaderField::CurrentRecordNumber, headerCurrent);
  StoreLe32(header + HeaderField::OldestRecordNumber, oldest);
  StoreLe32(header + HeaderField::MaxSize, size);
  StoreLe32(header + HeaderField::Flags, flags);
  StoreLe32(header + HeaderField::Retention, 0);
  StoreLe32(header + HeaderField::EndHeaderSize, kHeaderSize);
  return image;
}

EvtImage BuildEvtRing(const std::vector<DecodedLogRecord>& records, const EvtRingLayout& layout) {
  const std::uint32_t size = layout.fileSize;
  if (size < kHeaderSize + kEofRecordSize || size % 4 != 0)
    throw std::invalid_argument("the ring's file size must be a multiple of 4 that holds the header and the end-of-file record");
  const std::uint32_t span = size - kHeaderSize;
  EvtImage image;
  image.bytes.assign(size, 0);
  // Which record wrote each byte last (-1: none, -2: the end-of-file record).
  std::vector<std::int64_t> owner(size, -1);
  auto advance = [&](std::uint32_t pos, std::uint32_t count) {
    const std::uint64_t next = std::uint64_t(pos) + count;
    return next < size ? std::uint32_t(next) : std::uint32_t((next - size) % span + kHeaderSize);
  };
  bool crossedEnd = false;
  auto put = [&](std::uint32_t pos, const std::uint8_t* bytes, std::uint32_t count, std::int64_t who) {
    for (std::uint32_t i = 0; i < count; ++i) {
      image.bytes[pos] = bytes[i];
      owner[pos] = who;
      const std::uint32_t next = advance(pos, 1);
      if (next < pos) crossedEnd = true;
      pos = next;
    }
  };
  struct State {
    std::uint32_t start, end;
    DWORD current, oldest;
  };
  std::vector<State> states;  // the ring after each write; [0] before any
  std::uint32_t start = kHeaderSize, pos = kHeaderSize;
  std::vector<std::size_t> live;  // indexes into image.written, oldest first
  std::size_t oldestLive = 0;
  states.push_back({start, pos, records.empty() ? 1 : records.front().recordNumber,
                    records.empty() ? 0 : records.front().recordNumber});
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto encoded = EncodeEvtRecord(records[i]);
    const auto length = std::uint32_t(encoded.size());
    if (std::uint64_t(length) + kEofRecordSize > span)
      throw std::invalid_argument("record " + std::to_string(records[i].recordNumber) + " does not fit in the ring");
    auto room = [&] {
      if (oldestLive == live.size()) return span;
      return start >= pos ? start - pos : (size - pos) + (start - kHeaderSize);
    };
    const std::uint32_t needed = length + kEofRecordSize;
    const std::uint64_t target = room() < needed ? std::uint64_t(needed) + layout.dropAhead : needed;
    while (oldestLive < live.size() && room() < target) {
      start = advance(start, image.written[live[oldestLive]].length);
      ++oldestLive;
    }
    if (oldestLive == live.size()) start = pos;
    image.written.push_back(EvtWrittenRecord{i, pos, length, false, false});
    live.push_back(image.written.size() - 1);
    put(pos, encoded.data(), length, std::int64_t(i));
    pos = advance(pos, length);
    states.push_back({start, pos, records[i].recordNumber + 1, records[image.written[live[oldestLive]].index].recordNumber});
  }
  const State& now = states.back();
  std::uint8_t eof[kEofRecordSize];
  StoreLe32(eof + EofField::RecordSizeBeginning, kEofRecordSize);
  for (int i = 0; i < 4; ++i) StoreLe32(eof + EofField::Markers + 4 * i, kEofMarkers[i]);
  StoreLe32(eof + EofField::BeginRecord, now.start);
  StoreLe32(eof + EofField::EndRecord, now.end);
  StoreLe32(eof + EofField::CurrentRecordNumber, now.current);
  StoreLe32(eof + EofField::OldestRecordNumber, now.oldest);
  StoreLe32(eof + EofField::RecordSizeEnd, kEofRecordSize);
  put(pos, eof, kEofRecordSize, -2);
  image.eofOffset = pos;
  for (std::size_t k = oldestLive; k < live.size(); ++k) {
    image.written[live[k]].live = true;
    image.recordOffsets.push_back(image.written[live[k]].offset);
  }
  for (auto& written : image.written) {
    written.intact = true;
    for (std::uint32_t i = 0, at = written.offset; i < written.length; ++i, at = advance(at, 1))
      written.intact &= owner[at] == std::int64_t(written.index);
  }

  const State& header = layout.dirty ? states[states.size() - 1 - std::min<std::size_t>(layout.staleRecords, records.size())] : now;
  std::uint32_t flags = layout.dirty ? kFlagDirty : 0;
  if (crossedEnd) flags |= kFlagWrapped;
  std::uint8_t* head = image.bytes.data();
  StoreLe32(head + HeaderField::HeaderSize, kHeaderSize);
  StoreLe32(head + HeaderField::Signature, kSignature);
  StoreLe32(head + HeaderField::MajorVersion, kMajorVersion);
  StoreLe32(head + HeaderField::MinorVersion, kMinorVersion);
  StoreLe32(head + HeaderField::StartOffset, header.start);
  StoreLe32(head + HeaderField::EndOffset, header.end);
  StoreLe32(head + HeaderField::CurrentRecordNumber, header.current);
  StoreLe32(head + HeaderField::OldestRecordNumber, header.oldest);
  StoreLe32(head + HeaderField::MaxSize, size);
  StoreLe32(head + HeaderField::Flags, flags);
  StoreLe32(head + HeaderField::Retention, 0);
  StoreLe32(head + HeaderField::EndHeaderSize, kHeaderSize);
  return image;
}

void WriteEvtFile(const std::filesystem::path& path, const EvtImage& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()), std::streamsize(image.bytes.size()));
  out.close();
  if (!out) throw std::runtime_error(path.string() + ": cannot write the event log file");
}

}  // namespace evtkit::win32
