// Damaged message modules: a PE file built here field by field (headers, one resource section,
// the resource directory down to a message table), then damaged at one place. Every lookup
// ends in a clean outcome: the file refused (PeFormatError naming it), the directory refused,
// the table refused, or the message found with its text inside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "malformed_support.h"
#include "win32/kernel32/last_error.h"
#include "win32/kernel32/message_formatter.h"
#include "formats/pe/message_table.h"
#include "win32/kernel32/modules.h"
#include "formats/pe/pe_image.h"

namespace {

using malformed::Bytes;
using malformed::Put16;
using malformed::Put32;
using evtkit::win32::FindMessageTableEntry;
using evtkit::win32::MessageLookup;
using evtkit::win32::PeFormatError;
using evtkit::win32::PeImage;

// Where the parts of the built module lie.
constexpr std::size_t kPeHeader = 0x40;
constexpr std::size_t kCoff = kPeHeader + 4;
constexpr std::size_t kOptional = kCoff + 20;
constexpr std::size_t kOptionalSize = 240;
constexpr std::size_t kSectionTable = kOptional + kOptionalSize;
constexpr std::size_t kResourceFile = 0x200;
constexpr std::uint32_t kResourceRva = 0x1000;
// Inside the resource section.
constexpr std::size_t kRootDirectory = 0x00, kTypeDirectory = 0x18, kNameDirectory = 0x30, kDataEntry = 0x48,
                      kTable = 0x58;

struct MessageBlock {
  DWORD low, high;
  std::vector<std::string> texts;  // one per identifier from low to high
};

// A message table: the block count, the blocks, then each block's ANSI entries.
Bytes MessageTable(const std::vector<MessageBlock>& blocks) {
  Bytes table(4 + 12 * blocks.size(), 0);
  Put32(table, 0, std::uint32_t(blocks.size()));
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Put32(table, 4 + 12 * b, blocks[b].low);
    Put32(table, 8 + 12 * b, blocks[b].high);
    Put32(table, 12 + 12 * b, std::uint32_t(table.size()));
    for (const std::string& text : blocks[b].texts) {
      const std::size_t length = (4 + text.size() + 1 + 3) / 4 * 4;
      const std::size_t at = table.size();
      table.resize(at + length, 0);
      Put16(table, at, std::uint16_t(length));
      std::memcpy(&table[at + 4], text.data(), text.size());
    }
  }
  return table;
}

Bytes Module(const Bytes& table) {
  Bytes resources(kTable, 0);
  auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    Put16(resources, at + 14, 1);  // one entry with a numeric id
    Put32(resources, at + 16, id);
    Put32(resources, at + 20, target);
  };
  directory(kRootDirectory, 11, 0x80000000u | kTypeDirectory);  // RT_MESSAGETABLE
  directory(kTypeDirectory, 1, 0x80000000u | kNameDirectory);
  directory(kNameDirectory, 0x0409, kDataEntry);
  Put32(resources, kDataEntry, kResourceRva + kTable);
  Put32(resources, kDataEntry + 4, std::uint32_t(table.size()));
  resources.insert(resources.end(), table.begin(), table.end());

  Bytes file(kResourceFile, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put32(file, 0x3C, kPeHeader);
  std::memcpy(&file[kPeHeader], "PE\0\0", 4);
  Put16(file, kCoff, 0x8664);
  Put16(file, kCoff + 2, 1);
  Put16(file, kCoff + 16, kOptionalSize);
  Put16(file, kCoff + 18, 0x2022);  // a DLL
  Put16(file, kOptional, 0x20B);    // PE32+
  Put32(file, kOptional + 60, kResourceFile);
  Put32(file, kOptional + 108, 16);
  Put32(file, kOptional + 112 + 2 * 8, kResourceRva);
  Put32(file, kOptional + 112 + 2 * 8 + 4, std::uint32_t(resources.size()));
  std::memcpy(&file[kSectionTable], ".rsrc", 5);
  Put32(file, kSectionTable + 8, std::uint32_t(resources.size()));
  Put32(file, kSectionTable + 12, kResourceRva);
  Put32(file, kSectionTable + 16, std::uint32_t(resources.size()));
  Put32(file, kSectionTable + 20, kResourceFile);
  file.insert(file.end(), resources.begin(), resources.end());
  return file;
}

const std::vector<MessageBlock> kBlocks = {{1, 3, {"one", "two", "three"}}, {0x40000010, 0x40000010, {"high"}}};

enum class Outcome { kBadFile, kBadDirectory, kNoResource, kBadTable, kNotFound, kFound };

const char* Name(Outcome outcome) {
  static const char* const names[] = {"bad file", "bad directory", "no resource", "bad table", "not found", "found"};
  return names[int(outcome)];
}

struct Lookup {
  Outcome outcome = Outcome::kBadFile;
  std::string text;
};

Lookup LookUp(const Bytes& file, DWORD id) {
  Lookup result;
  try {
    const PeImage image(file, "damaged.dll");
    result.outcome = Outcome::kBadDirectory;
    const auto resource = image.FindResource(evtkit::win32::RT_MESSAGETABLE, 1, 0x0409);
    if (!resource) {
      result.outcome = Outcome::kNoResource;
      return result;
    }
    const auto found = FindMessageTableEntry(resource->data, id);
    result.outcome = found.outcome == MessageLookup::kDamaged    ? Outcome::kBadTable
                     : found.outcome == MessageLookup::kNotFound ? Outcome::kNotFound
                                                                 : Outcome::kFound;
    result.text.assign(reinterpret_cast<const char*>(found.entry.text.data()), found.entry.text.size());
  } catch (const PeFormatError& error) {
    EXPECT_NE(std::string(error.what()).find("damaged.dll"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("offset"), std::string::npos) << error.what();
  }
  return result;
}

TEST(MalformedMessageModule, TheSoundModuleServesItsMessages) {
  const Bytes module = Module(MessageTable(kBlocks));
  EXPECT_EQ(LookUp(module, 2).text, "two");
  EXPECT_EQ(LookUp(module, 0x40000010).text, "high");
  EXPECT_EQ(LookUp(module, 4).outcome, Outcome::kNotFound);
}

TEST(MalformedMessageModule, TruncatedAtEveryStructureBoundary) {
  const Bytes module = Module(MessageTable(kBlocks));
  const std::size_t table = kResourceFile + kTable;
  struct Case {
    std::size_t size;
    Outcome outcome;
  };
  const Case cases[] = {
      {0, Outcome::kBadFile},
      {0x3F, Outcome::kBadFile},                                 // inside the DOS header
      {kPeHeader, Outcome::kBadFile},                            // before the PE signature
      {kOptional, Outcome::kBadFile},                            // before the optional header
      {kSectionTable, Outcome::kBadFile},                        // before the section table
      {kSectionTable + 40, Outcome::kBadFile},                   // before the resource section
      {kResourceFile + 8, Outcome::kBadFile},                    // inside the root directory
      {kResourceFile + kTypeDirectory, Outcome::kBadDirectory},  // before the type directory
      {kResourceFile + kNameDirectory + 4, Outcome::kBadDirectory},
      {kResourceFile + kDataEntry, Outcome::kBadDirectory},  // before the data entry
      {table, Outcome::kBadDirectory},                       // before the table's bytes
      {table + 2, Outcome::kBadDirectory},                   // inside the block count
      {module.size() - 1, Outcome::kBadDirectory},           // inside the last entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("truncated to " + std::to_string(c.size));
    EXPECT_STREQ(Name(LookUp(malformed::Truncated(module, c.size), 2).outcome), Name(c.outcome));
  }
}

TEST(MalformedMessageModule, DamagedFieldsEndInTheirOwnOutcome) {
  const Bytes table = MessageTable(kBlocks);
  const std::size_t rsrc = kResourceFile;
  const std::size_t t = rsrc + kTable;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Outcome outcome;
  };
  const Case cases[] = {
      {"PE header offset 0xFFFFFFFF", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFFFu); }, Outcome::kBadFile},
      {"PE header offset past the end", [](Bytes& b) { Put32(b, 0x3C, std::uint32_t(b.size())); }, Outcome::kBadFile},
      {"optional header size 0", [](Bytes& b) { Put16(b, kCoff + 16, 0); }, Outcome::kBadFile},
      {"optional header size 0xFFFF", [](Bytes& b) { Put16(b, kCoff + 16, 0xFFFF); }, Outcome::kBadFile},
      {"section count 0xFFFF", [](Bytes& b) { Put16(b, kCoff + 2, 0xFFFF); }, Outcome::kBadFile},
      {"section data offset past the end", [](Bytes& b) { Put32(b, kSectionTable + 20, 0xFFFFFF00u); }, Outcome::kBadFile},
      {"section data size 0", [](Bytes& b) { Put32(b, kSectionTable + 16, 0); }, Outcome::kBadFile},
      {"section sizes 0xFFFFFFFF", [](Bytes& b) { Put32(b, kSectionTable + 8, 0xFFFFFFFFu); Put32(b, kSectionTable + 16, 0xFFFFFFFFu); },
       Outcome::kFound},
      {"resource directory size 0", [](Bytes& b) { Put32(b, kOptional + 112 + 2 * 8 + 4, 0); }, Outcome::kNoResource},
      {"resource directory RVA past the image", [](Bytes& b) { Put32(b, kOptional + 112 + 2 * 8, 0xFFFFFFF0u); }, Outcome::kBadFile},
      {"directory entry count 0xFFFF", [&](Bytes& b) { Put16(b, rsrc + kRootDirectory + 14, 0xFFFF); }, Outcome::kBadDirectory},
      {"subdirectory offset past the end", [&](Bytes& b) { Put32(b, rsrc + kRootDirectory + 20, 0xFFFFFFFFu); }, Outcome::kBadDirectory},
      {"a directory that refers to itself", [&](Bytes& b) { Put32(b, rsrc + kTypeDirectory + 20, 0x80000000u | kTypeDirectory); },
       Outcome::kBadDirectory},
      {"a directory that loops back to the root", [&](Bytes& b) { Put32(b, rsrc + kTypeDirectory + 20, 0x80000000u); },
       Outcome::kBadDirectory},
      {"a language entry that is a directory", [&](Bytes& b) { Put32(b, rsrc + kNameDirectory + 20, 0x80000000u | kRootDirectory); },
       Outcome::kBadDirectory},
      {"data entry past the end", [&](Bytes& b) { Put32(b, rsrc + kNameDirectory + 20, 0x7FFFFFF0u); }, Outcome::kBadDirectory},
      {"data RVA past the image", [&](Bytes& b) { Put32(b, rsrc + kDataEntry, 0xFFFFFFF0u); }, Outcome::kBadDirectory},
      {"data size 0xFFFFFFFF", [&](Bytes& b) { Put32(b, rsrc + kDataEntry + 4, 0xFFFFFFFFu); }, Outcome::kBadDirectory},
      {"data size 0", [&](Bytes& b) { Put32(b, rsrc + kDataEntry + 4, 0); }, Outcome::kBadTable},
      {"block count 0xFFFFFFFF", [&](Bytes& b) { Put32(b, t, 0xFFFFFFFFu); }, Outcome::kBadTable},
      {"block count 0", [&](Bytes& b) { Put32(b, t, 0); }, Outcome::kNotFound},
      {"entries offset 0xFFFFFFFF", [&](Bytes& b) { Put32(b, t + 12, 0xFFFFFFFFu); }, Outcome::kBadTable},
      {"entries offset past the end", [&](Bytes& b) { Put32(b, t + 12, std::uint32_t(table.size())); }, Outcome::kBadTable},
      {"entry length 0", [&](Bytes& b) { Put16(b, t + malformed::Get32(b, t + 12), 0); }, Outcome::kBadTable},
      {"entry length 0xFFFF", [&](Bytes& b) { Put16(b, t + malformed::Get32(b, t + 12), 0xFFFF); }, Outcome::kBadTable},
      {"block range 0 to 0xFFFFFFFF", [&](Bytes& b) { Put32(b, t + 4, 0); Put32(b, t + 8, 0xFFFFFFFFu); }, Outcome::kFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes module = Module(table);
    c.damage(module);
    EXPECT_STREQ(Name(LookUp(module, 2).outcome), Name(c.outcome));
  }
}

TEST(MalformedMessageModule, OverlappingBlocksServeEachIdentifierFromTheFirstBlockThatHoldsIt) {
  // Identifiers 2 and 3 lie in both blocks; 4 and 5 only in the second.
  const Bytes module = Module(MessageTable({{1, 3, {"a1", "a2", "a3"}}, {2, 5, {"b2", "b3", "b4", "b5"}}}));
  EXPECT_EQ(LookUp(module, 2).text, "a2");
  EXPECT_EQ(LookUp(module, 3).text, "a3");
  EXPECT_EQ(LookUp(module, 4).text, "b4");
  EXPECT_EQ(LookUp(module, 6).outcome, Outcome::kNotFound);
  // Two blocks over the same entries: the second's range runs past them and stays inside the table.
  Bytes table = MessageTable({{1, 2, {"x1", "x2"}}, {10, 20, {}}});
  Put32(table, 4 + 12 + 8, malformed::Get32(table, 12));
  EXPECT_EQ(LookUp(Module(table), 11).text, "x2");
  EXPECT_EQ(LookUp(Module(table), 12).outcome, Outcome::kBadTable);
}

// The same modules through LoadLibraryExA's path and FormatMessageA, as message rendering uses them.
DWORD Format(const Bytes& module, DWORD id, std::string& text) {
  static int count = 0;
  HMODULE handle = evtkit::win32::LoadDataModuleFile(malformed::WriteFile("module" + std::to_string(++count) + ".dll", module));
  if (!handle) return GetLastError();
  char buffer[1024];
  const std::string_view strings[] = {"alpha", "beta"};
  const DWORD length = evtkit::win32::FormatMessageWithStrings(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                                               handle, id, LANG_USER_DEFAULT, buffer, sizeof buffer, strings);
  const DWORD error = length ? ERROR_SUCCESS : GetLastError();
  text = length ? std::string(buffer, length) : std::string();
  FreeLibrary(handle);
  return error;
}

TEST(MalformedMessageModule, FormatMessageReportsADamagedModuleAsMissingResourceData) {
  Bytes looping = Module(MessageTable(kBlocks));
  Put32(looping, kResourceFile + kTypeDirectory + 20, 0x80000000u);
  Bytes badTable = Module(MessageTable(kBlocks));
  Put32(badTable, kResourceFile + kTable, 0xFFFFFFFFu);
  std::string text;
  EXPECT_EQ(Format(looping, 2, text), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(Format(badTable, 2, text), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(Format(malformed::Truncated(looping, 0x100), 2, text), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(Format(Bytes{}, 2, text), ERROR_BAD_EXE_FORMAT);
}

TEST(MalformedMessageModule, InsertNumbersZeroAndBeyondTheStringsKeepTheTextInBounds) {
  const Bytes module = Module(MessageTable({{1, 5, {"before %0after", "value %100 end", "%99 and %1!*s!", "%2%3%4", "%1 %2!*s!"}}}));
  struct Case {
    DWORD id;
    const char* text;
  };
  // Two insertion strings: %0 ends the message; %10 (of %100) and %99 lie beyond them and stay
  // as written; a "*" width takes its string and the value the next one, and a value beyond the
  // strings keeps the insert as written.
  const Case cases[] = {
      {1, "before "}, {2, "value %100 end"}, {3, "%99 and beta"}, {4, "beta%3%4"}, {5, "alpha %2!*s!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string text;
    ASSERT_EQ(Format(module, c.id, text), ERROR_SUCCESS);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
