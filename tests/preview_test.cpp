// The preview: its table and summary in process, and `trailmark --preview`
// as a user runs it, piped and on a terminal.
#include "preview.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace trailmark {
namespace {

const std::string kSource = TRAILMARK_SOURCE_DIR;
const std::string kSample = kSource + "/examples/sample.gpx";

TEST(DisplayColumns, PrintableTextAndItsWidth) {
  struct Case {
    const char* label;
    std::string text;
    std::string printable;
    std::size_t width;
  };
  const Case cases[] = {
      {"ASCII", "T1A2B3", "T1A2B3", 6},
      {"two-byte letters take one column",
       "\xC3\x9C"
       "ber",
       "\xC3\x9C"
       "ber",
       4},
      {"wide characters take two", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
      {"a combining mark takes none", "e\xCC\x81", "e\xCC\x81", 1},
      {"line ends and tabs", "a\r\nb\tc", "a\\r\\nb\\tc", 9},
      {"other control characters", "\x1B[1m\x7F", "\\x1b[1m\\x7f", 11},
      {"a C1 control character", "a\xC2\x85", "a\\xc2\\x85", 9},
      {"the C1 control CSI",
       "\xC2\x9B"
       "31m",
       "\\xc2\\x9b"
       "31m",
       11},
      {"a terminal title set by OSC", "\x1B]0;owned\x07", "\\x1b]0;owned\\x07", 16},
      {"bytes that are no whole character", "\xC3x\xFF", "\\xc3x\\xff", 9},
      // Format characters (category Cf) print nothing or reorder the line.
      {"zero-width space",
       "a\xE2\x80\x8B"
       "b",
       "a\\xe2\\x80\\x8b"
       "b",
       14},
      {"right-to-left override and pop",
       "\xE2\x80\xAE"
       "ab\xE2\x80\xAC",
       "\\xe2\\x80\\xae"
       "ab\\xe2\\x80\\xac",
       26},
      {"first strong isolate", "\xE2\x81\xA8", "\\xe2\\x81\\xa8", 12},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "x",
       "\\xef\\xbb\\xbf"
       "x",
       13},
      {"soft hyphen",
       "a\xC2\xAD"
       "b",
       "a\\xc2\\xad"
       "b",
       10},
      {"Arabic letter mark", "\xD8\x9C", "\\xd8\\x9c", 8},
  };
  // Without a UTF-8 locale the same characters are escaped; only widths
  // differ, every character that prints taking one column. Windows has no
  // such locales: its widths come from the Unicode library whatever the name.
  // The C library of the web build takes any name for a UTF-8 locale.
  const DisplayColumns display;
  const DisplayColumns fallback("no-such-locale.UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string printable = display.Printable(c.text);
    EXPECT_EQ(printable, c.printable);
    EXPECT_EQ(display.Width(printable), c.width);
    EXPECT_EQ(fallback.Printable(c.text), c.printable);
  }
  EXPECT_EQ(fallback.Width("\xE6\x97\xA5\xE6\x9C\xAC"), test::kWindows || test::kWeb ? 4u : 2u);
}

TEST(DisplayColumns, CutBetweenWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::size_t length;
  };
  const Case cases[] = {
      {"abc", 2, 2},
      {"abc", 5, 3},
      {"\xC3\x9C"
       "b",
       1, 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, 3},  // the second wide character does not fit
      {"\xE6\x97\xA5", 1, 0},
      {"e\xCC\x81x", 1, 3},  // the mark stays with its letter
  };
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.columns));
    EXPECT_EQ(display.Cut(c.text, c.columns), c.length);
  }
}

PreviewRow Row(std::string oldName, std::string newName, std::string symbol,
               std::string description) {
  return PreviewRow{
      true, std::move(oldName), std::move(newName), std::move(symbol), std::move(description), {}};
}

TEST(PreviewText, ColumnsAlignedByWidthAndCut) {
  const std::vector<PreviewRow> rows = {
      Row("GC1", "\xE6\x97\xA5\xE6\x9C\xAC", "Pin", "Fish & Chips"),
      Row("GC2", "M\xC3\xBChle", "", "\xE6\x97\xA5 wide"),
      Row("GC3", "x", "", ""),
  };
  const std::string summary =
      "3 waypoints\n"
      "no name is given to more than one waypoint\n"
      "every waypoint has a name\n";
  struct Case {
    std::optional<std::size_t> columns;
    std::string table;
  };
  // The first three columns take 8 + 2, 8 + 2 and 6 + 2 columns; a wide
  // character takes two of them, a two-byte letter one.
  const Case cases[] = {
      {std::nullopt,
       "old name  new name  symbol  description\n"
       "GC1       \xE6\x97\xA5\xE6\x9C\xAC      Pin     Fish & Chips\n"
       "GC2       M\xC3\xBChle             \xE6\x97\xA5 wide\n"
       "GC3       x\n"},
      {35,
       "old name  new name  symbol  descrip\n"
       "GC1       \xE6\x97\xA5\xE6\x9C\xAC      Pin     Fish & \n"
       "GC2       M\xC3\xBChle             \xE6\x97\xA5 wide\n"
       "GC3       x\n"},
      // 23 columns for the four (needs 8, 8, 6 and 12): 6, 6, 6 and 5; a
      // cut cell ends in the marker, and a row whose description is cut
      // away ends after its last text.
      {29,
       "old n\xE2\x80\xA6  new n\xE2\x80\xA6  symbol  descr\n"
       "GC1     \xE6\x97\xA5\xE6\x9C\xAC    Pin     Fish \n"
       "GC2     M\xC3\xBChle           \xE6\x97\xA5 wi\n"
       "GC3     x\n"},
      {10,
       "\xE2\x80\xA6  \xE2\x80\xA6  \xE2\x80\xA6  d\n"
       "\xE2\x80\xA6  \xE2\x80\xA6  \xE2\x80\xA6  F\n"
       "\xE2\x80\xA6  \xE2\x80\xA6\n"
       "\xE2\x80\xA6  x\n"},
      {6, "\n\n\n\n"},
  };
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns ? std::to_string(*c.columns) : "whole");
    EXPECT_EQ(PreviewText(rows, false, c.columns, display), c.table + summary);
  }
}

// A column padded to one long name took the whole row; now every row fits
// at every width, and a column that needs less than its share keeps it all.
TEST(PreviewText, EveryRowFitsAnyWidth) {
  const std::vector<PreviewRow> rows = {
      Row("01_Museum of the old \xE6\x97\xA5\xE6\x9C\xAC town hall, upper floor", "GC1", "Geocache",
          "Lab 0/0 a description of forty characters"),
      Row("02_x", "GC2", "Geocache Found",
          "\xE2\x80\xAE"
          "reversed"),
  };
  const DisplayColumns display;
  const std::string whole = PreviewText(rows, false, std::nullopt, display);
  for (std::size_t columns = 0; columns <= 140; ++columns) {
    SCOPED_TRACE(columns);
    std::istringstream lines(PreviewText(rows, false, columns, display));
    std::string line;
    for (std::size_t i = 0; i <= rows.size() && std::getline(lines, line); ++i) {
      EXPECT_LE(display.Width(line), columns) << line;
      // From 30 columns on, every new name is shown whole.
      if (columns >= 30 && i > 0) {
        EXPECT_NE(line.find("  GC" + std::to_string(i) + " "), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(PreviewText(rows, false, 140, display), whole);
  // At 80 columns the long name is cut to its share, the short columns stay
  // whole and the description keeps the rest.
  const std::string at80 = PreviewText(rows, false, 80, display);
  EXPECT_NE(at80.find("\n01_Museum of the old \xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6  GC1       "
                      "Geocache        Lab 0/0 a description of f\n"),
            std::string::npos)
      << at80;
}

// A waypoint left out has no new name or symbol: its reason takes the room
// of those columns too, so that at 80 columns "beyond the nearest 5000" is
// whole beside caches whose symbols and names are long.
TEST(PreviewText, AReasonLeftOutStandsFromTheSecondColumn) {
  PreviewRow leftOut =
      Row("PK1WA7Z", "", "", PreviewLeftOutText(LeaveOut::kBeyondNearest, true, 5000));
  leftOut.leftOut = LeaveOut::kBeyondNearest;
  const std::vector<PreviewRow> rows = {
      Row("GC1WA7Z", "U1WA7Z Stadtloofer", "Stages of a Multicache",
          "Die verr\xC3\xBC"
          "ckte Kuh"),
      leftOut,
  };
  struct Case {
    std::size_t columns;
    std::string table;
  };
  const Case cases[] = {
      {80,
       "old name  new name            symbol                  description\n"
       "GC1WA7Z   U1WA7Z Stadtloofer  Stages of a Multicache  Die verr\xC3\xBC"
       "ckte Kuh\n"
       "PK1WA7Z   left out with its cache: beyond the nearest 5000\n"},
      {40,
       "old name  new name   symbol     descript\n"
       "GC1WA7Z   U1WA7Z S\xE2\x80\xA6  Stages o\xE2\x80\xA6  Die verr\n"
       "PK1WA7Z   left out with its cache: beyon\n"},
  };
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = PreviewText(rows, false, c.columns, display);
    EXPECT_EQ(text.substr(0, text.find("2 waypoints")), c.table);
  }
}

TEST(PreviewText, Summary) {
  struct Case {
    const char* label;
    std::vector<PreviewRow> rows;
    bool uniqueNames;
    std::string summary;
  };
  PreviewRow nameless = Row("", "", "", "");
  nameless.hasName = false;
  const auto noLetter = [](std::string name, std::string key) {
    PreviewRow row = Row(name, name, "", "");
    row.missingPrefixKey = std::move(key);
    return row;
  };
  const Case cases[] = {
      {"no waypoint",
       {},
       false,
       "0 waypoints\nno name is given to more than one waypoint\nevery waypoint has a name\n"},
      {"names shared, folded",
       {Row("a", "T1", "", ""), Row("b", "t1", "", ""), Row("c", "T1", "", ""),
        Row("d", "X", "", ""), Row("e", "x", "", ""), Row("f", "Y", "", "")},
       false,
       "6 waypoints\n2 names are given to more than one waypoint, 5 waypoints in all\n"
       "every waypoint has a name\n"
       "a receiver keeps one waypoint per name: `Waypoint_Unique = Yes` numbers the shared "
       "names\n"},
      {"shared with the key on: no advice",
       {Row("a", "T1", "", ""), Row("b", "T1", "", "")},
       true,
       "2 waypoints\n1 name is given to more than one waypoint, 2 waypoints in all\n"
       "every waypoint has a name\n"},
      // The same waypoint again (its name text and its new name an earlier
      // one's) is one waypoint on the receiver, as unique names count it.
      {"the same waypoint again",
       {Row("GC1", "T1", "", ""), Row("GC2", "T2", "", ""), Row("GC1", "t1", "", "")},
       false,
       "3 waypoints\nno name is given to more than one waypoint\nevery waypoint has a name\n"},
      {"the same waypoint again with unique names",
       {Row("GC1", "T1", "", ""), Row("GC1", "T1", "", "")},
       true,
       "2 waypoints\nno name is given to more than one waypoint\nevery waypoint has a name\n"},
      {"another waypoint given the name of one met twice",
       {Row("GC1", "T1", "", ""), Row("GD1", "T1", "", ""), Row("GC1", "T1", "", "")},
       false,
       "3 waypoints\n1 name is given to more than one waypoint, 2 waypoints in all\n"
       "every waypoint has a name\n"
       "a receiver keeps one waypoint per name: `Waypoint_Unique = Yes` numbers the shared "
       "names\n"},
      {"empty name texts are never the same waypoint",
       {Row("", "T1", "", ""), Row("", "T1", "", "")},
       false,
       "2 waypoints\n1 name is given to more than one waypoint, 2 waypoints in all\n"
       "every waypoint has a name\n"
       "a receiver keeps one waypoint per name: `Waypoint_Unique = Yes` numbers the shared "
       "names\n"},
      {"empty names and a waypoint without a name element",
       {Row("a", "", "", ""), nameless, Row("b", "B", "", "")},
       false,
       "3 waypoints\nno name is given to more than one waypoint\n"
       "2 waypoints are left without a name\n"},
      {"waypoints without a type letter, keys in the order met",
       {noLetter("a", "Wherigo_Prefix"), noLetter("b", "Lab_Prefix"), Row("c", "c", "", ""),
        noLetter("d", "Wherigo_Prefix")},
       false,
       "every waypoint has a name\n3 waypoints have no type letter: set Wherigo_Prefix, "
       "Lab_Prefix\n"},
      {"one waypoint",
       {noLetter("a", "Giga_Prefix")},
       false,
       "every waypoint has a name\n1 waypoint has no type letter: set Giga_Prefix\n"},
      {"a key made of a type text with control characters",
       {noLetter("a", "\x1B]0;x\x07\xE2\x80\xAE_Prefix")},
       false,
       "every waypoint has a name\n1 waypoint has no type letter: set "
       "\\x1b]0;x\\x07\\xe2\\x80\\xae_Prefix\n"},
  };
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = PreviewText(c.rows, c.uniqueNames, std::nullopt, display);
    ASSERT_GE(text.size(), c.summary.size());
    EXPECT_EQ(text.substr(text.size() - c.summary.size()), c.summary);
  }
}

// The line naming a document fits the width as a name does, cut with the
// marker; it stands before the document's first row, and after the last row
// for a document without rows.
TEST(PreviewText, DocumentLinesFitTheWidth) {
  const std::vector<PreviewRow> rows = {Row("GC1", "T1", "", ""), Row("GC2", "T2", "", "")};
  const std::vector<PreviewSection> sections = {
      {0, "1234567.gpx (in /home/anna/Downloads/1234567.zip)"},
      {1, "\xE6\x9D\xB1\xE4\xBA\xAC.gpx (in q.zip)"},
      {2, "empty.gpx"}};
  struct Case {
    std::optional<std::size_t> columns;
    std::string table;
  };
  const Case cases[] = {
      {std::nullopt,
       "old name  new name  symbol  description\n"
       "1234567.gpx (in /home/anna/Downloads/1234567.zip)\n"
       "GC1       T1\n"
       "\xE6\x9D\xB1\xE4\xBA\xAC.gpx (in q.zip)\n"
       "GC2       T2\n"
       "empty.gpx\n"},
      {20,
       "old\xE2\x80\xA6  new\xE2\x80\xA6  sy\xE2\x80\xA6  des\n"
       "1234567.gpx (in /ho\xE2\x80\xA6\n"
       "GC1   T1\n"
       "\xE6\x9D\xB1\xE4\xBA\xAC.gpx (in q.zip)\n"
       "GC2   T2\n"
       "empty.gpx\n"},
      // Each wide character takes two of the twelve columns.
      {12,
       "o\xE2\x80\xA6  n\xE2\x80\xA6  \xE2\x80\xA6  d\n"
       "1234567.gpx\xE2\x80\xA6\n"
       "G\xE2\x80\xA6  T1\n"
       "\xE6\x9D\xB1\xE4\xBA\xAC.gpx (i\xE2\x80\xA6\n"
       "G\xE2\x80\xA6  T2\n"
       "empty.gpx\n"},
  };
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns ? std::to_string(*c.columns) : "whole");
    const std::string text = PreviewText(rows, false, c.columns, display, sections);
    EXPECT_EQ(text.substr(0, text.find(" waypoints\n") - 1), c.table);
  }
}

// ---- the program ---------------------------------------------------------------

TEST(Preview, SampleAsCheckedIn) {
  const std::string ini = kSource + "/examples/car.ini";
  const std::string expected = test::ReadFile(kSource + "/tests/examples/car.preview.txt");
  ASSERT_FALSE(expected.empty());
  const test::RunResult named = test::Run({"--preview", ini, kSample});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, expected);

  test::RunOptions piped;
  piped.input = test::ReadFile(kSample);
  const test::RunResult fromStdin = test::Run({"--preview", ini}, piped);
  EXPECT_EQ(fromStdin.status, 0);
  EXPECT_EQ(fromStdin.out, expected);
}

// A cache whose type has no prefix setting is counted when the name format
// of caches inserts the prefix; a waypoint without cache data is not.
TEST(Preview, CountsCachesWithoutATypeLetter) {
  const std::string gpx =
      "<gpx>"
      "<wpt><name>GC1</name><groundspeak:cache><groundspeak:type>Wherigo Cache"
      "</groundspeak:type></groundspeak:cache></wpt>"
      "<wpt><name>GC2</name><groundspeak:cache><groundspeak:type>Lab Cache"
      "</groundspeak:type></groundspeak:cache></wpt>"
      "<wpt><name>GC3</name><groundspeak:cache><groundspeak:type>Traditional Cache"
      "</groundspeak:type></groundspeak:cache></wpt>"
      "<wpt><name>PK3</name><type>Waypoint|Parking Area</type></wpt>"
      "</gpx>";
  const std::pair<const char*, const char*> rows[] = {
      {"Waypoint_Format = %C%I\n",
       "2 waypoints have no type letter: set Wherigo_Prefix, "
       "Lab_Prefix\n"},
      {"Waypoint_Format = %y%%C %I\nAdditional_Waypoint_Format = %I\n",
       "2 waypoints have no type letter: set Wherigo_Prefix, Lab_Prefix\n"},
      {"Waypoint_Format = %%C%I\nAdditional_Waypoint_Format = %C%I\n", ""},
      {"Waypoint_Format = %C%I\nLab_Prefix = L\nWherigo_Prefix = I\n", ""},
  };
  for (const auto& [settings, line] : rows) {
    SCOPED_TRACE(settings);
    test::TempDir dir;
    const auto result =
        test::Run({"--preview", dir.Write("s.ini", settings), dir.Write("q.gpx", gpx)});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.ends_with("every waypoint has a name\n" + std::string(line)))
        << result.out;
  }
}

TEST(Preview, FailsAsARunDoes) {
  test::TempDir dir;
  const std::string ini = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string broken = dir.Write("broken.gpx", "<gpx>\n<wpt><name>x</name></gpx>\n");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"missing settings file, missing input",
       {"--preview", dir.File("none.ini"), dir.File("none.gpx")},
       10,
       "Error opening settings file: " + dir.File("none.ini") + "\nNo such file or directory\n"},
      {"missing input",
       {"--preview", ini, dir.File("none.gpx")},
       3,
       "Error opening input file: " + dir.File("none.gpx") + "\nNo such file or directory\n"},
      {"malformed document: no rows",
       {"--preview", ini, broken},
       6,
       "Parse error at line 2:\nmismatched tag\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult result = test::Run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
  }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Runs the program with standard output on `terminal`, which reports
// `columns` (0: none), and with `COLUMNS` set to `environment` or unset;
// returns what the terminal received. Closes the terminal's slave side.
std::string RunOnTerminal(test::Terminal& terminal, const std::vector<std::string>& args,
                          unsigned short columns, const char* environment) {
  const int master = terminal.master;
  const int slave = terminal.slave;
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);  // LF stays LF
  ::tcsetattr(slave, TCSANOW, &mode);
  winsize size{};
  size.ws_col = columns;
  ::ioctl(slave, TIOCSWINSZ, &size);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, 1);
    if (environment) {
      ::setenv("COLUMNS", environment, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
    test::ExecProgram(args);
  }
  terminal.CloseSlave();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}
#endif

TEST(Preview, OnATerminalRowsFitItsWidth) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a pseudo-terminal, which a Windows program cannot be given";
#elif defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "needs a pseudo-terminal and a fork, which a WebAssembly program has not";
#else
  const std::vector<std::string> args = {"--preview", kSource + "/examples/car.ini", kSample};
  const std::string whole = test::ReadFile(kSource + "/tests/examples/car.preview.txt");
  struct Case {
    const char* label;
    unsigned short columns;
    const char* environment;
    std::optional<std::size_t> width;
  };
  const Case cases[] = {
      {"the terminal's width", 60, "200", 60},
      {"COLUMNS when the terminal gives none", 0, "55", 55},
      {"a narrow terminal", 30, nullptr, 30},
      {"neither: whole rows", 0, nullptr, std::nullopt},
  };
  // The table is the heading and one row per waypoint; the summary follows.
  std::size_t tableLines = 0;
  std::istringstream wholeLines(whole);
  for (std::string line; std::getline(wholeLines, line) && !line.ends_with(" waypoints");) {
    ++tableLines;
  }
  const DisplayColumns display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::Terminal terminal;
    if (!terminal.failure.empty()) GTEST_SKIP() << terminal.failure;
    const std::string out = RunOnTerminal(terminal, args, c.columns, c.environment);
    if (!c.width) {
      EXPECT_EQ(out, whole);
      continue;
    }
    EXPECT_NE(out, whole);
    // The rows fit the width, and the summary is the same.
    std::istringstream cutLines(out);
    std::string line;
    for (std::size_t i = 0; i < tableLines && std::getline(cutLines, line); ++i) {
      SCOPED_TRACE(line);
      EXPECT_LE(display.Width(line), *c.width);
    }
    std::string summary;
    std::getline(cutLines, summary, '\0');
    EXPECT_TRUE(whole.ends_with(summary) && !summary.empty()) << summary;
  }
#endif
}

}  // namespace
}  // namespace trailmark
