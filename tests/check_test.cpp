// The settings check, run as a user runs it: `trailmark --check FILE`.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "check.hpp"
#include "ini_settings.hpp"
#include "rewrite.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;

// Joins `n` copies of `s`; zero copies give an empty string. It builds the inputs whose size
// matters below.
std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each row is a whole settings file with the exact report expected for it. The texts are compared
// in full, so a change of wording, of the order of findings or of the closing count fails here.
TEST(Check, ReportsWhatARunSilentlyIgnores) {
  struct Row {
    const char* label;
    std::string settings;
    std::string report;  // `@` stands for the path of the file
    // The exit status goes with the report: 0 when nothing was found, 8 when the file has
    // problems, and 14 when it is another kind of file, in which case the report is one line
    // without a count.
    int status;
  };
  const std::string longLine = "Desc_Format = " + std::string(1500 - 14, 'x');
  const Row rows[] = {
      {"comments, blanks, sections and CR LF are fine",
       "# comment\r\n\r\n; note\r\n[Symbols]\r\n  Waypoint_Format  =  %C%I  \r\nFound = Flag, "
       "Blue\r\n",
       "@: no problems found\n", 0},
      {"an empty file", "", "@: no problems found\n", 0},
      {"keys of every shape the program reads",
       "waypoint_format = %C%I%5 %%%n%0\nDESC_MAX_LENGTH = 50\nDesc_Allowed_Chars = -\n"
       "No_Size = ?\nActive_No = n\nBug_Yes = b\nFound_No = f\nNot_Found = s\n"
       "Traditional_Prefix = T\nProject_APE Cache_Prefix = A\nMega_Prefix = M\n"
       "Waypoint_Parking_Prefix = P\nWaypoint_Parking = Parking Area\nVirtual_Virtual_ = V\n"
       "Traditional_Not chosen_Found = x\nLost_Found = x\nCITO_Event_ = x\n"
       "Letterbox_Hybrid_Micro_Not_Found = x\nMulti_Found = x\nGPX_Version = 1.0\n"
       "Other_Prefix = O\nUser_Prefix = Z\n",
       "@: no problems found\n", 0},
      {"keys with a near miss",
       "Waypoint Format = %C%I\nDesc_Max_Lenght = 30\nfound_ye = x\nWaypoint_Formt = %C\n",
       "@:1: `Waypoint Format` is never read; did you mean `Waypoint_Format`?\n"
       "@:2: `Desc_Max_Lenght` is never read; did you mean `Desc_Max_Length`?\n"
       "@:3: `found_ye` is never read; did you mean `Found_Yes`?\n"
       "@:4: `Waypoint_Formt` is never read; did you mean `Waypoint_Format`?\n"
       "@: 4 problems found\n",
       8},
      {"open-ended keys taken by their shape",
       "Tradtional_Found = x\nTraditional_Mirco_Found = x\nMega-Event_Prefix = E\n"
       "Foo_Prefix = F\nTraditional_Micro = x\nWaypoint_Parkng = x\nColour = red\n",
       "@:1: `Tradtional_Found` is never read: it does not start with a cache-type word; did "
       "you mean `Traditional_Found`?\n"
       "@:2: `Traditional_Mirco_Found` is never read: `Mirco` is not a container size of "
       "pocket queries; did you mean `Traditional_Micro_Found`?\n"
       "@:3: `Mega-Event_Prefix` is never read: `Mega-Event` is not a cache-type word; the "
       "word ends at the first space or `-` of the type: did you mean `Mega_Prefix`?\n"
       "@:4: `Foo_Prefix` is never read: `Foo` is not a cache-type word\n"
       "@:5: `Traditional_Micro` is never read: a key that starts with a cache-type word ends "
       "in `_Prefix`, `_Found`, `_Not_Found` or `_`; did you mean `Traditional_Micro_`?\n"
       "@:6: `Waypoint_Parkng` is never read for waypoints of any type but "
       "`Waypoint|Parkng`; did you mean `Waypoint_Parking`?\n"
       "@:7: `Colour` is never read\n"
       "@: 7 problems found\n",
       8},
      {"keys made of known words that a run never reads",
       "Geocache_Traditional = Flag, Red\nWaypoint_Parking_ = x\nWaypoint_Parking_Micro_ = x\n"
       "waypoint_final = Flag\nGeocache_Traditional_Found = x\n"
       "WAYPOINT_PARKING_Micro_Found = x\n",
       "@:1: `Geocache_Traditional` is never read: a cache-type word alone is a key only when it "
       "starts with `Waypoint_`\n"
       "@:2: `Waypoint_Parking_` is never read: a key that starts with a `Waypoint_` word is the "
       "word alone or ends in `_Prefix`, `_Found` or `_Not_Found`; did you mean "
       "`Waypoint_Parking`?\n"
       "@:3: `Waypoint_Parking_Micro_` is never read: a key that starts with a `Waypoint_` word is "
       "the word alone or ends in `_Prefix`, `_Found` or `_Not_Found`; the word ends at the first "
       "space of the type: did you mean `Waypoint_Parking`?\n"
       "@: 3 problems found\n",
       8},
      {"ignored lines",
       "Waypoint_Format %C%I\n=x\nDesc_Format =\nNo_Size = \t\n# Found =\n; old = value\n",
       "@:1: the line is ignored: it holds no `=` after the key\n"
       "@:2: the line is ignored: it holds no `=` after the key\n"
       "@:3: the line is ignored: `Desc_Format` has an empty value, so the key stays unset\n"
       "@:4: the line is ignored: `No_Size` has an empty value, so the key stays unset\n"
       "@:5: the line is ignored: `# Found` has an empty value, so the key stays unset\n"
       "@:6: `; old` is never read: the line holds `=`, so it is a setting, not a comment; "
       "keep `=` out of comment lines\n"
       "@: 6 problems found\n",
       8},
      {"empty values of keys with and without a built-in default",
       "Bug_Yes =\nDesc_Allowed_Chars =\nAdditional_Waypoint_Allowed_Chars =\n",
       "@:1: the line is ignored: `Bug_Yes` has an empty value (a built-in default cannot be "
       "removed)\n"
       "@:2: the line is ignored: `Desc_Allowed_Chars` has an empty value, so no allowed set "
       "applies and every sign is kept; `.` keeps only letters, digits, spaces and dots\n"
       "@:3: the line is ignored: `Additional_Waypoint_Allowed_Chars` has an empty value, so no "
       "allowed set applies and every sign is kept; `.` keeps only letters, digits, spaces and "
       "dots\n"
       "@: 3 problems found\n",
       8},
      {"codes that are likely slips",
       "Desc_Format = %c %0N %12p %Y%1 %1st\nAdditional_Desc_Format = %n%X\n",
       "@:1: `Desc_Format` has `%c`, which is not a format code and is written as text; did you "
       "mean `%C`? For a percent sign write `%%`\n"
       "@:1: `Desc_Format` has `%0N`, which writes `0N`; did you mean `%N0`?\n"
       "@:1: `Desc_Format` has `%12p`, which writes `12p`; did you mean `%p12`?\n"
       "@:1: `Desc_Format` has `%1s`, which writes `1s`; did you mean `%s1`?\n"
       "@:2: `Additional_Desc_Format` has `%X`, which is not a format code and is written as "
       "text; write `%%` for a percent sign\n"
       "@: 5 problems found\n",
       8},
      {"text of a format that its own allowed set removes",
       "Desc_Format = 100%% %x\nDesc_Allowed_Chars = -\nWaypoint_Format = %C%I%%\n"
       "Waypoint_Allowed_Chars = %\nAdditional_Waypoint_Allowed_Chars = _\n"
       "Additional_Desc_Format = %N 50%%\n",
       "@:1: `Desc_Format` has `%x`, which is not a format code and is written as text; write "
       "`%%` for a percent sign\n"
       "@:1: `Desc_Format` has `%%`, but `Desc_Allowed_Chars` does not hold `%`, so it is left "
       "out\n"
       "@:1: `Desc_Format` has `%x`, but `Desc_Allowed_Chars` does not hold `%`, so it is left "
       "out\n"
       "@:3: `Waypoint_Format` has `%%`, but `Additional_Waypoint_Allowed_Chars` does not hold "
       "`%`, so it is left out of waypoints without cache data\n"
       "@:6: `Additional_Desc_Format` has `%%`, but `Desc_Allowed_Chars` does not hold `%`, so it "
       "is left out of waypoints without cache data\n"
       "@: 5 problems found\n",
       8},
      {"values",
       "Desc_Max_Length = fifty\nWaypoint_Max_Length = 14 chars\n"
       "Desc_Format = %C%x 50% off\nWaypoint_Format = %N%\xC3\xA9%\n",
       "@:1: `Desc_Max_Length` is `fifty`, which is not a number, so no maximum length applies\n"
       "@:2: `Waypoint_Max_Length` is `14 chars`, which is read as 14: only the leading digits "
       "count\n"
       "@:3: `Desc_Format` has `%x`, which is not a format code and is written as text; write "
       "`%%` for a percent sign\n"
       "@:3: `Desc_Format` has `% `, which is not a format code and is written as text without "
       "its space; write `%%` for a percent sign\n"
       "@:4: `Waypoint_Format` has `%\xC3\xA9`, which is not a format code and is written as "
       "text; write `%%` for a percent sign\n"
       "@:4: `Waypoint_Format` ends in a lone `%`, which is written as it stands; write `%%` for "
       "a percent sign\n"
       "@: 6 problems found\n",
       8},
      {"repeated keys and line numbers across CR, CR LF and LF line ends",
       "Waypoint_Format = %C%I\r\n\r\nNo_Size = a\rno_size = b\nWAYPOINT_FORMAT = %I\n",
       "@:4: `no_size` is set again (first on line 3); this later line wins\n"
       "@:5: `WAYPOINT_FORMAT` is set again (first on line 1); this later line wins\n"
       "@: 2 problems found\n",
       8},
      {"the unique-names switch in any case", "WAYPOINT_UNIQUE = yes\n", "@: no problems found\n",
       0},
      {"a unique-names value that leaves it off",
       "Waypoint_Unique = true\nwaypoint_unique = on\nWaypoint_Uniqe = Yes\n",
       "@:1: `Waypoint_Unique` is `true`, which is read as off: write `Yes`\n"
       "@:2: `waypoint_unique` is `on`, which is read as off: write `Yes`\n"
       "@:2: `waypoint_unique` is set again (first on line 1); this later line wins\n"
       "@:3: `Waypoint_Uniqe` is never read; did you mean `Waypoint_Unique`?\n"
       "@: 4 problems found\n",
       8},
      {"the layout of the input in any case", "gpx_version = iNPUT\n", "@: no problems found\n", 0},
      {"a layout value that is no layout",
       "GPX_Version = 1.1\nGPX_VERSION = 1\nGPX_Verison = 1.0\n",
       "@:1: `GPX_Version` is `1.1`, which is read as `Input`: write `1.0` or `Input`\n"
       "@:2: `GPX_VERSION` is `1`, which is read as `Input`: write `1.0` or `Input`\n"
       "@:2: `GPX_VERSION` is set again (first on line 1); this later line wins\n"
       "@:3: `GPX_Verison` is never read; did you mean `GPX_Version`?\n"
       "@: 4 problems found\n",
       8},
      {"an overlong line and a NUL byte", longLine + "\nNo_Size = a" + std::string(1, '\0') + "b\n",
       "@:1: the line is longer than 1023 bytes; the rest is read as a line of its own\n"
       "@:1: the line is ignored: it holds no `=` after the key\n"
       "@:2: the line holds a NUL byte, which ends it; the rest is ignored\n"
       "@: 3 problems found\n",
       8},
      {"a byte-order mark before the first key", "\xEF\xBB\xBFWaypoint_Formt = %C\n",
       "@:1: `Waypoint_Formt` is never read; did you mean `Waypoint_Format`?\n"
       "@: 1 problem found\n",
       8},
      {"an XML document in place of the settings file",
       "\xEF\xBB\xBF\r\n  <?xml version=\"1.0\"?>\n<gpx>\nWaypoint_Formt = %C\n</gpx>\n",
       "@:2: this is an XML document, not a settings file; a run takes the settings file "
       "first: trailmark settings.ini gpxfile.gpx\n",
       14},
      {"a pocket query in place of the settings file",
       test::MakeZip({{"1234567.gpx", Repeat("<wpt>\n  <name>GC1A2B3</name>\n</wpt>\n", 5000)},
                      {"1234567-wpts.gpx", "<gpx>\n</gpx>\n"}}),
       "@:1: this is a zip archive, not a settings file; a run takes the settings file first: "
       "trailmark settings.ini gpxfile.gpx\n",
       14},
      {"settings saved as UTF-16",
       std::string("W\0a\0y\0p\0o\0i\0n\0t\0_\0F\0o\0r\0m\0a\0t\0 \0=\0 \0%\0C\0\n\0", 40),
       "@:1: this is binary data, not a settings file; a run takes the settings file first: "
       "trailmark settings.ini gpxfile.gpx\n",
       14},
      {"the keys that choose what is written",
       "Leave_Out_Found = Yes\nLeave_Out_Unavailable = no\nLeave_Out_Archived = YES\n"
       "Leave_Out_Types = Webcam, CITO_Event, Waypoint_Parking\nHome = N 47 22.500 E 008 "
       "32.400\nKeep_Nearest = 2000\nFound_Logs = Receiver\n",
       "@: no problems found\n", 0},
      {"values of those keys a run cannot follow",
       "Leave_Out_Found = Y\nLeave_Out_Types = Webcm, Event Cache, Frobnicate\nHome = home\n"
       "Keep_Nearest = all\nKeep_Nearest = 500\n",
       "@:1: `Leave_Out_Found` is `Y`, which is read as off: write `Yes` or `No`\n"
       "@:2: `Leave_Out_Types` has `Webcm`, which is no cache-type word, so it leaves nothing "
       "out; did you mean `Webcam`?\n"
       "@:2: `Leave_Out_Types` has `Event Cache`, which is no cache-type word, so it leaves "
       "nothing out; the word ends at the first space or `-` of the type: did you mean "
       "`Event`?\n"
       "@:2: `Leave_Out_Types` has `Frobnicate`, which is no cache-type word, so it leaves "
       "nothing out\n"
       "@:3: `Home` is `home`, which is no point this program reads: write it as "
       "`N 47\xC2\xB0 22.500 E 008\xC2\xB0 32.400` or `47.375, 8.54`\n"
       "@:4: `Keep_Nearest` is `all`, which is neither a number of caches nor `Receiver`, so a "
       "run ends with status 18\n"
       "@:5: `Keep_Nearest` is set again (first on line 4); this later line wins\n"
       "@: 7 problems found\n",
       8},
      {"Keep_Nearest without Home", "Keep_Nearest = Receiver\n",
       "@:1: `Keep_Nearest` is set without `Home`, the point the nearest caches are measured "
       "from, so a run ends with status 18\n"
       "@: 1 problem found\n",
       8},
      {"a file past 1 MiB", Repeat("# " + std::string(998, 'c') + "\n", 1100),
       "@:1049: the file is larger than 1 MiB, which no settings file is; the check stops here\n"
       "@: 1 problem found\n",
       8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string path = dir.Write("s.ini", row.settings);
    std::string expected = row.report;
    // The search goes on behind the inserted path, so an `@` in the path itself is not replaced
    // again.
    for (std::size_t at = expected.find('@'); at != std::string::npos;
         at = expected.find('@', at + path.size())) {
      expected.replace(at, 1, path);
    }
    const auto result = test::Run({"--check", path});
    // The findings are the result the user asked for, so they go to standard output, and standard
    // error has to stay empty even when the status is not 0.
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, row.status);
  }
}

// The check and the rewriting take their keys from one list: every key the
// rewriting tries for a waypoint of a pocket query passes the check.
TEST(Check, EveryKeyTheRewritingTriesPasses) {
  // One settings file collects the keys of all combinations: 7 words, 3 containers and 3 found
  // states make 63 visits. A key that the rewriting learns to build but the check does not know
  // would show up as a finding.
  std::string settings;
  std::string key;
  // The words cover the shapes a key can start with: a plain word, words with an underscore
  // inside, `Waypoint_` words and one with a space. `Not chosen` brings a space into the container
  // part, and `Virtual` is a container that is also a cache-type word.
  for (std::string_view word : {"Traditional", "Letterbox_Hybrid", "CITO_Event", "Wherigo",
                                "Waypoint_Parking", "Geocache_Multi", "Project_APE Cache"}) {
    for (std::string_view container : {"Micro", "Not chosen", "Virtual"}) {
      // The state is varied too because the endings `_Found`, `_Not_Found` and the ones without a
      // found state are different keys.
      for (FoundState state : {FoundState::kFound, FoundState::kNotFound, FoundState::kNone}) {
        // The visitor answers false for each key, so none of them ends the visit as the one that
        // was found and the later, more general keys are tried as well. In a run the first match
        // would hide them.
        VisitWaypointKeys(word, container, state, key, [&](KeyForm, std::string_view built) {
          // The view is copied into the settings at once, since `key` is used again for the next
          // visit. The value must not be empty: a key with an empty value is reported as an
          // ignored line, which would fail the test for the wrong reason.
          settings.append(built).append(" = x\n");
          return false;
        });
      }
    }
  }
  TempDir dir;
  const std::string path = dir.Write("s.ini", settings);
  const auto result = test::Run({"--check", path});
  // Keys tried for several waypoints come again; nothing else is reported.
  std::istringstream lines(result.out);
  // Goes through the report line by line, leaving out the closing count. What remains may be a
  // repeated key, and a finding of another kind is shown in full when it fails.
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(" problems found") || line.ends_with("no problems found")) continue;
    EXPECT_NE(line.find(" is set again (first on line "), std::string::npos) << line;
  }
}

TEST(Check, EveryOverlongLineIsReported) {
  // The cut at 1023 bytes falls on a character border or inside a character
  // of two, three or four bytes; the run reads the rest as a line of its own
  // either way.
  for (const std::string character : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // The byte length, 1 to 4, names the round, as the character itself may not be readable in a
    // log.
    SCOPED_TRACE(character.size());
    // The prefix of 14 bytes and 1008 times `d` fill 1022 bytes, so the character starts at byte
    // 1023, the last one before the cut. `a` fits exactly, while of the longer characters only the
    // first byte lies before the cut.
    std::string line = "Desc_Format = " + std::string(1022 - 14, 'd') + character;
    while (line.size() <= kMaxSettingsLine) line += character;
    TempDir dir;
    // The added `x` makes sure there is a rest with no `=` in it, which gives the second finding.
    // The `No_Size` line is a valid setting: if the rest ran into it or shifted the reading, the
    // count of 2 would change.
    const std::string path = dir.Write("s.ini", line + "x\nNo_Size = -\n");
    const auto result = test::Run({"--check", path});
    EXPECT_EQ(result.out, path +
                              ":1: the line is longer than 1023 bytes; the rest is read as a line "
                              "of its own\n" +
                              path + ":1: the line is ignored: it holds no `=` after the key\n" +
                              path + ": 2 problems found\n");
    EXPECT_EQ(result.status, 8);
  }
}

// The limit holds for each run of the program by itself, so one slow input cannot hide behind the
// fast ones.
TEST(Check, EndsQuicklyOnWhatIsNoSettingsFile) {
  // Keys far longer than any known key, a GPX file given first by mistake
  // and a device without end: each within a second of CPU time.
  if (test::kWindows) GTEST_SKIP() << "needs a CPU-time limit and /dev/zero, POSIX only";
  TempDir dir;
  // The keys are made so that only the search for a similar known key costs time. A line has at
  // most 1000 + 1 + 3 + 4 = 1008 bytes, below the line limit, and the whole file has 1008890
  // bytes, below 1 MiB, so neither limit cuts the work short. The number at the end keeps the keys
  // distinct, so none is reported as set again.
  std::string longKeys;
  for (int i = 0; i < 1000; ++i)
    longKeys += std::string(1000, "abcdefgh"[i % 8]) + "_" + std::to_string(i) + " = v\n";
  test::RunOptions options;
#ifdef TRAILMARK_UNDER_ASAN
  // The sanitized build takes some 16 times the CPU time of the plain one
  // here (0.65 s against 0.04 s for the keys): a second would fail it on a
  // busy machine, while the plain build still shows a quadratic slip.
  options.cpuSecondsLimit = 5;
#else
  // CPU time is limited, not elapsed time, so waiting for other processes does not count against
  // the run.
  options.cpuSecondsLimit = 1;
#endif
  const auto keys = test::Run({"--check", dir.Write("keys.ini", longKeys)}, options);
  EXPECT_EQ(keys.status, 8);
  // One finding for each key shows that the check went through the whole file instead of giving up
  // early. The report repeats the long keys, so a failure prints just its first 300 bytes.
  EXPECT_TRUE(keys.out.ends_with(": 1000 problems found\n")) << keys.out.substr(0, 300);
  // The macro is a string literal that the compiler joins with the one after it, so the path does
  // not depend on the folder the tests are started in.
  const std::string gpx = TRAILMARK_SOURCE_DIR "/examples/sample.gpx";
  const auto document = test::Run({"--check", gpx}, options);
  EXPECT_EQ(document.status, 14);
  EXPECT_EQ(document.out, gpx +
                              ":1: this is an XML document, not a settings file; a run takes the "
                              "settings file first: trailmark settings.ini gpxfile.gpx\n");
  // UTF-16 of either byte order, with or without a byte order mark.
  const std::string sample = test::ReadFile(gpx);
  // A GPX file in UTF-16 must be recognised as XML in all four forms. Settings saved as UTF-16 are
  // reported as binary data instead, so zero bytes alone must not decide the answer before the XML
  // test has been made.
  for (const bool bigEndian : {false, true}) {
    for (const bool mark : {false, true}) {
      // The byte order mark is U+FEFF in the byte order of the text: FE FF for big endian, FF FE
      // for little endian.
      std::string utf16 = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
      // Takes the sample up to the first line end at or after byte 200, a start long enough to be
      // recognised.
      for (char c : sample.substr(0, sample.find('\n', 200))) {
        // Widens each byte with a zero byte, in front for big endian and behind for little endian:
        // `<` becomes 00 3C or 3C 00. This is correct UTF-16 as long as the excerpt is plain
        // ASCII.
        utf16 += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
      }
      SCOPED_TRACE(std::string(bigEndian ? "big" : "little") +
                   (mark ? " endian, marked" : " endian"));
      const std::string path = dir.Write("utf16.gpx", utf16);
      const auto wide = test::Run({"--check", path}, options);
      EXPECT_EQ(wide.status, 14);
      EXPECT_EQ(wide.out, path +
                              ":1: this is an XML document, not a settings file; a run takes the "
                              "settings file first: trailmark settings.ini gpxfile.gpx\n");
    }
  }
  // The device never reports an end, so the check has to decide from the first bytes. A version
  // that read the whole input before judging it would run into the CPU limit.
  const auto zero = test::Run({"--check", "/dev/zero"}, options);
  EXPECT_EQ(zero.status, 14);
  EXPECT_EQ(zero.out,
            "/dev/zero:1: this is binary data, not a settings file; a run takes the settings "
            "file first: trailmark settings.ini gpxfile.gpx\n");
}

// The report quotes what the file holds; none of it may act on the terminal
// the report is read on.
TEST(Check, WritesNoByteOfTheFileThatActsOnATerminal) {
  TempDir dir;
  struct Row {
    const char* label;
    std::string settings;
    std::string report;  // `@` stands for the path of the file
  };
  // The expected texts hold a backslash, `x` and two lower-case hex digits as ordinary characters,
  // one such group for each byte of a sequence. A format code is quoted with the whole character
  // after the `%`, so the C1 control gives two groups and the override three. The value in the
  // last row is split into two literals because `e` is a hex digit and would otherwise be read as
  // part of `\x8B`.
  const Row rows[] = {
      {"a key that sets the terminal's title", "Wpt\x1B]0;owned\x07 = x\n",
       "@:1: `Wpt\\x1b]0;owned\\x07` is never read\n@: 1 problem found\n"},
      {"codes: a C1 control and a right-to-left override", "Desc_Format = %\xC2\x9B%\xE2\x80\xAE\n",
       "@:1: `Desc_Format` has `%\\xc2\\x9b`, which is not a format code and is written as "
       "text; write `%%` for a percent sign\n"
       "@:1: `Desc_Format` has `%\\xe2\\x80\\xae`, which is not a format code and is written as "
       "text; write `%%` for a percent sign\n@: 2 problems found\n"},
      {"a value with a zero-width space and a stray byte",
       "Waypoint_Unique = Y\xE2\x80\x8B"
       "es\xFF\n",
       "@:1: `Waypoint_Unique` is `Y\\xe2\\x80\\x8bes\\xff`, which is read as off: write `Yes`\n"
       "@: 1 problem found\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = dir.Write("s.ini", row.settings);
    const auto result = test::Run({"--check", path});
    std::string expected = row.report;
    // The search and the test for the end are one expression: the loop replaces one `@` in each
    // round and stops when none is left.
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;) {
      expected.replace(at, 1, path);
    }
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.out, expected);
  }

  // Every byte value but NUL and the line ends, in keys and values of a file
  // that is text enough to be read as settings.
  std::string odd;
  // Several rounds shift the mapping below, so that a byte left out in one round turns up in
  // another: skipping 10 and 13 loses the values 71 and 92 in the first round, and the second
  // round supplies both.
  for (int round = 0; round < 4; ++round) {
    for (int b = 1; b < 256; ++b) {
      if (b == '\n' || b == '\r') continue;
      // The result lies between 1 and 255, so it is never NUL: 1 in round 0 gives 7 % 255 + 1 = 8.
      // As 7 and 255 share no divisor, different values of `b` give different bytes within a
      // round, in a mixed order.
      const char c = static_cast<char>((b * 7 + round) % 255 + 1);
      // The byte stands in the key and in the value, as the two are quoted by different findings.
      // Each value also ends in a C1 control and an escape sequence.
      odd += std::string("Key") + c + " = value" + c + " \xC2\x9B\x1B[2J\n";
    }
  }
  const auto result = test::Run({"--check", dir.Write("odd.ini", odd)});
  EXPECT_EQ(result.status, 8);
  // Without a report of some length the loop below would pass by having nothing to look at.
  ASSERT_GT(result.out.size(), 1000u);
  for (std::size_t i = 0; i < result.out.size(); ++i) {
    // Where `char` is signed, bytes from 0x80 up would be negative and fail the comparison with
    // 0x20, so the byte is made unsigned first.
    const auto c = static_cast<unsigned char>(result.out[i]);
    // The C1 controls U+0080 to U+009F are C2 followed by 80 to 9F in UTF-8. C2 9B is therefore
    // caught, while C2 B0, the degree sign, may appear. The bound on `i` keeps the look-ahead
    // inside the report.
    const bool c1 = c == 0xC2 && i + 1 < result.out.size() &&
                    static_cast<unsigned char>(result.out[i + 1]) < 0xA0;
    // The line end is the one control character allowed, since it separates the findings. The
    // unary plus prints the byte as a number; as a character it could itself reach the terminal.
    ASSERT_TRUE((c >= 0x20 && c != 0x7F && !c1) || c == '\n') << "byte " << i << ": " << +c;
  }
}

// Every finding carries its code and the values its text names, so that a
// caller that words it itself (the page) says what the check says.
TEST(Check, EachFindingHasItsCodeAndValues) {
  struct Row {
    std::string settings;
    FactCode code;
    // All values are strings in a fixed order, numbers included. For an unknown key they are the
    // key, a number for the reason, the word the reason is about, the suggested key and a number
    // for an added hint; a part that does not apply is an empty string or `0`.
    std::vector<std::string> values;
  };
  const std::string longLine = "Desc_Format = " + std::string(1500 - 14, 'x');
  // For unknown keys the second value follows the wording tested further up: 2 goes with the
  // container size, 3 with a word that is no cache-type word, 5 with a cache-type word alone and 7
  // with a key that does not start with one. A caller picks its sentence by these numbers, so
  // renumbering them changes what it says. The row with the NUL byte places it behind 600 blank
  // lines, where it is a finding of its own and the file still counts as settings.
  const Row rows[] = {
      {"Desc_Max_Lenght = 30\n",
       FactCode::kUnknownKey,
       {"Desc_Max_Lenght", "0", "", "Desc_Max_Length", "0"}},
      {"Traditional_Mirco_Found = x\n",
       FactCode::kUnknownKey,
       {"Traditional_Mirco_Found", "2", "Mirco", "Traditional_Micro_Found", "0"}},
      {"Mega-Event_Prefix = E\n",
       FactCode::kUnknownKey,
       {"Mega-Event_Prefix", "3", "Mega-Event", "Mega_Prefix", "2"}},
      {"Waypoint_Parkng = x\n",
       FactCode::kUnknownKey,
       {"Waypoint_Parkng", "1", "Waypoint|Parkng", "Waypoint_Parking", "0"}},
      {"Colour = red\n", FactCode::kUnknownKey, {"Colour", "0", "", "", "0"}},
      {"Geocache_Traditional = x\n",
       FactCode::kUnknownKey,
       {"Geocache_Traditional", "5", "", "", "0"}},
      {"Tradtional_Found = x\n",
       FactCode::kUnknownKey,
       {"Tradtional_Found", "7", "", "Traditional_Found", "0"}},
      {"Waypoint_Parking_ = x\n",
       FactCode::kUnknownKey,
       {"Waypoint_Parking_", "4", "", "Waypoint_Parking", "0"}},
      {"# a = b\n", FactCode::kCommentWithEquals, {"# a"}},
      {"Waypoint_Unique = maybe\n", FactCode::kReadAsOff, {"Waypoint_Unique", "maybe", "Yes"}},
      {"GPX_Version = 2\n", FactCode::kGpxVersionUnread, {"GPX_Version", "2", "Input", "1.0"}},
      {"Desc_Max_Length = x\n", FactCode::kMaxLengthNotNumber, {"Desc_Max_Length", "x"}},
      {"Desc_Max_Length = 30x\n", FactCode::kMaxLengthDigits, {"Desc_Max_Length", "30x", "30"}},
      {"Desc_Format = %c\n", FactCode::kUnknownFormatCode, {"Desc_Format", "%c", "%C"}},
      {"Desc_Format = 5%\n", FactCode::kLonePercent, {"Desc_Format"}},
      {"Desc_Format = %03N\n", FactCode::kDigitsBeforeCode, {"Desc_Format", "%03N", "03N", "%N03"}},
      {"Leave_Out_Found = maybe\n",
       FactCode::kLeaveOutValue,
       {"Leave_Out_Found", "maybe", "Yes", "No"}},
      {"Leave_Out_Types = Tradtional\n",
       FactCode::kUnknownTypeWord,
       {"Leave_Out_Types", "Tradtional", "Traditional", "0"}},
      {"Home = somewhere\n", FactCode::kHomeNoPoint, {"Home", "somewhere"}},
      {"Home = 1, 2\nKeep_Nearest = many\n", FactCode::kKeepNearestValue, {"Keep_Nearest", "many"}},
      {"Desc_Format = 100%%\nDesc_Allowed_Chars = .\n",
       FactCode::kTextFiltered,
       {"Desc_Format", "%%", "Desc_Allowed_Chars", "%", "0"}},
      {"no equals sign\n", FactCode::kNoEquals, {}},
      {"Mega_Prefix =\n", FactCode::kEmptyValue, {"Mega_Prefix", "1"}},
      {"Desc_Allowed_Chars =\n", FactCode::kEmptyValue, {"Desc_Allowed_Chars", "2"}},
      {"Home =\n", FactCode::kEmptyValue, {"Home", "3"}},
      {longLine + "\n", FactCode::kLongLine, {"1023"}},
      {std::string(600, '\n') + std::string("Desc_Format = %D\0x\n", 20), FactCode::kNulByte, {}},
      {"Desc_Format = %D\nDesc_Format = %N\n", FactCode::kSetAgain, {"Desc_Format", "1"}},
      {"Keep_Nearest = 10\n", FactCode::kNearestWithoutHome, {"Keep_Nearest", "Home"}},
      {"<?xml version=\"1.0\"?>\n<gpx/>\n", FactCode::kOtherKindOfFile, {"2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    // Reads the settings from memory and calls the check directly, because the codes and values
    // are not visible in the program's printed report. `mine.ini` is a name for the texts; no such
    // file is written.
    SettingsInput input(row.settings);
    const SettingsCheck check = CheckSettingsInput(input, "mine.ini");
    // Takes the first finding with the expected code, so a row may cause other findings as well
    // without failing.
    const auto finding =
        std::find_if(check.findings.begin(), check.findings.end(),
                     [&row](const CheckFinding& found) { return found.facts.code == row.code; });
    // Has to stop here when the code is absent, since the next line reads through the iterator.
    // The printed report shows what was found instead.
    ASSERT_NE(finding, check.findings.end()) << CheckText("mine.ini", check);
    EXPECT_EQ(finding->facts.Values(), row.values) << finding->text;
  }
}

// A file that cannot be opened is an error, not a finding: the status is 10, the message goes to
// standard error and standard output stays empty, so a caller that reads the report gets no half
// of one.
TEST(Check, UnopenableFileEndsAsARunDoes) {
  const auto result = test::Run({"--check", "/nonexistent/s.ini"});
  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.err,
            "Error opening settings file: /nonexistent/s.ini\nNo such file or directory\n");
  EXPECT_EQ(result.out, "");
  const auto folder = test::Run({"--check", "/"});
  EXPECT_EQ(folder.status, 10);
  // The same on every system, though a folder opens on POSIX and not on
  // Windows.
  EXPECT_EQ(folder.err, "Error opening settings file: /\nIt is a folder, not a file\n");
}

}  // namespace
}  // namespace trailmark
