// The host folder file system: names looked up without regard to case, listings kept until a
// folder changes, links followed inside the folder and refused where they lead out, and files
// opened so that what is opened is what was resolved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes_file.h"
#include "common/temp_folder.h"
#include "machine/host_folder_file_system.h"
#include "machine/machine.h"
#include "support/host_file.h"

using namespace evtkit::win32;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Parent folders are made first, so a test can name a deep path in one call. The stream is a
// temporary that closes at the end of its statement, so the text is in the file before the
// caller's next line runs.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Sizes the buffer by Size() and makes a single read from offset 0. The string is then cut to the
// count that came back, so a short read gives a shorter text and a negative count, a failed read,
// gives an empty one.
std::string ReadAll(const RandomAccessFile& file) {
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  const auto got = file.ReadAt(0, bytes.data(), bytes.size());
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// Runs the two steps, Resolve and then Open, and gives each failure its own text: "(none)" when
// the name resolves to nothing, "(cannot open: ...)" when a resolved path is refused. A case that
// expects "(none)" therefore also fixes that the refusal comes from Resolve.
std::string Opened(const FileSystem& files, const std::vector<std::string>& components) {
  auto path = files.Resolve(components);
  if (!path) return "(none)";
  std::string problem;
  auto file = files.Open(*path, &problem);
  return file ? ReadAll(*file) : "(cannot open: " + problem + ")";
}

// Puts all texts into one string, so that a single HasSubstr finds a warning whatever its position
// in the list.
std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const auto& text : texts) all += text + "\n";
  return all;
}

}  // namespace

// The three spellings of "dup" must be three separate files, so the temporary folder has to lie on
// a file system that tells case apart.
TEST(HostFolderFileSystem, FindsNamesWithoutRegardToCaseTheExactSpellingFirst) {
  evtkit::test::TempFolder folder;
  Write(folder / "Windows" / "System32" / "config" / "SYSTEM", "hive");
  Write(folder / "dup", "lower");
  Write(folder / "Dup", "title");
  Write(folder / "DUP", "upper");
  HostFolderFileSystem files(folder.Path(), false);
  struct Case {
    std::vector<std::string> components;
    std::optional<std::string> stored;
  } cases[] = {
      {{"windows", "SYSTEM32", "Config", "system"}, "Windows/System32/config/SYSTEM"},
      {{"Windows", "System32", "config", "SYSTEM"}, "Windows/System32/config/SYSTEM"},
      {{"dup"}, "dup"},
      {{"Dup"}, "Dup"},
      {{"dUP"}, "DUP"},  // no exact spelling: the first in bytewise order
      {{"windows", "nothing"}, std::nullopt},
      {{"Windows", "..", "dup"}, std::nullopt},
      {{"Windows/System32"}, std::nullopt},
      {{}, ""},
  };
  // A hit gives the path in its stored spelling. In bytewise order capitals come before small
  // letters, so "dUP", which matches no name exactly, gets "DUP" ahead of "Dup" and "dup". No
  // components at all resolve to "", the folder itself, which is a hit and not the same as
  // nullopt. A ".." or a slash inside a component resolves to nothing, although the host would
  // accept such a path.
  for (const auto& c : cases) EXPECT_EQ(files.Resolve(c.components), c.stored) << Joined(c.components);
  EXPECT_EQ(files.Status("Windows/System32/config/SYSTEM").kind, FileKind::File);
  EXPECT_EQ(files.Status("Windows/System32/config/SYSTEM").size, 4u);
  EXPECT_EQ(files.Status("Windows").kind, FileKind::Folder);
  EXPECT_EQ(files.Status("Windows/none").kind, FileKind::Missing);
  std::vector<std::string> names;
  for (const auto& entry : files.List("")) names.push_back(entry.name);
  // The names are compared as List gave them, without sorting, so this fixes the bytewise order
  // too: "Windows" stands before "dup" because 'W' is less than 'd'.
  EXPECT_EQ(names, (std::vector<std::string>{"DUP", "Dup", "Windows", "dup"}));
}

TEST(HostFolderFileSystem, KeepsAListingUntilRefreshFindsTheFolderChanged) {
  evtkit::test::TempFolder folder;
  Write(folder / "Windows" / "old.dll", "old");
  HostFolderFileSystem files(folder.Path(), false);
  EXPECT_TRUE(files.Resolve({"windows", "OLD.DLL"}));
  // Asked before the file exists, so that the same question after the write shows a miss being
  // answered from the kept listing as well.
  EXPECT_FALSE(files.Resolve({"windows", "NEW.DLL"}));
  EXPECT_FALSE(files.Refresh()) << "nothing changed";
  Write(folder / "Windows" / "new.dll", "new");
  EXPECT_FALSE(files.Resolve({"windows", "NEW.DLL"})) << "the listing is kept";
  EXPECT_TRUE(files.Refresh());
  EXPECT_EQ(files.Resolve({"windows", "NEW.DLL"}), "Windows/new.dll");
  // The refresh before this one took the new state as its basis, so with no write in between there
  // is nothing more to report.
  EXPECT_FALSE(files.Refresh());
  // A folder put in another's place (another identity) counts as a change too.
  fs::rename(folder / "Windows", folder / "Gone");
  // This makes a second folder named Windows. The first lives on as Gone with old.dll still in it,
  // so OLD.DLL could now be found under Windows only through a stale listing.
  Write(folder / "Windows" / "other.dll", "other");
  EXPECT_TRUE(files.Refresh());
  EXPECT_EQ(files.Resolve({"windows", "OTHER.DLL"}), "Windows/other.dll");
  EXPECT_FALSE(files.Resolve({"windows", "OLD.DLL"}));
}

TEST(HostFolderFileSystem, FollowsLinksInsideTheFolderAndRefusesThoseThatLeadOut) {
  evtkit::test::TempFolder outside("outside");
  Write(outside / "secret.dll", "outside");
  Write(outside / "System32" / "netmsg.dll", "outside module");
  evtkit::test::TempFolder folder;
  const fs::path root = folder.Path();
  Write(root / "Windows" / "System32" / "netmsg.dll", "inside module");
  Write(root / "Windows" / "System32" / "config" / "SYSTEM", "hive");
  fs::create_directory_symlink("Windows", root / "WINNT");                           // relative, inside
  fs::create_symlink(root / "Windows" / "System32" / "netmsg.dll", root / "abs.dll");  // absolute, inside
  // A relative target counts from the folder that holds the link: from Windows/System32/config,
  // ".." is Windows/System32, where netmsg.dll lies.
  fs::create_symlink("../netmsg.dll", root / "Windows" / "System32" / "config" / "up.dll");
  // The chain passes three links: chain1 to chain2, chain2 to a path through WINNT, and WINNT to
  // Windows. A link may be made before its target exists, so the order of these lines is free.
  fs::create_symlink("chain2", root / "chain1");
  fs::create_symlink("WINNT/System32/netmsg.dll", root / "chain2");
  // From Windows, the first ".." is the root and the second its parent, so this target exists only
  // if both temporary folders have the same parent.
  fs::create_symlink("../../" + outside.Path().filename().string() + "/secret.dll", root / "Windows" / "rel-out.dll");
  fs::create_symlink(outside / "secret.dll", root / "Windows" / "abs-out.dll");
  fs::create_directory_symlink(outside / "System32", root / "Windows" / "Sys-out");
  // From Windows/System32, two steps up reach the root and the third leaves it: one ".." fewer
  // would still be inside.
  fs::create_symlink("../../..", root / "Windows" / "System32" / "above");
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  HostFolderFileSystem files(root, false);
  struct Case {
    std::vector<std::string> components;
    std::string read;
    std::string warning;  // what a refusal's warning names, "" when none
  } cases[] = {
      {{"winnt", "system32", "NETMSG.DLL"}, "inside module", ""},
      {{"ABS.DLL"}, "inside module", ""},
      {{"windows", "system32", "config", "UP.DLL"}, "inside module", ""},
      {{"chain1"}, "inside module", ""},
      {{"Windows", "rel-out.dll"}, "(none)", "rel-out.dll leads to ../../"},
      {{"Windows", "abs-out.dll"}, "(none)", "abs-out.dll leads to " + (outside / "secret.dll").string()},
      {{"Windows", "sys-out", "netmsg.dll"}, "(none)", "Sys-out leads to " + (outside / "System32").string()},
      {{"Windows", "System32", "above", "secret.dll"}, "(none)", "above leads to ../../.."},
      {{"loop1"}, "(none)", "a loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.components));
    // This call has to come before the look at the warnings, since resolving is what records a
    // refusal. One file system serves all cases, so its warnings add up from case to case.
    EXPECT_EQ(Opened(files, c.components), c.read);
    if (!c.warning.empty()) {
      EXPECT_THAT(Joined(files.Warnings()), HasSubstr(c.warning));
    }
  }
  EXPECT_THAT(Joined(files.Warnings()), HasSubstr("outside the machine folder " + root.string()));
  // The five are rel-out.dll, abs-out.dll, Sys-out, above and the loop; loop1 and loop2 together
  // give one warning.
  EXPECT_EQ(files.Warnings().size(), 5u) << "each link refused is named once";
  Opened(files, {"Windows", "abs-out.dll"});
  EXPECT_EQ(files.Warnings().size(), 5u) << "a link refused again is not named again";
  // Listing shows what links lead to; a link refused is no file.
  for (const auto& entry : files.List("Windows"))
    if (entry.name == "abs-out.dll") {
      EXPECT_EQ(entry.kind, FileKind::Other);
    }
  for (const auto& entry : files.List(""))
    if (entry.name == "WINNT") {
      EXPECT_EQ(entry.kind, FileKind::Folder);
    }

  // Following links out is a choice, off unless asked for.
  HostFolderFileSystem following(root, true);
  EXPECT_EQ(Opened(following, {"Windows", "abs-out.dll"}), "outside");
  EXPECT_EQ(Opened(following, {"Windows", "sys-out", "NETMSG.DLL"}), "outside module");
  // A loop has no end to reach, so it is refused even where links out are followed.
  EXPECT_EQ(Opened(following, {"loop1"}), "(none)");
  // This is asked of a free function, not of either object: passing true to one file system leaves
  // the general setting off.
  EXPECT_FALSE(FollowLinksOutOfMachines());
}

TEST(HostFolderFileSystem, OpensWhatWasResolvedEvenWhenANameIsSwappedForALinkAfterwards) {
  evtkit::test::TempFolder outside("outside");
  Write(outside / "System32" / "config" / "SYSTEM", "outside hive");
  Write(outside / "other", "outside file");
  evtkit::test::TempFolder folder;
  const fs::path root = folder.Path();
  Write(root / "Windows" / "System32" / "config" / "SYSTEM", "hive");
  HostFolderFileSystem files(root, false);
  const auto path = files.Resolve({"windows", "system32", "config", "system"});
  ASSERT_TRUE(path);
  // A folder on the way becomes a link out.
  fs::rename(root / "Windows" / "System32", root / "Windows" / "System32.old");
  // The new target also holds config/SYSTEM, so opening the resolved path by name alone would
  // succeed and read "outside hive". The refusal has to come from noticing the link on the way.
  fs::create_directory_symlink(outside / "System32", root / "Windows" / "System32");
  std::string problem;
  EXPECT_FALSE(files.Open(*path, &problem));
  EXPECT_THAT(problem, HasSubstr("symbolic link"));
  EXPECT_EQ(files.Status(*path).kind, FileKind::Missing);
  // The file itself becomes a link out.
  fs::remove(root / "Windows" / "System32");
  // The real folder goes back first, so that in the next check the last component is the only link
  // on the path. The remove before it takes away the link, not the folder it points to.
  fs::rename(root / "Windows" / "System32.old", root / "Windows" / "System32");
  fs::remove(root / "Windows" / "System32" / "config" / "SYSTEM");
  fs::create_symlink(outside / "other", root / "Windows" / "System32" / "config" / "SYSTEM");
  EXPECT_FALSE(files.Open(*path, &problem));
  EXPECT_THAT(problem, HasSubstr("symbolic link"));
  // A FIFO in the folder is refused without waiting for a writer.
  fs::remove(root / "Windows" / "System32" / "config" / "SYSTEM");
  // Opening a FIFO for reading normally blocks until some process opens it for writing. None does
  // here, so an Open that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root / "Windows" / "System32" / "config" / "SYSTEM").c_str(), 0600), 0);
  EXPECT_FALSE(files.Open(*path, &problem));
  EXPECT_THAT(problem, HasSubstr("not a regular file"));
}

TEST(HostFolderFileSystem, AMachineWhoseModulesLinkOutNamesTheLinkAndResolvesNothingOutside) {
  evtkit::test::TempFolder outside("outside");
  Write(outside / "netmsg.dll", "outside module");
  evtkit::test::TempFolder folder;
  const fs::path root = folder.Path();
  fs::create_directories(root / "WINDOWS" / "system32" / "config");
  Write(root / "WINDOWS" / "system32" / "inside.dll", "inside");
  fs::create_symlink(outside / "netmsg.dll", root / "WINDOWS" / "system32" / "netmsg.dll");
  Machine machine(root);
  EXPECT_FALSE(machine.ResolveArtefact("C:\\WINDOWS\\System32\\NETMSG.DLL"));
  EXPECT_EQ(machine.ResolveArtefact("C:\\WINDOWS\\System32\\INSIDE.DLL"), "WINDOWS/system32/inside.dll");
  // The same artefact is asked for in two forms: ResolveArtefact gives the path below the machine
  // folder in its stored spelling, ResolveArtefactPath the full host path.
  EXPECT_EQ(machine.ResolveArtefactPath("C:\\WINDOWS\\System32\\INSIDE.DLL"), root / "WINDOWS/system32/inside.dll");
  EXPECT_THAT(Joined(machine.Warnings()), HasSubstr((root / "WINDOWS/system32/netmsg.dll").string() + " leads to " +
                                                    (outside / "netmsg.dll").string()));
  // A new module is found once the machine's files are refreshed, and the generation moves.
  const auto generation = machine.Generation();
  EXPECT_FALSE(machine.RefreshFiles());
  EXPECT_EQ(machine.Generation(), generation);
  Write(root / "WINDOWS" / "system32" / "later.dll", "later");
  EXPECT_TRUE(machine.RefreshFiles());
  // Only growth is checked, not its size, so code that compares generations should not count on
  // steps of one.
  EXPECT_GT(machine.Generation(), generation);
  EXPECT_TRUE(machine.ResolveArtefact("C:\\WINDOWS\\System32\\LATER.DLL"));
}

namespace {


}  // namespace

TEST(HostFile, ReadsWhatTheFileHoldsAndGivesLibrariesAName) {
  evtkit::test::TempFolder folder;
  Write(folder / "file", "0123456789");
  std::string problem;
  auto file = OpenHostFile((folder / "file").string(), &problem);
  ASSERT_TRUE(file) << problem;
  EXPECT_EQ(file->Size(), 10u);
  char buffer[8] = {};
  // Eight bytes are asked for at offset 6 of a file of 10, so 10 - 6 = 4 arrive. A read across the
  // end is short and not an error, and one that starts past the end gives 0.
  EXPECT_EQ(file->ReadAt(6, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file->ReadAt(20, buffer, sizeof buffer), 0);
  EXPECT_GE(file->HostDescriptor(), 0);
  EXPECT_FALSE(OpenHostFile((folder / "none").string(), &problem));
  EXPECT_EQ(problem, "no such file");
  EXPECT_FALSE(OpenHostFile(folder.Path().string(), &problem));
  EXPECT_EQ(problem, "not a regular file");

  const std::string imageBytes = "image bytes";
  const evtkit::test::BytesFile imageFile(std::vector<std::uint8_t>(imageBytes.begin(), imageBytes.end()),
                                          "image: \\file");  // lives nowhere on the host, as a file of a disk image
  // The casts give both elements one pointer type, without which the braced list could not be
  // deduced.
  for (const RandomAccessFile* source : {static_cast<const RandomAccessFile*>(file.get()),
                                         static_cast<const RandomAccessFile*>(&imageFile)}) {
    // A name below /proc/self/fd stands for a descriptor open in this process and is gone once
    // that is closed, so the FileByName must outlive every use of its name. Here it lasts until
    // the end of the loop body, after the stream has read everything.
    FileByName named(*source, &problem);
    ASSERT_FALSE(named.Name().empty()) << problem;
    EXPECT_THAT(named.Name(), HasSubstr("/proc/self/fd/"));
    std::ifstream in(named.Name(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, ReadAll(*source));
  }
}
