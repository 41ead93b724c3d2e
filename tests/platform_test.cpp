// The calls that differ between POSIX systems and Windows, each asked what
// the rest of the program relies on.
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;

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
    char buffer[16];
    EXPECT_EQ(std::string(buffer, std::fread(buffer, 1, sizeof buffer, file.get())), bytes);

    const std::string copy = dir.File("copy-" + name);
    {
      const FilePtr out = platform::OpenForWritingKept(copy.c_str());
      ASSERT_TRUE(out);
      EXPECT_EQ(platform::WriteUnlocked(bytes.data(), bytes.size(), out.get()), bytes.size());
    }
    EXPECT_EQ(test::ReadFile(copy), bytes);
  }
  EXPECT_FALSE(platform::OpenForReading(dir.File("missing.gpx").c_str()));
}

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
    EXPECT_TRUE(platform::Truncate(out.get()));
    std::fputs("xy", out.get());
  }
  EXPECT_EQ(test::ReadFile(path), "xy");
}

TEST(Platform, OneFileByEverySpellingOfItsName) {
  TempDir dir;
  const std::string file = dir.Write("in.gpx", "<gpx/>");
  const std::string other = dir.Write("other.gpx", "<gpx/>");
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_hard_link(test::PathOf(file), dir.path() / "link.gpx");
  const auto identity = platform::IdentityOf(file.c_str());
  ASSERT_TRUE(identity);

  std::vector<std::string> same = {dir.File("link.gpx"), dir.File("sub/../in.gpx"),
                                   dir.File("./in.gpx")};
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
    ASSERT_TRUE(c);
    EXPECT_EQ(c->length, row.length);
    EXPECT_EQ(c->codePoint, row.codePoint);
    EXPECT_EQ(c->width, row.width);
  }
  for (const std::string broken : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_FALSE(widths.At(broken, 0)) << broken.size();
  }
}

TEST(Platform, ArgumentsAsGiven) {
  if (test::kWindows) GTEST_SKIP() << "the arguments come from the process's wide command line";
  char program[] = "trailmark";
  char name[] = "Z\xC3\xBCrich.gpx";
  char* argv[] = {program, name, nullptr};
  EXPECT_EQ(platform::CommandLineArguments(2, argv),
            (std::vector<std::string>{"trailmark", "Z\xC3\xBCrich.gpx"}));
}

}  // namespace
}  // namespace trailmark
