// The name index under the registry tree: names hashed and compared without regard to ASCII
// case as they are read, eight bytes at a time (every length around the word boundaries), and
// the open-addressing table keeping every entry findable as entries come and go, also when
// they share a hash or wrap around the end of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/registry_name_index.h"
#include "support/text_case.h"

namespace {

using evtkit::win32::FoldCase;
using evtkit::win32::HashBelow;
using evtkit::win32::MatchesFolded;
using evtkit::win32::ProbeName;
using evtkit::win32::RegistryNameIndex;

// Printable ASCII names of every length up to 25, in mixed case and with the characters
// next to the letters ('@', '[', '`', '{'), which must not fold.
std::vector<std::string> MixedCaseNames() {
  const std::string pattern = "aZ@[`{mQ zy09-_.Source System Ab";
  std::vector<std::string> names;
  for (std::size_t length = 0; length <= 25; ++length) names.push_back(pattern.substr(0, length));
  return names;
}

std::string SwapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 0x20);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
  }
  return text;
}

TEST(RegistryNameProbe, NamesAlikeButForCaseMatchAndHashAlike) {
  for (const std::string& name : MixedCaseNames()) {
    const std::string folded = FoldCase(name);
    const auto probe = ProbeName(name);
    EXPECT_TRUE(probe.ascii) << name;
    EXPECT_EQ(probe.hash, ProbeName(SwapCase(name)).hash) << name;
    EXPECT_EQ(probe.hash, ProbeName(folded).hash) << name;
    EXPECT_TRUE(MatchesFolded(name, folded)) << name;
    EXPECT_TRUE(MatchesFolded(SwapCase(name), folded)) << name;
    EXPECT_EQ(HashBelow(7, probe.hash), HashBelow(7, ProbeName(SwapCase(name)).hash)) << name;
    EXPECT_NE(HashBelow(7, probe.hash), 0u);
  }
}

TEST(RegistryNameProbe, NamesThatDifferDoNotMatch) {
  struct Case {
    std::string name, folded;
  };
  const Case cases[] = {
      {"@", "`"},                                    // not letters: no case to ignore
      {"[", "{"},
      {"source", "SOURCF"},                          // the last byte of a tail
      {"eventmessagefile", "EVENTMESSAGEFILF"},      // the last byte of a full word
      {"eventmessagefilex", "EVENTMESSAGEFILEY"},    // one byte past a word
      {"abc", "ABCD"},                               // lengths
      {"abcd", "ABC"},
      {std::string("ab\0", 3), "AB"},                // a NUL is a byte like any other
      {"", "A"},
  };
  for (const Case& c : cases) EXPECT_FALSE(MatchesFolded(c.name, c.folded)) << c.name << " / " << c.folded;
}

TEST(RegistryNameProbe, TellsNonAsciiBytesAndBackslashesWherever) {
  for (std::size_t length = 1; length <= 25; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string name(length, 'x');
      EXPECT_FALSE(ProbeName(name).backslash);
      name[at] = '\\';
      EXPECT_TRUE(ProbeName(name).backslash) << length << " at " << at;
      EXPECT_TRUE(ProbeName(name).ascii);
      name[at] = '\xC4';
      EXPECT_FALSE(ProbeName(name).ascii) << length << " at " << at;
      EXPECT_FALSE(ProbeName(name).backslash);
    }
  }
  // A name that is not ASCII is looked up by its folded form, as stored names are kept.
  EXPECT_EQ(ProbeName(FoldCase("gr\xC3\xB6\xC3\x9F" "e")).hash, ProbeName(FoldCase("GR\xC3\x96\xC3\x9F" "E")).hash);
}

struct Entry {
  int id = 0;
};

// Every entry under the same hash or under hashes of the same home slot, so that probes run
// through chains, and some homes just before the end of the table, so that chains wrap.
TEST(RegistryNameIndex, EntriesStayFindableAsOthersComeAndGo) {
  RegistryNameIndex<Entry> index;
  auto hashOf = [](int id) -> std::uint64_t {
    // Ids share hashes in threes; each hash's home is one of the last four slots of the
    // table or one of the first two, whatever its size up to 128.
    const int group = id / 3;
    return (static_cast<std::uint64_t>(group + 1) << 40) | static_cast<std::uint64_t>((0x7C + group % 6) & 0x7F);
  };
  auto find = [&](int id) { return index.Find(hashOf(id), [&](const Entry& e) { return e.id == id; }); };
  std::vector<int> present;
  for (int id = 1; id <= 40; ++id) {
    index.Insert(hashOf(id), Entry{id});
    present.push_back(id);
  }
  // Remove every third, then every other of the rest, checking all after each step.
  auto removeIf = [&](auto&& condition) {
    std::vector<int> kept;
    for (int id : present) {
      if (condition(id)) {
        EXPECT_TRUE(index.Erase(hashOf(id), [&](const Entry& e) { return e.id == id; })) << id;
        EXPECT_EQ(find(id), nullptr) << id;
        EXPECT_FALSE(index.Erase(hashOf(id), [&](const Entry& e) { return e.id == id; })) << id;
      } else {
        kept.push_back(id);
      }
    }
    present = kept;
    for (int id : present) {
      const Entry* found = find(id);
      ASSERT_NE(found, nullptr) << id;
      EXPECT_EQ(found->id, id);
    }
    EXPECT_EQ(index.size(), present.size());
  };
  removeIf([](int id) { return id % 3 == 0; });
  removeIf([](int id) { return id % 2 == 0; });
  // Entries added again after removals are found, and so are the others.
  for (int id = 100; id < 110; ++id) {
    index.Insert(hashOf(id), Entry{id});
    present.push_back(id);
  }
  removeIf([](int id) { return id == 1 || id == 105; });
  EXPECT_EQ(find(999), nullptr);
}

}  // namespace
