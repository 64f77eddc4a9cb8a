#pragma once
// Our EVTX writer: records of event documents written as Windows writes them, in 64 KiB chunks
// with their name and template tables, each record's document a template instance whose typed
// values fill the template's substitutions, and the CRC-32 checksums of file and chunk headers.
// It makes the edge-case fixtures of the tests and the newer logs of the sample machine.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/evtx/evtx_xml.h"

namespace evtkit::win32::evtx {

// Typed values for documents given to the writer.
EVTKIT_INTERNAL Value NullValue();
EVTKIT_INTERNAL Value StringValue(std::u16string_view text);
EVTKIT_INTERNAL Value AnsiStringValue(std::string_view text);
// An integer of one of the integer types (kInt8Type ... kUInt64Type, kHexInt32Type,
// kHexInt64Type, kSizeTType, kBoolType), stored in the type's width.
EVTKIT_INTERNAL Value IntegerValue(std::uint8_t type, std::uint64_t value);
EVTKIT_INTERNAL Value Real32Value(float value);
EVTKIT_INTERNAL Value Real64Value(double value);
EVTKIT_INTERNAL Value BinaryValue(std::vector<std::uint8_t> bytes);
EVTKIT_INTERNAL Value GuidValue(const std::array<std::uint8_t, 16>& guid);
EVTKIT_INTERNAL Value FileTimeValue(std::uint64_t fileTime);
// year, month, day of week, day, hour, minute, second, milliseconds
EVTKIT_INTERNAL Value SystemTimeValue(const std::array<std::uint16_t, 8>& fields);
EVTKIT_INTERNAL Value SidValue(std::vector<std::uint8_t> sid);
EVTKIT_INTERNAL Value StringArrayValue(const std::vector<std::u16string>& items);
// An array of a fixed-size type: the items' bytes one after another.
EVTKIT_INTERNAL Value ArrayValue(std::uint8_t baseType, const std::vector<Value>& items);

// A typical event, as Windows' event-log service records it.
struct EventDescription {
  std::u16string providerName;
  std::optional<std::array<std::uint8_t, 16>> providerGuid;
  std::u16string eventSourceName;  // empty: no EventSourceName attribute
  std::uint16_t eventId = 0;
  std::optional<std::uint16_t> qualifiers;
  std::uint8_t version = 0;
  std::uint8_t level = 4;
  std::uint16_t task = 0;
  std::uint8_t opcode = 0;
  std::uint64_t keywords = 0x0080000000000000ull;  // classic event log
  std::uint64_t timeCreated = 0;                   // FILETIME
  std::uint64_t eventRecordId = 0;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
  std::u16string channel;
  std::u16string computer;
  std::vector<std::uint8_t> userSid;  // binary; empty: no UserID attribute
  // EventData's Data elements (with a Name attribute each where dataNames gives one), or,
  // when userDataElement is set, the children of UserData/<userDataElement> (named by
  // dataNames, else "Data").
  std::vector<Value> values;
  std::vector<std::u16string> dataNames;
  std::u16string userDataElement;
  std::vector<std::uint8_t> binary;  // EventData's Binary element when not empty
};

// The Event element of a description.
EVTKIT_INTERNAL Element BuildEventElement(const EventDescription& event);

struct WriterOptions {
  bool useTemplates = true;         // false: documents written without templates, values as text
  bool leaveChecksumsZero = false;  // as some writers do
};

class EVTKIT_INTERNAL Writer {
 public:
  explicit Writer(WriterOptions options = {});

  // Appends a record; a record that does not fit the current chunk starts a new one. Throws
  // std::length_error for a document larger than a chunk can hold.
  void Add(const Element& event, std::uint64_t recordId, std::uint64_t writtenTime);
  void Add(const EventDescription& event);

  // The file: its header and every chunk.
  std::vector<std::uint8_t> Bytes() const;
  // Writes the file; false with the reason in *error when it cannot be written.
  bool WriteFile(const std::filesystem::path& path, std::string* error = nullptr) const;

  // Where the chunk of a record starts in the file, and the record within it (for tests that
  // damage particular structures).
  struct RecordPlace {
    std::size_t chunkIndex;
    std::uint32_t offset;
  };
  const std::vector<RecordPlace>& Places() const { return places_; }

 private:
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t position = 512;
    std::map<std::u16string, std::uint32_t> names;
    std::map<std::u16string, std::uint32_t> templates;  // template shape -> definition offset
    std::array<std::uint32_t, 64> stringBuckets{};       // heads of the name hash chains
    std::array<std::uint32_t, 32> templateBuckets{};     // heads of the template chains
    std::uint64_t firstRecordId = 0;
    std::uint64_t lastRecordId = 0;
    std::uint32_t lastRecordOffset = 0;
    std::size_t recordCount = 0;
  };
  class Encoder;

  bool TryAdd(Chunk& chunk, const Element& event, std::uint64_t recordId, std::uint64_t writtenTime);
  std::vector<std::uint8_t> FinishedChunk(const Chunk& chunk) const;

  WriterOptions options_;
  std::vector<Chunk> chunks_;
  std::vector<RecordPlace> places_;
};

}  // namespace evtkit::win32::evtx
