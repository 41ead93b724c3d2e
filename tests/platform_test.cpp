// The calls that differ between POSIX systems and Windows, each asked what
// the rest of the program relies on.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mem_str.hpp"
#include "status.hpp"
#include "test_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;

// Each name goes through both directions: the helper writes a file that OpenForReading reads, then
// OpenForWritingKept and WriteUnlocked write a copy that the helper reads back. The two names
// beyond ASCII hold characters of two and three bytes in UTF-8.
TEST(Platform, OpensFilesByUtf8NamesInBinaryMode) {
  TempDir dir;
  // CR LF, a lone LF and Ctrl-Z, which a text-mode read on Windows would
  // change or stop at.
  const std::string bytes =
      "a\r\nb\n\x1A"
      "c";
  for (const std::string name :
       {"plain.gpx", "Z\xC3\xBCrich.gpx", "\xE6\x9D\xB1\xE4\xBA\xAC.gpx"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Write(name, bytes);
    const FilePtr file = platform::OpenForReading(path.c_str());
    ASSERT_TRUE(file);
    // Longer than the seven bytes written, so a read that returned additional bytes would fail the
    // comparison as well.
    char buffer[16];
    // The arguments are evaluated before the string is built, so fread has filled the buffer by
    // then, and its return value is the length to copy.
    EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, file.get())), bytes);

    const std::string copy = dir.File("copy-" + name);
    {
      // The copy does not exist yet, so this also shows that opening for writing creates a missing
      // file. The block ends the stream's life before the file is read back; otherwise bytes could
      // still be in the stream's buffer.
      const FilePtr out = platform::OpenForWritingKept(copy.c_str());
      ASSERT_TRUE(out);
      EXPECT_EQ(platform::WriteUnlocked(bytes.data(), bytes.size(), out.get()), bytes.size());
    }
    EXPECT_EQ(test::ReadFile(copy), bytes);
  }
  EXPECT_FALSE(platform::OpenForReading(dir.File("missing.gpx").c_str()));
}

// Opening for writing leaves the old content alone, and a shorter text replaces only the bytes it
// covers: "ab" over "0123456789" gives "ab23456789". A caller that wants the rest gone has to call
// Truncate.
TEST(Platform, WritingKeepsTheFileUntilTruncated) {
  TempDir dir;
  const std::string path = dir.Write("out.gpx", "0123456789");
  {
    const FilePtr out = platform::OpenForWritingKept(path.c_str());
    ASSERT_TRUE(out);
    EXPECT_TRUE(platform::IsRegularFile(out.get()));
    std::fputs("ab", out.get());
  }
  EXPECT_EQ(test::ReadFile(path), "ab23456789");
  {
    const FilePtr out = platform::OpenForWritingKept(path.c_str());
    ASSERT_TRUE(out);
    // Called before the first write, with the stream still at the start of the file. Without it
    // the result would be "xy23456789".
    EXPECT_TRUE(platform::Truncate(out.get()));
    std::fputs("xy", out.get());
  }
  EXPECT_EQ(test::ReadFile(path), "xy");
}

// The temporary file that takes an output's place once complete gets the
// permissions of a file created there by any other program.
TEST(Platform, TemporaryFileBesideHasTheModeOfANewFile) {
  if (test::kWindows) GTEST_SKIP() << "Windows files have no POSIX permissions";
  TempDir dir;
  // The reference for the comparison: a file made the ordinary way in the same folder, so the
  // umask of the test run applies to it. A fixed mode such as 0644 would fail under another umask.
  const std::string created = dir.Write("created.gpx", "");
  std::string temporary;
  TemporaryFileRecord record;
  const FilePtr file = platform::CreateTemporaryBeside(dir.File("out.gpx"), temporary, record);
  ASSERT_TRUE(file);
  const auto mode = [](const std::string& path) {
    return std::filesystem::status(test::PathOf(path)).permissions();
  };
  EXPECT_EQ(mode(temporary), mode(created));
  // Two files without a single permission would pass the comparison above, so that case is
  // excluded separately.
  EXPECT_NE(mode(temporary), std::filesystem::perms::none);
}

TEST(Platform, OneFileByEverySpellingOfItsName) {
  TempDir dir;
  const std::string file = dir.Write("in.gpx", "<gpx/>");
  // The same content as in.gpx, so an identity taken from the bytes of a file would fail the
  // inequality below.
  const std::string other = dir.Write("other.gpx", "<gpx/>");
  // The spelling "sub/../in.gpx" needs this folder: POSIX looks up "sub" before it goes back up.
  std::filesystem::create_directory(dir.path() / "sub");
  test::CreateHardLink(file, dir.File("link.gpx"));
  const auto identity = platform::IdentityOf(file.c_str());
  // Needed before the comparisons: two empty optionals are equal, so failed lookups would
  // otherwise pass for one file.
  ASSERT_TRUE(identity);

  std::vector<std::string> same = {dir.File("link.gpx"), dir.File("sub/../in.gpx"),
                                   dir.File("./in.gpx")};
  // Windows also ignores the case of a name by default and takes the backslash as a separator,
  // which gives two further spellings of the same file.
  if (test::kWindows) {
    same.push_back(dir.File("IN.gpx"));
    same.push_back(dir.path().string() + "\\sub\\..\\in.gpx");
  }
  for (const std::string& name : same) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::IdentityOf(name.c_str()), identity);
  }
  EXPECT_NE(platform::IdentityOf(other.c_str()), identity);
  EXPECT_FALSE(platform::IdentityOf(dir.File("missing.gpx").c_str()));

  // An open stream is the file it was opened on.
  const FilePtr stream = platform::OpenForReading(dir.File("link.gpx").c_str());
  ASSERT_TRUE(stream);
  EXPECT_EQ(platform::IdentityOf(stream.get()), identity);
}

// On Windows a device name counts in any case and with whatever follows its first dot, so
// "Nul.tar.gz" is reserved, but only as a whole: "console.gpx" and "COM10.gpx" are not. A dot or
// blank at the end, a control character and characters such as the colon or question mark are
// refused too.
TEST(Platform, FileNamesWindowsWouldNotMake) {
  const struct {
    const char* name;
    bool reserved;  // on Windows; no name is on POSIX
  } rows[] = {
      {"pq.gpx", false},    {"CON", true},          {"con.gpx", true},
      {"Nul.tar.gz", true}, {"COM1.gpx", true},     {"LPT9", true},
      {"COM10.gpx", false}, {"console.gpx", false}, {"a:b.gpx", true},
      {"trail.", true},     {"trail ", true},       {"CON .gpx", true},
      {"CONIN$", true},     {"lpt.gpx", false},     {"\xE6\x9D\xB1.gpx", false},
      {"a\x1B.gpx", true},  {"a?.gpx", true},       {"a|b.gpx", true},
      {"a\"b.gpx", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::IsReservedFileName(row.name), test::kWindows && row.reserved);
  }
}

// The time is 2023-11-14 22:13:20 UTC. tm_year counts from 1900 and tm_mon from 0, hence 123 and
// 10. A conversion to local time would fail wherever the zone differs from UTC.
TEST(Platform, UtcTime) {
  std::tm utc{};
  ASSERT_TRUE(platform::UtcTime(std::time_t{1700000000}, utc));
  EXPECT_EQ(utc.tm_year, 123);
  EXPECT_EQ(utc.tm_mon, 10);
  EXPECT_EQ(utc.tm_mday, 14);
  EXPECT_EQ(utc.tm_hour, 22);
  EXPECT_EQ(utc.tm_min, 13);
}

TEST(Platform, CharacterWidths) {
  const platform::CharacterWidths widths("C.UTF-8");
  struct Row {
    const char* label;
    std::string text;
    std::size_t length;
    std::int32_t codePoint;
    int width;
  };
  const Row rows[] = {
      {"ASCII", "a", 1, 'a', 1},
      {"a letter of two bytes", "\xC3\xBC", 2, 0xFC, 1},
      {"a wide character", "\xE6\x9D\xB1", 3, 0x6771, 2},
      {"a combining mark", "\xCC\x81", 2, 0x301, 0},
      {"a character of four bytes", "\xF0\x9F\x8C\xB2", 4, 0x1F332, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto c = widths.At(row.text, 0);
    // An empty result means no valid character, which differs from a width of 0: a combining mark
    // is a character that takes no column.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->length, row.length);
    // The value is decoded from UTF-8: for C3 BC the low five bits of the first byte (3) and the
    // low six of the second (0x3C) give 3 * 64 + 0x3C = 0xFC.
    EXPECT_EQ(c->codePoint, row.codePoint);
    EXPECT_EQ(c->width, row.width);
  }
  // In turn: a first byte without its second, a byte that never occurs in UTF-8, an encoded
  // surrogate (U+D800), and "/" encoded in two bytes where one is enough. None may be taken for a
  // character.
  for (const std::string broken : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_FALSE(widths.At(broken, 0)) << broken.size();
  }
}

TEST(Platform, ArgumentsAsGiven) {
  if (test::kWindows) GTEST_SKIP() << "the arguments come from the process's wide command line";
  char program[] = "trailmark";
  char name[] = "Z\xC3\xBCrich.gpx";
  // Shaped as main receives it: writable strings and a null pointer after the last, which the
  // count of 2 leaves out.
  char* argv[] = {program, name, nullptr};
  EXPECT_EQ(platform::CommandLineArguments(2, argv),
            (std::vector<std::string>{"trailmark", "Z\xC3\xBCrich.gpx"}));
}

// A line holds device, folder and file system type, separated by blanks, and needs all three. A
// backslash with three octal digits in the folder stands for one byte: \040 is 32, a blank, so
// "SD\040CARD" becomes "SD CARD".
TEST(Platform, MountFoldersOfRemovableMedia) {
  struct Row {
    const char* label;
    std::string_view line;
    std::optional<std::string> folder;
  };
  // The type decides, not where the folder lies: /mnt/ntfs is accepted and /mnt/nas is not. It has
  // to match as a whole, so "vfatx" is refused although it starts with "vfat".
  const Row rows[] = {
      {"a unit as FAT",
       "/dev/sdb1 /media/anna/GARMIN vfat rw,nosuid,nodev,relatime,uid=1000,gid=1000 0 0",
       "/media/anna/GARMIN"},
      {"a card as exFAT, a blank in its label", "/dev/sdc1 /media/anna/SD\\040CARD exfat rw 0 0",
       "/media/anna/SD CARD"},
      {"tab, line end and backslash escaped", "/dev/sdc1 /mnt/a\\011b\\012c\\134d msdos rw 0 0",
       "/mnt/a\tb\nc\\d"},
      {"a backslash that starts no escape stays", "/dev/sdc1 /mnt/a\\9b\\04 vfat rw 0 0",
       "/mnt/a\\9b\\04"},
      {"NTFS through FUSE", "/dev/sdd1 /media/anna/Disk fuseblk rw 0 0", "/media/anna/Disk"},
      {"NTFS in the kernel", "/dev/sdd1 /mnt/ntfs ntfs3 rw 0 0", "/mnt/ntfs"},
      {"an MTP mount", "jmtpfs /home/anna/mtp fuse.jmtpfs rw,nosuid 0 0", "/home/anna/mtp"},
      {"another MTP mount", "simple-mtpfs /mnt/unit fuse.simple-mtpfs rw 0 0", "/mnt/unit"},
      {"HFS+", "/dev/sde2 /media/anna/Mac hfsplus rw 0 0", "/media/anna/Mac"},
      {"the last line without its line end", "/dev/sdb1 /media/x vfat rw", "/media/x"},
      {"the root file system", "/dev/sda2 / ext4 rw,relatime 0 0", std::nullopt},
      {"proc", "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0", std::nullopt},
      {"a RAM disk", "tmpfs /run tmpfs rw 0 0", std::nullopt},
      {"a network share", "//nas/share /mnt/nas cifs rw 0 0", std::nullopt},
      {"a remote FUSE file system", "anna@host: /mnt/host fuse.sshfs rw 0 0", std::nullopt},
      {"GNOME's FUSE bridge", "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0",
       std::nullopt},
      {"a type that only starts like one", "/dev/sdb1 /mnt/x vfatx rw 0 0", std::nullopt},
      {"an empty line", "", std::nullopt},
      {"two fields", "/dev/sdb1 /media/x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(platform::RemovableMountFolder(row.line), row.folder);
  }
}

TEST(Platform, ListsOneFolder) {
  TempDir dir;
  dir.Write("file.gpx", "x");
  dir.Write("Z\xC3\xBCrich.gpx", "x");
  std::filesystem::create_directory(dir.path() / "Garmin");
  // Each pair is isFolder, then isLink. A map is compared because the order in which a folder
  // lists its entries is not fixed.
  std::map<std::string, std::pair<bool, bool>> expected = {
      {"file.gpx", {false, false}},
      {"Z\xC3\xBCrich.gpx", {false, false}},
      {"Garmin", {true, false}},
  };
  if (!test::kWindows) {
    std::filesystem::create_directory_symlink(dir.path() / "Garmin", dir.path() / "folder-link");
    std::filesystem::create_symlink(dir.path() / "file.gpx", dir.path() / "file-link");
    std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "broken-link");
    // isFolder follows the link to its target while isLink describes the entry itself. A link
    // whose target is missing is still listed, as no folder.
    expected["folder-link"] = {true, true};
    expected["file-link"] = {false, true};
    expected["broken-link"] = {false, true};
  }
  const auto entries = platform::ListFolder(test::Utf8Of(dir.path()));
  ASSERT_TRUE(entries);
  std::map<std::string, std::pair<bool, bool>> listed;
  for (const platform::FolderEntry& entry : *entries) {
    listed[entry.name] = {entry.isFolder, entry.isLink};
  }
  EXPECT_EQ(listed, expected);
  // An empty folder gives an empty list, whereas a missing path or a file gives no list, so a
  // caller can tell "nothing in it" from "cannot be listed".
  EXPECT_EQ(platform::ListFolder(dir.File("Garmin")), std::vector<platform::FolderEntry>{});
  EXPECT_FALSE(platform::ListFolder(dir.File("missing")));
  EXPECT_FALSE(platform::ListFolder(dir.File("file.gpx")));
}

TEST(Platform, ResolvedPathsAndWhatLiesInside) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "root" / "Garmin");
  const auto root = platform::ResolvedPath(dir.File("root"));
  ASSERT_TRUE(root);
  // Both paths are resolved before they are compared, which removes the "." here and, further
  // down, ".." and symbolic links.
  const auto garmin = platform::ResolvedPath(dir.File("root/./Garmin"));
  ASSERT_TRUE(garmin);
  EXPECT_TRUE(platform::IsInside(*garmin, *root));
  EXPECT_TRUE(platform::IsInside(*root, *root));
  EXPECT_FALSE(platform::IsInside(*root, *garmin));
  EXPECT_EQ(platform::ResolvedPath(dir.File("root/Garmin/..")), root);
  // A path that does not exist has no resolved form, even though its parent folder exists.
  EXPECT_FALSE(platform::ResolvedPath(dir.File("root/missing")));
  if (!test::kWindows) {
    std::filesystem::create_directory_symlink(dir.path() / "root" / "Garmin", dir.path() / "link");
    EXPECT_EQ(platform::ResolvedPath(dir.File("link")), garmin);
  }

  struct Row {
    std::string_view path;
    std::string_view folder;
    bool inside;
  };
  // Whole components are compared: "/media/ab" starts with "/media/a" but does not lie inside it.
  // A separator at the end of the folder changes nothing, "/" contains every absolute path, and
  // case matters.
  const Row posix[] = {
      {"/media/a/Garmin", "/media/a", true}, {"/media/a", "/media/a", true},
      {"/media/a", "/media/a/", true},       {"/media/ab", "/media/a", false},
      {"/media", "/media/a", false},         {"/media/a/b", "/", true},
      {"/Media/a/b", "/media/a", false},
  };
  // Here case is ignored and either slash separates components, so "E:\Garmin/GPX" lies inside
  // "e:\GARMIN", while "Garmin2" is still not "Garmin".
  const Row windows[] = {
      {"\\\\?\\E:\\Garmin", "\\\\?\\E:\\", true},
      {"\\\\?\\E:\\Garmin", "\\\\?\\e:\\garmin", true},
      {"\\\\?\\E:\\Garmin2", "\\\\?\\E:\\Garmin", false},
      {"\\\\?\\F:\\Garmin", "\\\\?\\E:\\", false},
      {"E:\\Garmin/GPX", "e:\\GARMIN", true},
  };
  // The two tables differ in length and so in type; copying each into a vector gives both branches
  // of the conditional one type.
  for (const Row& row : test::kWindows ? std::vector<Row>(std::begin(windows), std::end(windows))
                                       : std::vector<Row>(std::begin(posix), std::end(posix))) {
    SCOPED_TRACE(std::string(row.path) + " in " + std::string(row.folder));
    EXPECT_EQ(platform::IsInside(row.path, row.folder), row.inside);
  }
}

// An empty result is success, and a folder that already exists counts as success, so the call can
// be repeated. Only the last component is created: a missing parent is an error, returned as text.
TEST(Platform, CreatesFolders) {
  TempDir dir;
  EXPECT_EQ(platform::CreateFolder(dir.File("GPX")), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "GPX"));
  EXPECT_EQ(platform::CreateFolder(dir.File("GPX")), std::nullopt);
  EXPECT_EQ(platform::CreateFolder(dir.File("missing/GPX")), "No such file or directory");
  dir.Write("file", "x");
  EXPECT_EQ(platform::CreateFolder(dir.File("file")), "It is a file, not a folder");
}

// The temporary file of an output stands beside it under a name a receiver
// does not read as GPX or GGZ, whatever the output's name.
TEST(Platform, TemporaryFilesEndInNoExtensionOfTheirOutput) {
  TempDir dir;
  for (const std::string name : {"a.gpx", "B.GGZ", "c.Gpx.gpx", "gpx", ".gpx"}) {
    SCOPED_TRACE(name);
    std::string temporary;
    TemporaryFileRecord record;
    const FilePtr file = platform::CreateTemporaryBeside(dir.File(name), temporary, record);
    ASSERT_TRUE(file);
    const std::filesystem::path path = test::PathOf(temporary);
    // In the output's own folder, so that taking the output's place is a rename within one file
    // system and not a copy.
    EXPECT_EQ(path.parent_path(), dir.path());
    const std::string shown = test::Utf8Of(path.filename());
    // The whole output name is kept between two dots, so "a.gpx" gives a name starting with
    // ".a.gpx." and ".gpx" one starting with "..gpx.".
    EXPECT_TRUE(shown.starts_with("." + name + ".")) << shown;
    for (const std::string_view extension : {".gpx", ".ggz"}) {
      EXPECT_FALSE(EndsWithFolded(shown, extension)) << shown;
    }
    platform::RemoveFile(temporary);
  }
}

TEST(Platform, FreeSpaceAndFlushToDevice) {
  TempDir dir;
  const auto free = platform::FreeSpace(test::Utf8Of(dir.path()));
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(platform::FreeSpace(dir.File("missing")));

  const std::string path = dir.File("out.gpx");
  const FilePtr out = platform::OpenForWritingKept(path.c_str());
  ASSERT_TRUE(out);
  std::fputs("<gpx/>", out.get());
  // The six bytes are still in the stream's buffer at this point. Flushing only the descriptor
  // would miss them, and the file read below would be empty.
  EXPECT_TRUE(platform::FlushToDevice(out.get()));
  // On the file before it is closed.
  EXPECT_EQ(test::ReadFile(path), "<gpx/>");
  if (test::kWindows) return;
  // Each write to this device fails for lack of space. The fputs below only fills the stream's
  // buffer, so the error first appears in the flush, which has to report it.
  const FilePtr full(std::fopen("/dev/full", "w"));
  ASSERT_TRUE(full);
  std::fputs("x", full.get());
  EXPECT_FALSE(platform::FlushToDevice(full.get()));
}

TEST(Platform, MediaFoldersUnderWineAreItsDrives) {
  if (!test::UnderWine())
    GTEST_SKIP() << "the drives of a Windows system other than Wine are not known";
  const std::vector<std::string> folders = platform::MediaFolders();
  // Wine sets up C: and Z: by default. The list may hold more drives, so the test looks for these
  // two and does not compare the whole list.
  for (const std::string drive : {"C:\\", "Z:\\"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), drive), folders.end()) << drive;
  }
}

}  // namespace
}  // namespace trailmark
