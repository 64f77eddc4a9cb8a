// Writes the seed corpora of the fuzz targets to corpus/<target>/: small artefacts made the
// way the test fixtures are made (our .evt writer, the message DLLs and hives that the test
// build generates, archives stored through CArchive). Run by fuzz/update-corpus; the seeds
// are committed, so a fuzz run needs no test build.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classlib/carchive.h"
#include "win32/advapi32/eventlog.h"
#include "writers/evt_file_writer.h"
#include "writers/evtx_writer.h"
#include "formats/pe/pe_image.h"
#include "sources/evt_src.h"
#include "sources/serialize_elements.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Write(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

evtkit::win32::DecodedLogRecord Record(DWORD number, unsigned strings, unsigned dataBytes) {
  evtkit::win32::DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1100000000u + number;
  record.timeWritten = 1100000001u + number;
  record.eventId = 0xC0000000u | (7000 + number);
  record.eventType = 1;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"PLANT-HMI-01";
  record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  for (unsigned i = 0; i < strings; ++i) record.strings.push_back(u"insertion " + std::u16string(1, char16_t(u'A' + i)));
  for (unsigned i = 0; i < dataBytes; ++i) record.data.push_back(std::uint8_t(i * 7));
  return record;
}

void EvtSeeds(const fs::path& folder) {
  using evtkit::win32::BuildEvtFile;
  using evtkit::win32::BuildEvtRing;
  using evtkit::win32::EvtFileLayout;
  std::vector<evtkit::win32::DecodedLogRecord> records = {Record(1, 0, 0), Record(2, 2, 5), Record(3, 3, 0)};
  Write(folder / "clean.evt", BuildEvtFile(records).bytes);
  EvtFileLayout wrapped;
  wrapped.fileSize = 0x30 + 700;
  wrapped.startOffset = 0x30 + 480;
  Write(folder / "wrapped.evt", BuildEvtFile(records, wrapped).bytes);
  EvtFileLayout filler = wrapped;
  filler.splitAtEnd = false;
  Write(folder / "tail_filler.evt", BuildEvtFile(records, filler).bytes);
  EvtFileLayout dirty;
  dirty.dirty = true;
  Write(folder / "dirty.evt", BuildEvtFile(records, dirty).bytes);
  Write(folder / "empty_log.evt", BuildEvtFile({}).bytes);
  // Rings whose free space holds records they dropped, closed cleanly and still open.
  std::vector<evtkit::win32::DecodedLogRecord> many;
  for (DWORD number = 1; number <= 27; ++number) many.push_back(Record(number, number % 4, (number * 5) % 13));
  evtkit::win32::EvtRingLayout ring;
  ring.fileSize = 0x30 + 1400;
  ring.dropAhead = 700;
  Write(folder / "ring.evt", BuildEvtRing(many, ring).bytes);
  ring.dirty = true;
  ring.staleRecords = 3;
  Write(folder / "ring_dirty.evt", BuildEvtRing(many, ring).bytes);
}

void EvtxSeeds(const fs::path& folder) {
  namespace evtx = evtkit::win32::evtx;
  auto event = [](std::uint16_t id, std::uint64_t recordId) {
    evtx::EventDescription e;
    e.providerName = u"Service Control Manager";
    e.eventSourceName = u"Service Control Manager";
    e.eventId = id;
    e.qualifiers = 0x4000;
    e.timeCreated = 0x01D9000000000000ull + recordId;
    e.eventRecordId = recordId;
    e.channel = u"System";
    e.computer = u"PLANT-HMI-01";
    e.userSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    e.values = {evtx::StringValue(u"Telephony"), evtx::StringValue(u"running"), evtx::IntegerValue(0x08, 42)};
    e.dataNames = {u"param1", u"param2", u"param3"};
    e.binary = {1, 2, 3};
    return e;
  };
  for (bool templates : {true, false}) {
    evtx::WriterOptions options;
    options.useTemplates = templates;
    evtx::Writer writer(options);
    writer.Add(event(7036, 1));
    writer.Add(event(7040, 2));
    Write(folder / (templates ? "templates.evtx" : "no_templates.evtx"), writer.Bytes());
  }
}

// Images for carving: records, logs and chunks among other bytes at odd offsets, one cut.
void CarveSeeds(const fs::path& folder) {
  namespace evtx = evtkit::win32::evtx;
  std::uint32_t state = 12345;
  auto noise = [&](Bytes& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::uint8_t((state = state * 1103515245u + 12345u) >> 24));
  };
  std::vector<evtkit::win32::DecodedLogRecord> records = {Record(1, 0, 0), Record(2, 2, 5), Record(3, 3, 0)};
  evtx::EventDescription event;
  event.providerName = u"Service Control Manager";
  event.eventId = 7036;
  event.computer = u"PLANT-HMI-01";
  event.channel = u"System";
  event.values = {evtx::StringValue(u"Telephony"), evtx::StringValue(u"running")};
  evtx::Writer writer;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    event.eventRecordId = id;
    event.timeCreated = 0x01D9000000000000ull + id;
    writer.Add(event);
  }
  const Bytes log = writer.Bytes();
  const std::size_t chunk = 4096, firstRecord = chunk + 512;
  const std::size_t firstSize = std::size_t(log[firstRecord + 4]) | std::size_t(log[firstRecord + 5]) << 8;
  {
    // A .evt log, a lone .evtx record with its template inline, a lone .evt record.
    Bytes image;
    noise(image, 37);
    const Bytes evt = evtkit::win32::BuildEvtFile(records).bytes;
    image.insert(image.end(), evt.begin(), evt.end());
    noise(image, 13);
    image.insert(image.end(), log.begin() + std::ptrdiff_t(firstRecord), log.begin() + std::ptrdiff_t(firstRecord + firstSize));
    noise(image, 7);
    const Bytes lone = evtkit::win32::EncodeEvtRecord(Record(9, 1, 3));
    image.insert(image.end(), lone.begin(), lone.end());
    Write(folder / "records.bin", image);
  }
  {
    // The used part of a chunk, its header destroyed, then its first records again, cut.
    Bytes image;
    noise(image, 3);
    const std::size_t used = std::size_t(log[chunk + 48]) | std::size_t(log[chunk + 49]) << 8;
    const std::size_t at = image.size();
    image.insert(image.end(), log.begin() + std::ptrdiff_t(chunk), log.begin() + std::ptrdiff_t(chunk + used));
    for (std::size_t i = 0; i < 8; ++i) image[at + i] = 0;
    noise(image, 5);
    image.insert(image.end(), log.begin() + std::ptrdiff_t(firstRecord), log.begin() + std::ptrdiff_t(firstRecord + firstSize + 40));
    Write(folder / "chunk.bin", image);
  }
}

// Record copies as ReadEventLogA delivers them, newest first, from a log of the sample machine.
std::vector<Bytes> RecordCopies(const fs::path& log, std::size_t most) {
  std::vector<Bytes> copies;
  HANDLE handle = evtkit::win32::OpenEventLogFile(log);
  if (!handle) return copies;
  std::vector<std::uint8_t> buffer(0x10000);
  DWORD read = 0, needed = 0;
  if (ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(), DWORD(buffer.size()),
                    &read, &needed)) {
    for (DWORD at = 0; at + 4 <= read && copies.size() < most;) {
      const std::uint32_t length = std::uint32_t(buffer[at]) | std::uint32_t(buffer[at + 1]) << 8 |
                                   std::uint32_t(buffer[at + 2]) << 16 | std::uint32_t(buffer[at + 3]) << 24;
      if (length == 0 || at + length > read) break;
      copies.emplace_back(buffer.begin() + at, buffer.begin() + at + length);
      at += length;
    }
  }
  CloseEventLog(handle);
  return copies;
}

void RecordSeeds(const std::vector<Bytes>& copies, const fs::path& folder) {
  for (std::size_t i = 0; i < copies.size(); ++i) Write(folder / ("system_" + std::to_string(i)), copies[i]);
}

// A source holding a few records of the sample machine's System log, one with a translation
// text, stored as an object, as a body and in an array, each behind the reader's mode byte.
void SourceArchiveSeeds(const std::vector<Bytes>& copies, const fs::path& folder) {
  CEvtSrc source("", "System");
  for (std::size_t i = 0; i < copies.size() && i < 3; ++i) {
    auto* record = new CEvtStruct(reinterpret_cast<const EVENTLOGRECORD*>(copies[i].data()),
                                  static_cast<std::uint32_t>(copies[i].size()));
    if (i == 0) record->SetTranslation("The Event log service was started.\r\n");
    source.AddNewEvent(record);
  }
  auto store = [](BYTE mode, auto&& steps) {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      steps(ar);
      ar.Close();
    }
    Bytes bytes{mode};
    const auto data = file.GetData();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  };
  Write(folder / "object", store(0, [&](CArchive& ar) { ar << &source; }));
  Write(folder / "body", store(1, [&](CArchive& ar) { source.Serialize(ar); }));
  std::vector<CEvtSrc> pair(2);
  pair[1] = source;
  Write(folder / "array", store(2 + 3, [&](CArchive& ar) { SerializeElements(ar, pair.data(), 2); }));
  CEvtSrc empty;
  Write(folder / "empty_body", store(1, [&](CArchive& ar) { empty.Serialize(ar); }));
}

void PeSeeds(const fs::path& fixtures, const fs::path& corpus) {
  // The provider module's compiled manifest alone.
  {
    const evtkit::win32::PeImage provider(ReadFile(fixtures / "fixture_provider.dll"), "fixture_provider.dll");
    const auto manifests = provider.ResourcesOfNamedType(u"WEVT_TEMPLATE");
    if (!manifests.empty())
      Write(corpus / "wevt_manifest" / "fixture_provider.crim", Bytes(manifests.front().data.begin(), manifests.front().data.end()));
  }
  for (const char* name : {"sample_messages.dll", "ansi_messages.dll", "pe32_messages.dll", "neutral_messages.dll",
                           "fixture_provider.dll"}) {
    const Bytes bytes = ReadFile(fixtures / name);
    Write(corpus / "pe_image" / name, bytes);
    Write(corpus / "message_module" / name, bytes);
    // The message table alone, behind the identifier that the reader looks up first.
    const evtkit::win32::PeImage image(bytes, name);
    for (LANGID language : image.ResourceLanguages(evtkit::win32::RT_MESSAGETABLE, 1)) {
      const auto table = image.FindResource(evtkit::win32::RT_MESSAGETABLE, 1, language);
      if (!table || table->data.size() < 16) continue;
      Bytes seed(table->data.begin() + 4, table->data.begin() + 8);  // the first block's low id
      seed.insert(seed.end(), table->data.begin(), table->data.end());
      Write(corpus / "message_table" / (std::string(name) + "." + std::to_string(language)), seed);
    }
  }
}


void FormatSeeds(const fs::path& folder) {
  // Flag byte, message text, NUL-separated insertion strings.
  auto seed = [](std::uint8_t flags, const std::string& text, const std::vector<std::string>& strings) {
    Bytes bytes{flags};
    bytes.insert(bytes.end(), text.begin(), text.end());
    for (const std::string& s : strings) {
      bytes.push_back(0);
      bytes.insert(bytes.end(), s.begin(), s.end());
    }
    return bytes;
  };
  Write(folder / "inserts", seed(1, "The %1 service entered the %2 state.%r%n", {"Telephony", "running"}));
  Write(folder / "specs", seed(1, "%1!*.*s! %2!-10s!|%3!05d! %4!x! %99 %0 tail", {"8", "3", "abcdef", "-42", "ff"}));
  Write(folder / "escapes", seed(0x81, "%% %. %! %t %  %n %%12 %9!s", {}));
  Write(folder / "wrap", seed(20, "A long line of words that the formatter wraps at the width in the flags.\r\nNext", {}));
  Write(folder / "join", seed(0x41, "one\r\ntwo\nthree\rfour", {}));
}

void ArchiveSeeds(const fs::path& folder) {
  // Steps of the archive reader: 0 any object, 1 an item, 2 a string, 3 a count, 4 a class tag,
  // 5 a versioned body with its class, 6 a list of objects, 7 an array of words.
  auto store = [](auto&& steps) {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      steps(ar);
      ar.Close();
    }
    return file.GetData();
  };
  auto itemRecord = [](CArchive& ar, WORD schema, const char* name) {
    ar << WORD{0xFFFF} << schema << WORD(std::strlen(name));
    ar.Write(name, UINT(std::strlen(name)));
  };
  Write(folder / "item_twice", store([&](CArchive& ar) {
          ar << BYTE{1};
          itemRecord(ar, 1, "CFuzzItem");
          ar << DWORD{7} << CString("seven");
          ar << BYTE{0} << WORD{0x8001} << DWORD{8} << CString("eight");  // class reference
          ar << BYTE{0} << WORD{2};                                       // object reference
        }));
  Write(folder / "strings_counts", store([&](CArchive& ar) {
          ar << BYTE{2} << CString("short") << BYTE{2} << CString(std::string(300, 'x').c_str());
          ar << BYTE{3} << WORD{5} << BYTE{3} << WORD{0xFFFF} << DWORD{70000};
          ar << BYTE{2} << BYTE{0xFF} << WORD{0xFFFE} << BYTE{2} << WORD{'h'} << WORD{0xE9};  // UTF-16 text
        }));
  Write(folder / "owner_list", store([&](CArchive& ar) {
          ar << BYTE{0};
          itemRecord(ar, 0, "CFuzzOwner");
          ar << CString("owner") << WORD{2};
          itemRecord(ar, 1, "CFuzzItem");
          ar << DWORD{1} << CString("one");
          ar << WORD{0x8003} << DWORD{2} << CString("two");
        }));
  Write(folder / "versioned", store([&](CArchive& ar) {
          ar << BYTE{5};
          itemRecord(ar, 1, "CFuzzVersioned");
          ar << WORD{9} << BYTE{4} << WORD{0x8001} << BYTE{7} << WORD{3} << WORD{1} << WORD{2} << WORD{3};
          ar << BYTE{6} << WORD{1} << WORD{0};
        }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR TEST_BUILD_DIR\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  const fs::path build = argv[2];
  EvtSeeds(corpus / "evt_file");
  EvtSeeds(corpus / "event_log_service");
  EvtxSeeds(corpus / "evtx_file");
  const auto copies = RecordCopies(build / "samples/machine/WINDOWS/system32/config/SysEvent.Evt", 8);
  RecordSeeds(copies, corpus / "event_record");
  SourceArchiveSeeds(copies, corpus / "source_archive");
  EvtxSeeds(corpus / "event_log_service");
  PeSeeds(build / "tests/fixtures/modules/fixtures", corpus);
  FormatSeeds(corpus / "format_message");
  ArchiveSeeds(corpus / "archive");
  CarveSeeds(corpus / "carve");
  return 0;
}
