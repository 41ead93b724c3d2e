/*
 * Tests the settings reader from single lines up to whole files. Many tests are tables: a row
 * holds input bytes and the expected result, and SCOPED_TRACE adds the row's label or key to a
 * failure message. StreamOf turns bytes into a stream, ReadSettingsStream fills a SettingsList
 * from it, and GetSetting or EntriesOf shows what was stored. ParseSettingLine and ReadLine also
 * have tables of their own, so a failure can be narrowed to parsing, splitting or storing. Each
 * test builds its own lists and streams, so their order does not matter.
 */
#include "ini_settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rewrite.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using namespace std::string_literals;
using Entry = std::pair<std::string, std::string>;

// A stream that yields exactly `bytes`, NUL bytes included.
FilePtr StreamOf(const std::string& bytes) {
  return test::InputStream(bytes);
}

std::string Repeated(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> ReadAllLines(SettingsInput& input) {
  std::vector<std::string> lines;
  std::string line;
  // Ended() turns true only once a read has met the end of the input, so at least one line is
  // read. That is why "a\n" gives "a" and then "", and an empty stream gives one empty line.
  while (!input.Ended()) {
    EXPECT_TRUE(ReadLine(line, input));
    lines.push_back(line);
  }
  return lines;
}

// The lines of `bytes` read from a stream, checked to be those read from
// the same bytes in memory.
std::vector<std::string> ReadAllLines(const std::string& bytes) {
  // The owner of the stream is declared before the input that borrows its raw pointer, so it is
  // destroyed after it.
  const FilePtr stream = StreamOf(bytes);
  SettingsInput fromStream(stream.get());
  SettingsInput fromText(bytes);
  const std::vector<std::string> lines = ReadAllLines(fromStream);
  EXPECT_EQ(ReadAllLines(fromText), lines) << "read from memory";
  return lines;
}

// Copies the entries into an ordered map, so that comparisons do not depend on the order in which
// the list holds them. The keys are the stored, folded spellings.
std::map<std::string, std::string> EntriesOf(const SettingsList& list) {
  return {list.entries.begin(), list.entries.end()};
}

TEST(IniSettings, LineRules) {
  struct Row {
    const char* label;
    std::string line;
    std::optional<Entry> expected;
  };
  // The search for the separator starts after the first byte of the key, so "==x" splits at its
  // second = into "=" and "x", while "=x" has no separator left. Rows with a NUL need the s
  // suffix, because a plain literal would be cut at the NUL when converted to std::string.
  const Row rows[] = {
      {"blanks around key, separator and value", "  Waypoint_Format  =  %C%I  ",
       Entry{"Waypoint_Format", "%C%I"}},
      {"tabs are blanks too", "\tKey\t=\tv\t", Entry{"Key", "v"}},
      {"no blanks at all", "K=V", Entry{"K", "V"}},
      {"further = belong to the value", "Desc_Format = a=b", Entry{"Desc_Format", "a=b"}},
      {"a value that starts with =", "k = = v", Entry{"k", "= v"}},
      {"inner blanks of the value stay", "k = a  b\tc ", Entry{"k", "a  b\tc"}},
      {"inner blanks of the key stay", "Waypoint Format = x", Entry{"Waypoint Format", "x"}},
      {"a leading = is part of the key and no separator follows", "=x", std::nullopt},
      {"a leading = is part of the key", "==x", Entry{"=", "x"}},
      {"a lone =", "=", std::nullopt},
      {"key = with blanks before the separator", "= = x", Entry{"=", "x"}},
      {"empty value", "Key =", std::nullopt},
      {"blank value", "Key =  \t ", std::nullopt},
      {"empty value without blanks", "Key=", std::nullopt},
      {"a comment-looking key", "; a = b", Entry{"; a", "b"}},
      {"a section header has no =", "[Symbols]", std::nullopt},
      {"a comment without =", "# note", std::nullopt},
      {"empty line", "", std::nullopt},
      {"one blank", " ", std::nullopt},
      {"blank line", " \t \t", std::nullopt},
      {"a NUL ends the line", "key=val\0ue"s, Entry{"key", "val"}},
      {"a NUL before the separator hides it", "ke\0y=v"s, std::nullopt},
      {"a NUL right after the separator empties the value", "key=\0v"s, std::nullopt},
      {"bytes above 0x7F are kept", "K\xC3\xA4y = \xC3\xA9t\xC3\xA9 \xFF",
       Entry{"K\xC3\xA4y", "\xC3\xA9t\xC3\xA9 \xFF"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto parsed = ParseSettingLine(row.line);
    // The test has to stop on a mismatch: a line that parses although its row expects nothing
    // would otherwise lead to dereferencing an empty optional below.
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->first, row.expected->first);
      EXPECT_EQ(parsed->second, row.expected->second);
    }
  }
}

TEST(IniSettings, ReadLineSplitsLongLinesAndEndsAtCrOrLf) {
  struct Row {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string x1023(1023, 'x');
  // A line takes up to 1023 bytes including its end byte: 1022 bytes and an LF fit together, but
  // after 1023 bytes the LF is left over and reads as an empty line. In the cut character row, C3
  // is byte 1023, so A9 is still taken as byte 1024 and the line ends there. The "d" is a separate
  // literal because it is a hex digit and would otherwise be absorbed into the escape before it.
  const Row rows[] = {
      {"1500 bytes are read as 1023 and 477",
       std::string(1500, 'a') + "\nb",
       {std::string(1023, 'a'), std::string(477, 'a'), "b"}},
      {"a 1023-byte line leaves its LF for an empty line", x1023 + "\nb", {x1023, "", "b"}},
      {"1022 bytes fit with their LF",
       std::string(1022, 'y') + "\nb",
       {std::string(1022, 'y'), "b"}},
      {"a CR LF pair gives an empty line", "a\r\nb\r\n", {"a", "", "b", "", ""}},
      {"CR alone ends a line", "a\rb", {"a", "b"}},
      {"the end of the stream ends the last line", "a\nb", {"a", "b"}},
      {"a final LF gives a last empty line", "a\n", {"a", ""}},
      {"an empty stream gives one empty line", "", {""}},
      {"NUL bytes are stored", "k=v\0w\n"s, {"k=v\0w"s, ""}},
      {"a character the limit cuts ends the line after it",
       std::string(1022, 'c') + "\xC3\xA9" + "d",
       {std::string(1022, 'c') + "\xC3\xA9", "d"}},
      {"a lead byte at the limit without its continuation",
       std::string(1022, 'c') + "\xC3" + "d",
       {std::string(1022, 'c') + "\xC3", "d"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(ReadAllLines(row.bytes), row.lines);
  }
}

TEST(IniSettings, CrLfFileReadsLikeLfFile) {
  const std::string lines[] = {
      "[Symbols]", "  Waypoint_Format  =  %C%I  ", "Desc_Format = a=b", "Key =",
      "==x",       "TRADITIONAL_PREFIX=Q"};
  std::string lf;
  std::string crlf;
  for (const auto& line : lines) {
    lf += line + "\n";
    // Each CR LF yields an extra empty line when read, which parses to no entry, so both files
    // must end up with the same settings.
    crlf += line + "\r\n";
  }
  SettingsList fromLf;
  SettingsList fromCrLf;
  ASSERT_TRUE(ReadSettingsStream(fromLf, StreamOf(lf).get()));
  ASSERT_TRUE(ReadSettingsStream(fromCrLf, StreamOf(crlf).get()));
  // Six lines give four entries: the section header has no separator and "Key =" has no value. The
  // keys appear in lower case because that is how they are stored.
  const std::map<std::string, std::string> expected = {
      {"waypoint_format", "%C%I"}, {"desc_format", "a=b"}, {"=", "x"}, {"traditional_prefix", "Q"}};
  EXPECT_EQ(EntriesOf(fromLf), expected);
  EXPECT_EQ(EntriesOf(fromCrLf), expected);
}

TEST(IniSettings, LongLineRemainderAndNulInAFile) {
  // The rest of an overlong line is a line of its own, and a NUL ends the
  // text of its line without hiding the following lines.
  const std::string bytes = "Desc_Format = " + std::string(1023 - 14, 'd') + "Next = 1\n" +
                            "Found_Yes = ye\0s\nLast = z"s;
  // The key and separator take 14 bytes and the d's 1009, which fills the limit of 1023 exactly,
  // so "Next = 1" starts a new line and becomes an entry of its own.
  SettingsList list;
  ASSERT_TRUE(ReadSettingsStream(list, StreamOf(bytes).get()));
  EXPECT_EQ(GetSetting(list, "Desc_Format"), std::string(1009, 'd'));
  EXPECT_EQ(GetSetting(list, "Next"), "1");
  EXPECT_EQ(GetSetting(list, "Found_Yes"), "ye");
  EXPECT_EQ(GetSetting(list, "Last"), "z");
  EXPECT_EQ(list.entries.size(), 4u);
}

TEST(IniSettings, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string mark(kByteOrderMark);
  // If the three bytes of the mark counted towards the limit, the first line would end three d's
  // early and the next key would read "dddNext" instead of "Next".
  const std::string longFirst = "Desc_Format = " + std::string(1023 - 14, 'd') + "Next = 1\n";
  struct Row {
    const char* label;
    std::string withMark;
    std::string without;  // the same settings as the file reads them
  };
  const Row rows[] = {
      {"first key", mark + "Waypoint_Format = %C\r\nX = 1\n", "Waypoint_Format = %C\r\nX = 1\n"},
      {"the line limit counts after the mark", mark + longFirst, longFirst},
      {"a mark alone", mark, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SettingsList fromMarked;
    SettingsList expected;
    ASSERT_TRUE(ReadSettingsStream(fromMarked, StreamOf(row.withMark).get()));
    ASSERT_TRUE(ReadSettingsStream(expected, StreamOf(row.without).get()));
    EXPECT_EQ(EntriesOf(fromMarked), EntriesOf(expected));
  }
  // A mark later in the file, or the first bytes of one, are text of a key.
  SettingsList list;
  ASSERT_TRUE(ReadSettingsStream(list, StreamOf("\xEF\xBBY = 2\n" + mark + "Z = 3\n").get()));
  EXPECT_EQ(GetSetting(list, "\xEF\xBBY"), "2");
  EXPECT_EQ(GetSetting(list, mark + "Z"), "3");
  EXPECT_EQ(list.entries.size(), 2u);
}

TEST(IniSettings, ReadErrorIsReported) {
  test::TempDir dir;
  const FilePtr stream = test::UnreadableStream(dir);
  SettingsList list;
  // The return value is what tells a failed read from an empty file, since both leave the list
  // without entries.
  EXPECT_FALSE(ReadSettingsStream(list, stream.get()));
  EXPECT_TRUE(list.entries.empty());
}

TEST(IniSettings, KeysFoldOnlyAsciiCapitalsAndTheNewestEntryWins) {
  SettingsList list;
  // Two pairs of lines differ only in the case of their keys, so the later line of each pair must
  // replace the value of the earlier one.
  ASSERT_TRUE(ReadSettingsStream(list, StreamOf("Traditional_Prefix = T\n"
                                                "TRADITIONAL_PREFIX=Q\n"
                                                "Found = one\n"
                                                "found = two\n"
                                                "K\xC3\x84y = upper\n"
                                                "[ = bracket\n"
                                                "Waypoint Format = spaced\n")
                                           .get()));
  struct Row {
    std::string key;
    std::optional<std::string_view> value;
  };
  // The key asked for is folded like the stored one but not trimmed, so the row with a trailing
  // blank finds nothing. "K\xC3\x84Y" matches because only its K and Y change, while the bytes of
  // the letter between them stay as they are.
  const Row rows[] = {
      {"Traditional_Prefix", "Q"},
      {"traditional_prefix", "Q"},
      {"tRaDiTiOnAl_PrEfIx", "Q"},
      {"FOUND", "two"},
      {"K\xC3\x84Y", "upper"},
      {"k\xC3\xA4y", std::nullopt},  // only A-Z fold, not the bytes of a UTF-8 letter
      {"[", "bracket"},
      {"{", std::nullopt},  // `[` and `{` differ by the same bit as `A` and `a`
      {"Waypoint Format", "spaced"},
      {"Waypoint_Format", std::nullopt},
      {"", std::nullopt},
      {"Traditional_Prefix ", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(GetSetting(list, row.key), row.value);
  }
  // GetSetting folds its argument and so cannot show how a key is stored. Looking in the copied
  // map checks the stored spelling itself.
  EXPECT_EQ(EntriesOf(list).count("traditional_prefix"), 1u);
  EXPECT_EQ(EntriesOf(list).count("k\xC3\x84y"), 1u);
}

// A value from GetSetting refers to storage inside the list, so adding other keys must not move
// it. The value is short on purpose for this check: std::string commonly keeps such text inside
// the object, so a container that relocated its strings while growing would leave the view
// dangling.
TEST(IniSettings, BorrowedValuesSurviveLaterEntries) {
  SettingsList list;
  WriteSetting(list, "Waypoint_Format", "%C%I");
  const auto value = GetSetting(list, "waypoint_format");
  ASSERT_TRUE(value);
  for (int i = 0; i < 2000; ++i) WriteSetting(list, "Key_" + std::to_string(i), "v");
  EXPECT_EQ(*value, "%C%I");
  // Equal text alone could be luck with stale memory, so the address is compared as well.
  EXPECT_EQ(value->data(), GetSetting(list, "Waypoint_Format")->data());
}

TEST(IniSettings, DefaultsAreTheTwentyBuiltInEntries) {
  const std::pair<const char*, const char*> expected[] = {
      {"Benchmark_Prefix", "X"},
      {"CITO_Event_Prefix", "C"},
      {"Earthcache_Prefix", "G"},
      {"Event_Prefix", "E"},
      {"Letterbox_Hybrid_Prefix", "B"},
      {"Locationless_Prefix", "L"},
      {"Mega_Prefix", "E"},
      {"Multi_Prefix", "M"},
      {"No_Type_Prefix", "W"},
      {"Project_APE_Prefix", "A"},
      {"Traditional_Prefix", "T"},
      {"Unknown_Prefix", "U"},
      {"Virtual_Prefix", "V"},
      {"Webcam_Prefix", "W"},
      {"Active_Yes", "Y"},
      {"Active_No", "N"},
      {"Bug_Yes", "Y"},
      {"Bug_No", "N"},
      {"Found_Yes", "Y"},
      {"Found_No", "N"},
  };
  SettingsList list;
  WriteDefaultSettings(list);
  // The count catches an extra default, which the lookups below would not notice.
  EXPECT_EQ(list.entries.size(), 20u);
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(GetSetting(list, key), value);
  }

  // A settings file read afterwards overrides a default but cannot remove it.
  ASSERT_TRUE(ReadSettingsStream(list, StreamOf("traditional_prefix = Q\nFound_Yes =\n").get()));
  // The lower-case key folds to that of the default and replaces its value. "Found_Yes =" parses
  // to no entry because its value is empty, so the default stays and the count remains 20.
  EXPECT_EQ(GetSetting(list, "Traditional_Prefix"), "Q");
  EXPECT_EQ(GetSetting(list, "Found_Yes"), "Y");
  EXPECT_EQ(list.entries.size(), 20u);
}

// Each file is read as a run reads its settings file: the first bytes tell
// its kind, and a file of another kind is read no further than they go.
TEST(SettingsFileKind, ToldByTheFirstBytesOfTheReading) {
  // Widens ASCII text only, by pairing each character with a NUL byte. The braces matter: with
  // parentheses, std::string('\0', c) would mean zero copies of c. No byte-order mark is added, so
  // a row that wants one puts it in front.
  const auto utf16 = [](std::string_view text, bool bigEndian) {
    std::string wide;
    for (const char c : text) wide += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return wide;
  };
  std::string highBytes;
  // The values stay within 0x80 to 0xFF, starting 80, A5, CA, EF, 94. The first is already a
  // continuation byte without a lead byte, and no line end occurs among the 600 bytes.
  for (int i = 0; i < 600; ++i) highBytes.push_back(static_cast<char>(0x80 + (i * 37) % 0x80));
  std::string controls;
  // The last byte of each group runs from 1 to 8, which stops short of tab, LF and CR, so none of
  // these controls is one that ordinary text contains.
  for (int i = 0; i < 300; ++i) controls += "\x1B[" + std::string(1, static_cast<char>(1 + i % 8));
  const std::string pocketQuery =
      test::MakeZip({{"1234567.gpx", "<gpx>" + std::string(5000, ' ') + "</gpx>"}});
  // An archive without members consists of just the 22-byte end record, 4 bytes of signature and
  // 18 of zeros, so it does not begin like an archive that has a member.
  const std::string emptyZip = "PK\x05\x06"s + std::string(18, '\0');
  const std::string settings = "Waypoint_Format = %C%I\n";
  struct Row {
    const char* label;
    std::string bytes;
    SettingsFileKind kind;
    std::size_t line;  // the line the file's text starts on
  };
  const Row rows[] = {
      {"an empty file", "", SettingsFileKind::kSettings, 1},
      {"settings with comments, CR LF and a byte-order mark",
       "\xEF\xBB\xBF\r\n\r\n# Mine\r\n" + settings, SettingsFileKind::kSettings, 3},
      {"a value in ISO-8859-1", "Desc_Format = M\xFChle %N\nNo_Size = \xE4\n",
       SettingsFileKind::kSettings, 1},
      {"values in a script of three-byte characters",
       "Desc_Format = " + Repeated("\xE6\xBC\xA2", 200) + "\n", SettingsFileKind::kSettings, 1},
      {"a NUL byte past the first bytes", Repeated(settings, 30) + '\0' + settings,
       SettingsFileKind::kSettings, 1},
      {"a GPX file after a blank line and a mark",
       "\xEF\xBB\xBF\r\n  <?xml version=\"1.0\"?>\n<gpx>\n" + settings + "</gpx>\n",
       SettingsFileKind::kXml, 2},
      {"a GPX file in UTF-16, little-endian with a mark",
       "\xFF\xFE" + utf16("<?xml version=\"1.0\"?>\n<gpx/>\n", false), SettingsFileKind::kXml, 1},
      {"a GPX file in UTF-16, big-endian after an empty line",
       utf16("\n<?xml version=\"1.0\"?>\n<gpx/>\n", true), SettingsFileKind::kXml, 2},
      {"a pocket query", pocketQuery, SettingsFileKind::kArchive, 1},
      {"an empty zip archive", emptyZip, SettingsFileKind::kArchive, 1},
      {"settings saved as UTF-16", utf16(settings, false), SettingsFileKind::kBinary, 1},
      {"a NUL byte among settings", settings + '\0' + settings, SettingsFileKind::kBinary, 1},
      {"bytes that are no UTF-8", highBytes, SettingsFileKind::kBinary, 1},
      {"control characters", controls, SettingsFileKind::kBinary, 1},
      {"a device without end", std::string(1 << 20, '\0'), SettingsFileKind::kBinary, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const FilePtr stream = StreamOf(row.bytes);
    SettingsList list;
    SettingsFileHead head;
    // Meeting a file of another kind is no read error, so the call succeeds for all rows and the
    // kind is reported through head alone.
    ASSERT_TRUE(ReadSettingsStream(list, stream.get(), &head));
    EXPECT_EQ(head.Kind(), row.kind);
    EXPECT_EQ(head.IsOtherKind(), row.kind != SettingsFileKind::kSettings);
    EXPECT_EQ(head.FirstTextLine(), row.line);
    if (row.kind == SettingsFileKind::kSettings) {
      // The end-of-file flag is set only when a read runs into the end, so this shows that a
      // settings file was read completely.
      EXPECT_TRUE(std::feof(stream.get()));
    } else {
      // No more than the line that completes the first bytes is read.
      EXPECT_LE(static_cast<std::size_t>(std::ftell(stream.get())),
                kSettingsKindBytes + kMaxSettingsLine + 3);
    }
  }
}

}  // namespace
}  // namespace trailmark
