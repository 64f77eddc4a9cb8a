/*
 * Tests the reader of PE images and their message-table resources on fixture modules, and the
 * module loader on damaged copies. Intact files are checked against known values, against a
 * partial read of the same file and against the Python library pefile. For the damaged copies,
 * small helpers walk the PE headers and the resource tree to find the field to overwrite. The copy
 * then goes to disk and through LoadDataModuleFile and FindModuleMessage, so loader and lookup are
 * tested together. Each damage states whether loading itself must fail or only the later lookup.
 */
#include "formats/pe/pe_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <sstream>

#include "common/temp_folder.h"
#include "fixtures/modules/pe_fixtures.h"
#include "win32/kernel32/last_error.h"
#include "formats/pe/message_table.h"
#include "win32/kernel32/modules.h"

using evtkit::win32::PeFormatError;
using evtkit::win32::PeImage;
using evtkit::win32::RT_MESSAGETABLE;
using pe_test::Fixture;

namespace {

TEST(PeImage, ReadsPe32PlusAndPe32MessageModules) {
  const PeImage wide = PeImage::FromFile(Fixture("sample_messages.dll"));
  EXPECT_TRUE(wide.IsPe32Plus());
  EXPECT_EQ(wide.MachineType(), 0x8664);
  // The comparison covers the order too: the German table comes before the English one.
  EXPECT_EQ(wide.ResourceLanguages(RT_MESSAGETABLE, 1), (std::vector<LANGID>{0x0407, 0x0409}));

  const PeImage narrow = PeImage::FromFile(Fixture("pe32_messages.dll"));
  EXPECT_FALSE(narrow.IsPe32Plus());
  EXPECT_EQ(narrow.MachineType(), 0x014C);
  const auto table = narrow.FindResource(RT_MESSAGETABLE, 1, 0x0409);
  ASSERT_TRUE(table);
  const auto entry = evtkit::win32::FindMessageTableEntry(table->data, 7000);
  ASSERT_EQ(entry.outcome, evtkit::win32::MessageLookup::kFound);
  EXPECT_FALSE(entry.entry.unicode);
  // The text comes back as stored, with its line break and the unfilled %1, but without the
  // terminating NUL.
  EXPECT_EQ(std::string(entry.entry.text.begin(), entry.entry.text.end()), "The legacy driver %1 failed to load.\r\n");
}

TEST(PeImage, AbsentResourcesAreNotErrors) {
  const PeImage image = PeImage::FromFile(Fixture("sample_messages.dll"));
  // A missing language, name or type gives an empty result, whereas a damaged directory throws
  // PeFormatError. The language must match exactly: the German and English tables do not stand in
  // for the French one.
  EXPECT_FALSE(image.FindResource(RT_MESSAGETABLE, 1, 0x040C));  // no French table
  EXPECT_FALSE(image.FindResource(RT_MESSAGETABLE, 2, 0x0409));
  EXPECT_FALSE(image.FindResource(6, 1, 0x0409));  // no string table
  EXPECT_FALSE(image.HasResourceType(6));
}

// A large file is read in part (headers and resource section); what it serves is the same.
TEST(PeImage, PartialReadingServesTheSameResources) {
  for (const char* name : {"sample_messages.dll", "pe32_messages.dll", "neutral_messages.dll"}) {
    SCOPED_TRACE(name);
    const PeImage whole = PeImage::FromFile(Fixture(name));
    const PeImage partial = PeImage::FromFile(Fixture(name), 0, 1024);  // the headers fit in 1 KiB
    EXPECT_FALSE(whole.IsPartial());
    EXPECT_TRUE(partial.IsPartial());
    EXPECT_EQ(partial.IsPe32Plus(), whole.IsPe32Plus());
    const auto languages = whole.ResourceLanguages(RT_MESSAGETABLE, 1);
    // Without this check an empty list would skip the loop below and the test would pass without
    // comparing a resource.
    ASSERT_FALSE(languages.empty());
    EXPECT_EQ(partial.ResourceLanguages(RT_MESSAGETABLE, 1), languages);
    for (LANGID language : languages) {
      const auto a = whole.FindResource(RT_MESSAGETABLE, 1, language);
      const auto b = partial.FindResource(RT_MESSAGETABLE, 1, language);
      ASSERT_TRUE(a && b);
      // Offsets must count from the start of the file even when only parts of it are in memory.
      EXPECT_EQ(a->fileOffset, b->fileOffset);
      EXPECT_TRUE(std::equal(a->data.begin(), a->data.end(), b->data.begin(), b->data.end()));
    }
  }
}

// The reader and pefile agree on where every message table of the fixtures lies.
TEST(PeImage, AgreesWithPefile) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* name : {"sample_messages.dll", "ansi_messages.dll", "pe32_messages.dll"}) {
    const auto file = Fixture(name);
    // Error output is merged into the pipe so that the message about a missing pefile module can
    // be found below.
    const std::string command = std::string("/usr/bin/python3 ") + EVTKIT_PE_TEST_SOURCE_DIR +
                                "/list_message_tables.py '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
    const int status = ::pclose(pipe);
    // This has to come before the status check: a failed import also ends Python with a non-zero
    // status, and the test would fail where it should be skipped.
    if (output.find("No module named 'pefile'") != std::string::npos) GTEST_SKIP() << "python3-pefile is not installed";
    ASSERT_EQ(status, 0) << output;

    const PeImage image = PeImage::FromFile(file);
    std::istringstream lines(output);
    std::string magic;
    unsigned language = 0, offset = 0, size = 0;
    int seen = 0;
    // Reading stops at the first line that does not fit the four fields; the count after the loop
    // catches tables lost that way.
    while (lines >> magic >> language >> offset >> size) {
      SCOPED_TRACE(std::string(name) + " language " + std::to_string(language));
      EXPECT_EQ(magic, image.IsPe32Plus() ? "0x20b" : "0x10b");
      const auto resource = image.FindResource(RT_MESSAGETABLE, 1, static_cast<LANGID>(language));
      ASSERT_TRUE(resource);
      EXPECT_EQ(resource->fileOffset, offset);
      EXPECT_EQ(resource->data.size(), size);
      ++seen;
    }
    EXPECT_EQ(seen, static_cast<int>(image.ResourceLanguages(RT_MESSAGETABLE, 1).size())) << output;
    // Guards against both sides agreeing on zero tables.
    EXPECT_GT(seen, 0);
  }
}

// Damaged copies of a real module: each fails to load, or loads and yields no message; none
// reads outside the file.
struct Damage {
  const char* what;
  // Changes the bytes in place. The image is the undamaged module, so offsets can still be looked
  // up through the reader.
  std::function<void(std::vector<std::uint8_t>&, const PeImage&)> apply;
  // True when the headers are broken so that loading must fail; false when the module loads and
  // only the message lookup fails.
  bool loadFails;
};

// Uses at() so that a wrong offset in a test throws and does not read outside the vector. The top
// byte is cast first because shifting it as an int could reach the sign bit.
std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes.at(at) | (bytes.at(at + 1) << 8) | (bytes.at(at + 2) << 16) | (static_cast<std::uint32_t>(bytes.at(at + 3)) << 24);
}
void Write16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = value & 0xFF;
  bytes.at(at + 1) = value >> 8;
}
void Write32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = (value >> (8 * i)) & 0xFF;
}
std::size_t PeOffset(const std::vector<std::uint8_t>& bytes) { return Read32(bytes, 0x3C); }
// 24 skips the signature (4) and the file header (20), 112 the PE32+ optional header up to its
// data directories, and 16 the export and import entries of 8 bytes each. In a PE32 file the
// directories start at 96, so this fits only PE32+ modules such as sample_messages.dll.
std::size_t ResourceDataDirectory(const std::vector<std::uint8_t>& bytes) { return PeOffset(bytes) + 24 + 112 + 16; }
std::size_t ResourceDirectory(const std::vector<std::uint8_t>& bytes, const PeImage& image) {
  return *image.FileOffsetOfRva(Read32(bytes, ResourceDataDirectory(bytes)), 16);
}
// The first entry of the directory at `directory` (a file offset) and the file offset of what it points at.
std::size_t FirstEntry(std::size_t directory) { return directory + 16; }
// An entry is an id and an offset of 4 bytes each. The high bit of the offset marks a subdirectory
// and is masked off; the rest counts from the start of the resource directory, not of the file.
std::size_t Target(const std::vector<std::uint8_t>& bytes, std::size_t resources, std::size_t entry) {
  return resources + (Read32(bytes, entry + 4) & 0x7FFFFFFF);
}
// The file offset of the first message table's data entry (type 11 is the only type).
std::size_t FirstDataEntry(const std::vector<std::uint8_t>& bytes, const PeImage& image) {
  // The tree has three levels, type, name and language, and the first entry is followed at each
  // one.
  const std::size_t resources = ResourceDirectory(bytes, image);
  const std::size_t names = Target(bytes, resources, FirstEntry(resources));
  const std::size_t languages = Target(bytes, resources, FirstEntry(names));
  return Target(bytes, resources, FirstEntry(languages));
}
// The table must exist, as the lookup result is dereferenced unchecked; use it with the intact
// image.
std::size_t EnglishTable(const PeImage& image) { return image.FindResource(RT_MESSAGETABLE, 1, 0x0409)->fileOffset; }

// Offsets from the PE header: 6 is the section count, 20 the optional header's size, 24 its magic.
// In a resource directory, 14 is the number of entries with ids. The value 0x80000000 is the
// subdirectory flag with offset 0, which leads back to the root. Rows marked true break what
// loading needs; the others break only resource data.
const Damage kDamages[] = {
    {"truncated to its first 100 bytes", [](auto& b, auto&) { b.resize(100); }, true},
    {"no MZ signature", [](auto& b, auto&) { b[0] = 'X'; }, true},
    {"PE header offset beyond the file", [](auto& b, auto&) { Write32(b, 0x3C, 0xFFFFFFF0u); }, true},
    {"no PE signature", [](auto& b, auto&) { b[PeOffset(b)] = 'X'; }, true},
    {"unknown optional header magic", [](auto& b, auto&) { Write16(b, PeOffset(b) + 24, 0x0999); }, true},
    {"optional header larger than the file", [](auto& b, auto&) { Write16(b, PeOffset(b) + 20, 0xFFFF); }, true},
    {"section headers beyond the file", [](auto& b, auto&) { Write16(b, PeOffset(b) + 6, 0xFFFF); }, true},
    {"resource directory outside every section", [](auto& b, auto&) { Write32(b, ResourceDataDirectory(b), 0x7FFFFFF0u); }, true},
    {"resource root with more entries than bytes",
     [](auto& b, auto& image) { Write16(b, ResourceDirectory(b, image) + 14, 0xFFFF); }, false},
    {"type entry pointing back at the root (loop)",
     [](auto& b, auto& image) { Write32(b, FirstEntry(ResourceDirectory(b, image)) + 4, 0x80000000u); }, false},
    {"type entry pointing outside the resource section",
     [](auto& b, auto& image) { Write32(b, FirstEntry(ResourceDirectory(b, image)) + 4, 0xFFFFFFF0u); }, false},
    {"language entry that is a directory",
     [](auto& b, auto& image) {
       const std::size_t resources = ResourceDirectory(b, image);
       const std::size_t names = Target(b, resources, FirstEntry(resources));
       const std::size_t languages = Target(b, resources, FirstEntry(names));
       // Both languages point at the language directory itself.
       Write32(b, FirstEntry(languages) + 4, 0x80000000u | static_cast<std::uint32_t>(languages - resources));
       // Entries are 8 bytes long, so 4 and 12 are the offset fields of the first and second
       // language.
       Write32(b, FirstEntry(languages) + 12, 0x80000000u | static_cast<std::uint32_t>(languages - resources));
     },
     false},
    {"resource data outside the file", [](auto& b, auto& image) {
       // A data entry is 16 bytes, with the RVA at 0 and the size at 4. The second language's
       // entry follows directly, so both are damaged and neither language can supply the message.
       const std::size_t entry = FirstDataEntry(b, image);
       Write32(b, entry, 0xFFFFFF00u);
       Write32(b, entry + 16, 0xFFFFFF00u);
     }, false},
    {"resource data larger than the file", [](auto& b, auto& image) {
       const std::size_t entry = FirstDataEntry(b, image);
       Write32(b, entry + 4, 0x7FFFFFFFu);
       Write32(b, entry + 20, 0x7FFFFFFFu);
     }, false},
    {"message table with more blocks than bytes", [](auto& b, auto& image) { Write32(b, EnglishTable(image), 0xFFFFFFFFu); }, false},
    {"message block pointing outside the table", [](auto& b, auto& image) { Write32(b, EnglishTable(image) + 12, 0x00FFFFFFu); }, false},
    {"message entry of length zero", [](auto& b, auto& image) {
       // The first block record starts at 4, after the count, and its entry offset lies 8 bytes
       // further, at 12. That offset counts from the start of the table and leads to the first
       // entry's length field. A length of zero would keep a walk over the entries on the same
       // spot.
       const std::size_t table = EnglishTable(image);
       Write16(b, table + Read32(b, table + 12), 0);
     }, false},
    {"message entry longer than the table", [](auto& b, auto& image) {
       const std::size_t table = EnglishTable(image);
       Write16(b, table + Read32(b, table + 12), 0xFFFF);
     }, false},
};

// GoogleTest finds this overload through the type's namespace and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.what; }

class DamagedModule : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedModule, FailsToLoadOrYieldsNoMessage) {
  const auto original = pe_test::ReadBytes(Fixture("sample_messages.dll"));
  // Stays undamaged while the copy is changed, so a damage can ask it for offsets that the broken
  // bytes might no longer yield.
  const PeImage intact(original, "intact");
  auto bytes = original;
  GetParam().apply(bytes, intact);

  // Declared before the module is loaded, so the folder outlives the loaded module and is removed
  // at the end of the test.
  const evtkit::test::TempFolder folder;
  const auto file = folder / "damaged.dll";
  {
    // The inner scope closes the stream, which flushes the file before it is loaded.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  HMODULE module = evtkit::win32::LoadDataModuleFile(file);
  if (GetParam().loadFails) {
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_NE(evtkit::win32::LastModuleLoadError().find(file.string()), std::string::npos) << evtkit::win32::LastModuleLoadError();
  } else {
    // Loading succeeds although the resources are broken, because that damage has to surface at
    // the lookup.
    ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
    std::string text;
    const DWORD result = evtkit::win32::FindModuleMessage(module, 1, 0x0409, {}, text);
    // The exact error code is left open, since the damages fail at different stages; what counts
    // is that no message is reported as found.
    EXPECT_NE(result, ERROR_SUCCESS) << text;
    FreeLibrary(module);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedModule, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "no MZ
                           // signature" becomes no_MZ_signature. Labels must stay distinct after
                           // this replacement, or the names would clash.
                           for (const char* c = info.param.what; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(PeImage, LoopInTheResourceDirectoryIsNamed) {
  auto bytes = pe_test::ReadBytes(Fixture("sample_messages.dll"));
  const PeImage intact(bytes, "intact");
  Write32(bytes, FirstEntry(ResourceDirectory(bytes, intact)) + 4, 0x80000000u);
  // Construction must succeed here, outside the try block; the loop is to be noticed only when
  // FindResource walks the tree.
  const PeImage damaged(bytes, "looping.dll");
  try {
    damaged.FindResource(RT_MESSAGETABLE, 1, 0x0409);
    FAIL() << "the loop went unnoticed";
  } catch (const PeFormatError& error) {
    // The error has to name the image as it was given to the constructor, along with an offset, so
    // that a damaged file can be traced.
    EXPECT_NE(std::string(error.what()).find("looping.dll: offset 0x"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("loop"), std::string::npos) << error.what();
  }
}

}  // namespace
