// Which waypoints a run writes: the point Home names, the readers of visits
// and logs files, and the leave-out keys, Keep_Nearest and Found_Logs as a
// user runs them, through every kind of output.
#include "selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "coordinates.hpp"
#include "test_util.hpp"
#include "visits.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Two tables drive the test: texts that must parse to a given point, then texts that must give no
// value at all. A new form belongs in the first, and a text that could be read in more than one
// way in the second.
TEST(Coordinates, TheFormsGeocachersType) {
  struct Case {
    const char* label;
    const char* text;
    double latitude;
    double longitude;
  };
  // The rows for 47.375, 8.54 are one point written differently: 22.5 minutes / 60 = 0.375 and
  // 32.4 / 60 = 0.54, and 22' 30" is 22.5 minutes again. South and west turn the sign, so S 33
  // 52.128 is -(33 + 52.128 / 60) = -33.8688. The bytes C2 B0 are the degree sign in UTF-8, and a
  // lone O is read as east.
  const Case cases[] = {
      {"degrees and minutes", "N 47\xC2\xB0 22.500 E 008\xC2\xB0 32.400", 47.375, 8.54},
      {"without marks or blanks", "N47 22.5 E8 32.4", 47.375, 8.54},
      {"south and west", "S 33\xC2\xB0 52.128 W 151\xC2\xB0 12.558", -33.8688, -151.2093},
      {"lower case, a comma", "n 47 22.5, e 8 32.4", 47.375, 8.54},
      {"German east", "N 47 22.5 O 8 32.4", 47.375, 8.54},
      {"seconds", "N 47\xC2\xB0 22' 30\" E 8\xC2\xB0 32' 24\"", 47.375, 8.54},
      {"letters after the numbers", "47.375N 8.54E", 47.375, 8.54},
      {"decimal with a comma", "47.375, 8.54", 47.375, 8.54},
      {"signed decimal", "-33.8688 151.2093", -33.8688, 151.2093},
      {"no-break spaces, as copied from a web page",
       "N\u00A047\u00B0\u00A022.500\u00A0E\u00A0008\u00B0\u00A032.400", 47.375, 8.54},
      {"a narrow no-break space and a TAB", "47.375,\u202F8.54\t", 47.375, 8.54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto point = ParseCoordinates(c.text);
    // It has to be an ASSERT, since the next lines dereference the optional and an empty one must
    // not get that far.
    ASSERT_TRUE(point.has_value());
    // The tolerance is in degrees; 1e-9 of a degree of latitude is about a tenth of a millimetre,
    // so only the rounding of doubles is forgiven.
    EXPECT_NEAR(point->latitude, c.latitude, 1e-9);
    EXPECT_NEAR(point->longitude, c.longitude, 1e-9);
  }
  // Each row breaks one rule: minutes stay below 60, latitude within 90 and longitude within 180,
  // north or south comes before east or west, a letter excludes a sign, degrees with a fraction
  // take no minutes, and nothing may be missing or left over. A decimal comma is refused where it
  // could also part the two numbers. The last two rows hold half a UTF-8 character and an em
  // space, which is not taken for a blank as the no-break spaces are.
  const char* refused[] = {
      "",
      "home",
      "47.375",
      "N 47 60.0 E 8 0",
      "N 91 0 E 8 0",
      "E 8 0 N 47 0",
      "N -47 0 E 8 0",
      "47,375 8,54",
      "N 47.5 22 E 8 1",
      "1 2 3",
      "N 47 E",
      "0 181",
      "N 47 0 E 8 0 W",
      "N 47 22.5\xC2 E 8 32.4",
      "47.375\u20038.54",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseCoordinates(text).has_value());
  }
  // Zürich to Sydney, and one minute of latitude.
  EXPECT_NEAR(DistanceKm({47.375, 8.54}, {-33.8688, 151.2093}), 16568, 5);
  // The 1.0 keeps the division in floating point; 1 / 60 in integers would be 0 and both points
  // the same. The tolerance is 0.001 km, a metre.
  EXPECT_NEAR(DistanceKm({47, 8}, {47 + 1.0 / 60, 8}), 1.853, 0.001);
}

// `text` in UTF-16LE, each character of it below U+0100.
std::string Utf16Le(std::string_view text) {
  // Each byte is followed by a zero high byte, so "A" becomes 41 00 and \xE9 becomes E9 00, which
  // is U+00E9, because the first 256 code points are those of Latin-1. No byte order mark is
  // added; a caller that wants one puts FF FE in front.
  std::string bytes;
  for (const char c : text) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// As a unit writes its visits: CR LF, a comment over two lines with
// doubled quotes and a letter beyond ASCII, a visit not yet logged,
// lower-case kinds.
constexpr std::string_view kUnitVisits =
    "GC1WA7Z,2016-09-03T09:40Z,Found it,\"great \"\"view\"\"\r\nsecond line, caf\xE9\"\r\n"
    "GC2BBBB,2016-09-03T10:05Z,Didn't find it,\"\"\r\n"
    "GC3CCCC,2016-09-03T11:00Z,,\"\"\r\n"
    "OC10AB5,2016-09-04T08:00Z,unattempted,\"\"\r\n"
    "GC4DDDD,2016-09-04T09:00Z,Attended,\"\"\r\n";

// ReadVisitsFile returns either a VisitsReading or the text of a refusal. Here each input must be
// read, in whatever encoding it comes, with the damage counted and the good records around it
// kept.
TEST(Visits, TheFilesUnitsAndAppsWrite) {
  struct Case {
    const char* label;
    // A std::string and not a C string, because UTF-16 and the zero-filled tail hold NUL bytes
    // that would end a C string early.
    std::string bytes;
    // The codes of the visits that count as finds, in file order and in upper case, even where the
    // file writes them in lower case.
    std::vector<std::string> found;
    // The records that could be read, finds or not. In kUnitVisits all five count, though only
    // "Found it" and "Attended" make a find.
    std::size_t visits;
    // The records skipped: no code, an unknown log type, or cut off before their end.
    std::size_t damaged;
  };
  // Four log elements, the last without a code, so three visits and one damaged record. The bytes
  // 01 and 02 in the first comment are not allowed in XML 1.0, yet the log around them must still
  // be read. The namespace comes from kLogsNamespace, so the sample follows the constant.
  const std::string logs =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logs xmlns=\"" + std::string(kLogsNamespace) +
      "\">\n<log><code>GC1WA7Z</code><time>2016-09-03T11:40:03+02:00</time>"
      "<result>found it</result><comment>TFTC\x01\x02</comment></log>\n"
      "<log><code>GC2BBBB</code><time>2016-09-03T12:05:00+02:00</time>"
      "<result>did not find</result><comment></comment></log>\n"
      "<log><code>GC5EEEE</code><time>2016-09-03T12:30:00+02:00</time>"
      "<result>webcam photo taken</result></log>\n"
      "<log><time>2016-09-03T12:40:00+02:00</time><result>found it</result></log>\n</logs>\n";
  // In the third row two of four lines are damaged, one without a code and one with an unknown
  // type, and the last visit counts without a line end. The 512 NUL bytes make one damaged record,
  // not many. The logs file cut before GC5EEEE gives its two whole logs, and the missing end
  // counts as the one damaged. Take care with new rows: a hex escape runs on over following hex
  // digits, and \xBF ends properly only because G is none.
  const Case cases[] = {
      {"UTF-16LE with its mark, CR LF",
       "\xFF\xFE" + Utf16Le(kUnitVisits),
       {"GC1WA7Z", "GC4DDDD"},
       5,
       0},
      {"UTF-16LE without a mark", Utf16Le(kUnitVisits), {"GC1WA7Z", "GC4DDDD"}, 5, 0},
      {"UTF-8 with LF, seconds, no comment, no last line end, a damaged line",
       "gc1wa7z,2016-09-03T09:40:12Z,Found it\n"
       ",2016-09-03T09:50Z,Found it,\"no code\"\n"
       "GC6FFFF,2016-09-03T10:00Z,Sneezed,\"an unknown log type\"\n"
       "GC7GGGG,2016-09-03T11:00Z,Webcam Photo Taken,\"\"",
       {"GC1WA7Z", "GC7GGGG"},
       2,
       2},
      {"UTF-8 with its mark, a record cut off",
       "\xEF\xBB\xBFGC1WA7Z,2016-09-03T09:40Z,Found it,\"\"\nGC8H",
       {"GC1WA7Z"},
       1,
       1},
      {"Windows-1252 from an older tool, a control byte in a comment",
       "GC1WA7Z,2016-09-03T09:40Z,Found it,\"caf\xE9 \x96 TFTC\"\r\n"
       "GC2BBBB,2016-09-03T10:05Z,Write note,\"\x1B\"\r\n",
       {"GC1WA7Z"},
       2,
       0},
      {"the NUL bytes a write cut short leaves at the end",
       std::string("GC1WA7Z,2016-09-03T09:40Z,Found it,\"\"\r\n") + std::string(512, '\0'),
       {"GC1WA7Z"},
       1,
       1},
      {"a comment left open to the end",
       "GC1WA7Z,2016-09-03T09:40Z,Found it,\"\"\nGC9JJJJ,2016-09-03T09:40Z,Found it,\"open\n",
       {"GC1WA7Z"},
       1,
       1},
      {"a logs file with control bytes", logs, {"GC1WA7Z", "GC5EEEE"}, 3, 1},
      {"a logs file cut off", logs.substr(0, logs.find("<log><code>GC5")), {"GC1WA7Z"}, 2, 1},
      {"empty", "", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = ReadVisitsFile(c.bytes);
    // The refusal is streamed only when the assertion fails, which is when the variant holds the
    // string; at another time this std::get would throw.
    ASSERT_TRUE(std::holds_alternative<VisitsReading>(read)) << std::get<std::string>(read);
    const VisitsReading& reading = std::get<VisitsReading>(read);
    EXPECT_EQ(reading.found, c.found);
    EXPECT_EQ(reading.visits, c.visits);
    EXPECT_EQ(reading.damaged, c.damaged);
  }
}

// The counterpart of the test above: input that is neither format must come back as a refusal that
// says what the file is. The whole sentence is compared, because users see it after the file's
// path when Found_Logs names such a file.
TEST(Visits, OtherFilesAreRefused) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string refusal;
  };
  // The binary row gives its length, 1 + 3 + 3 + 3 = 10, so that the three NUL bytes belong to the
  // string. Its literal is split after \x7F because the E of ELF is a hex digit and would be drawn
  // into the escape. The last two rows show that the encoding of a text does not change its
  // refusal.
  const Case cases[] = {
      {"a GPX document", "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\"><wpt/></gpx>\n",
       "It is a GPX document, not a visits or logs file."},
      {"another XML document", "<Device xmlns=\"x\"/>",
       "It is an XML document with the root `Device`, not a logs file (root `logs` in " +
           std::string(kLogsNamespace) + ")."},
      {"a zip archive", test::MakeZip({{"pq.gpx", "<gpx/>"}}),
       "It is a zip archive, not a visits or logs file."},
      {"binary data",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "It is binary data, not a visits or logs file."},
      {"text without a visit", "[settings]\nWaypoint_Format = %C%I\n",
       "It is text none of whose lines is a visit (code,time,log type,\"comment\")."},
      {"Windows-1252 text without a visit", "Caf\xE9,Bistro\r\n",
       "It is text none of whose lines is a visit (code,time,log type,\"comment\")."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = ReadVisitsFile(c.bytes);
    // Stops the test if the file was read after all, since std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), c.refusal);
  }
}

// ---- runs ------------------------------------------------------------------

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" "
    "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\" "
    "xmlns:gsak=\"http://www.gsak.net/xmlv1/6\">\n";

// A cache `code` at `lat`, `lon`, its symbol, availability, archived flag
// and cache type.
std::string Cache(std::string_view code, std::string_view lat, std::string_view lon,
                  std::string_view sym = "Geocache", std::string_view type = "Traditional Cache",
                  std::string_view available = "True", std::string_view archived = "False") {
  // NamesOf relies on the symbol following the name with nothing between them, so keep these two
  // elements together. In the parameters the type stands before `available` and `archived`; a test
  // that wants an unavailable cache has to spell out the symbol and type as well. The text ends
  // with exactly one line feed, which the indented documents further down cut off.
  return "<wpt lat=\"" + std::string(lat) + "\" lon=\"" + std::string(lon) + "\"><name>" +
         std::string(code) + "</name><sym>" + std::string(sym) +
         "</sym><groundspeak:cache available=\"" + std::string(available) + "\" archived=\"" +
         std::string(archived) + "\"><groundspeak:type>" + std::string(type) +
         "</groundspeak:type></groundspeak:cache></wpt>\n";
}

// An additional waypoint `code`, with the GSAK parent `parent` if any.
std::string Additional(std::string_view code, std::string_view parent = {}) {
  // Every additional waypoint stands at 47 N 8 E, whatever the position of its cache, so a test
  // that keeps or drops one shows that it follows its cache and not its own distance.
  std::string wpt = "<wpt lat=\"47\" lon=\"8\"><name>" + std::string(code) +
                    "</name><sym>Parking Area</sym><type>Waypoint|Parking Area</type>";
  // Without a parent the whole extension is absent, and the waypoint can be tied to a cache only
  // by its name, as PK1AAAA is to GC1AAAA by what follows the first two characters.
  if (!parent.empty()) {
    wpt += "<gsak:wptExtension><gsak:Parent>" + std::string(parent) +
           "</gsak:Parent></gsak:wptExtension>";
  }
  return wpt + "</wpt>\n";
}

// The waypoints keep the order of the vector, on which the expected names and the ties between
// equal distances depend.
std::string Document(const std::vector<std::string>& waypoints) {
  std::string gpx(kHead);
  for (const std::string& wpt : waypoints) gpx += wpt;
  return gpx + "</gpx>\n";
}

// The names of the waypoints of a GPX document, and their symbols, in order.
std::string NamesOf(const std::string& gpx) {
  // Static, so that the expression is compiled once for all calls. It matches only a name directly
  // followed by a symbol, which keeps the name and type elements elsewhere in a document out of
  // the list.
  static const std::regex wpt("<name>([^<]*)</name><sym>([^<]*)</sym>");
  std::string names;
  for (std::sregex_iterator it(gpx.begin(), gpx.end(), wpt), end; it != end; ++it) {
    names += (names.empty() ? "" : " ") + (*it)[1].str();
    // The two plain symbols are left unmarked to keep the expected lists short; another one
    // follows in brackets, as in "GC1AAAA GC2BBBB(Geocache Found)". A changed symbol therefore
    // shows up as a changed list.
    if ((*it)[2].str() != "Geocache" && (*it)[2].str() != "Parking Area") {
      names += "(" + (*it)[2].str() + ")";
    }
  }
  return names;
}

// Two documents as a pocket query brings them: the caches, then the
// additional waypoints, one of them of a cache not in the query and one
// named by its GSAK parent.
const std::string kCaches = Document({
    Cache("GC1AAAA", "47.0", "8.0"),
    Cache("GC2BBBB", "47.1", "8.0", "Geocache Found"),
    Cache("GC3CCCC", "47.2", "8.0", "Geocache", "Traditional Cache", "False"),
    Cache("GC4DDDD", "47.3", "8.0", "Geocache", "Traditional Cache", "False", "True"),
    Cache("GC5EEEE", "47.4", "8.0", "Geocache", "Webcam Cache"),
    Cache("GC6FFFF", "47.5", "8.0", "Geocache", "Event Cache"),
});
// PK2BBBB and S12BBBB both belong to GC2BBBB, PK9ZZZZ has no cache in the query and must survive
// each key, and "Parking lot" can be tied to GC5EEEE only through its parent. With the six caches
// of kCaches this makes the 11 waypoints of the notices.
const std::string kAdditional = Document({
    Additional("PK1AAAA"),
    Additional("PK2BBBB"),
    Additional("S12BBBB"),
    Additional("PK9ZZZZ"),
    Additional("Parking lot", "GC5EEEE"),
});

// The same settings run once into a joined file and once into a folder, and both must select the
// same waypoints and print the same notice. The additional waypoints come in a document of their
// own, so a cache has to take along waypoints of another input.
TEST(Selection, LeaveOutKeysTakeAdditionalWaypointsWithTheirCache) {
  struct Case {
    const char* label;
    std::string settings;
    std::string names;
    // All the run prints on standard error; empty where nothing is left out.
    std::string notice;
  };
  // Additional waypoints count under the reason of their cache: "found" drops GC2BBBB with PK2BBBB
  // and S12BBBB, hence 3. GC4DDDD is both archived and unavailable and is counted once, as
  // archived. Types match without regard to case or surrounding blanks, and "webcam" is enough for
  // Webcam Cache. Yes works in any case, but Y is not Yes, so the last row leaves nothing out.
  const Case cases[] = {
      {"no key", "",
       "GC1AAAA GC2BBBB(Geocache Found) GC3CCCC GC4DDDD GC5EEEE GC6FFFF PK1AAAA "
       "PK2BBBB S12BBBB PK9ZZZZ Parking lot",
       ""},
      {"found", "Leave_Out_Found = Yes\n",
       "GC1AAAA GC3CCCC GC4DDDD GC5EEEE GC6FFFF PK1AAAA PK9ZZZZ Parking lot",
       "Left out 3 of 11 waypoints: 3 found\n"},
      {"unavailable", "Leave_Out_Unavailable = YES\n",
       "GC1AAAA GC2BBBB(Geocache Found) GC5EEEE GC6FFFF PK1AAAA PK2BBBB S12BBBB PK9ZZZZ Parking "
       "lot",
       "Left out 2 of 11 waypoints: 2 unavailable\n"},
      {"archived before unavailable", "Leave_Out_Archived = yes\nLeave_Out_Unavailable = Yes\n",
       "GC1AAAA GC2BBBB(Geocache Found) GC5EEEE GC6FFFF PK1AAAA PK2BBBB S12BBBB PK9ZZZZ Parking "
       "lot",
       "Left out 2 of 11 waypoints: 1 archived, 1 unavailable\n"},
      {"types, and the GSAK parent", "Leave_Out_Types = webcam , Event\n",
       "GC1AAAA GC2BBBB(Geocache Found) GC3CCCC GC4DDDD PK1AAAA PK2BBBB S12BBBB PK9ZZZZ",
       "Left out 3 of 11 waypoints: 3 of a type left out\n"},
      {"off", "Leave_Out_Found = No\nLeave_Out_Archived = Y\n",
       "GC1AAAA GC2BBBB(Geocache Found) GC3CCCC GC4DDDD GC5EEEE GC6FFFF PK1AAAA PK2BBBB S12BBBB "
       "PK9ZZZZ Parking lot",
       ""},
  };
  TempDir dir;
  const std::string caches = dir.Write("pq.gpx", kCaches);
  const std::string additional = dir.Write("pq-wpts.gpx", kAdditional);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string settings = dir.Write("s.ini", c.settings);
    const std::string joined = dir.File("all.gpx");
    const auto run = test::Run({"-o", joined, settings, caches, additional});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.notice);
    EXPECT_EQ(NamesOf(test::ReadFile(joined)), c.names);
    // -t writes the same selection, document by document.
    const std::string folder = (dir.path() / "t").string();
    // From the second case on, the folder exists and holds the files of the case before; creating
    // it again is no error, and the run has to replace those files.
    fs::create_directories(folder);
    const auto target = test::Run({"-t", folder, settings, caches, additional});
    ASSERT_EQ(target.status, 0) << target.err;
    EXPECT_EQ(target.err, c.notice);
    // Joined in the order of the inputs, which is the order in the joined file, so one expected
    // list serves both outputs.
    EXPECT_EQ(NamesOf(test::ReadFile(folder + "/pq.gpx") + test::ReadFile(folder + "/pq-wpts.gpx")),
              c.names);
  }
}

// A pocket query's GC1234 and Opencaching's OC1234 are two caches; the
// additional waypoint PK1234 could be either's, and goes only when both do.
TEST(Selection, CachesAreToldApartByTheirWholeCode) {
  // GC1234 carries the found symbol and OC1234 does not. PK1234 fits both by its name, while
  // "Parking" names OC1234 as its parent.
  const std::string query = Document({
      Cache("GC1234", "47.0", "8.0", "Geocache Found"),
      Cache("OC1234", "47.1", "8.0"),
      Additional("PK1234"),
      Additional("Parking", "OC1234"),
  });
  struct Case {
    const char* label;
    std::string settings;
    // How many times the same file is given as input.
    int inputs;
    std::string names;
    std::string notice;
  };
  // With both caches left out, PK1234 is counted with GC1234, the first in the document, and
  // Parking with OC1234, hence 2 found and 2 found on the unit. In the last row GC1234 lies at
  // Home and fills the single place for both copies of the file; OC1234 and Parking go from each,
  // 4 of 8.
  const Case cases[] = {
      {"found", "Leave_Out_Found = Yes\n", 1, "OC1234 PK1234 Parking",
       "Left out 1 of 4 waypoints: 1 found\n"},
      {"found on the unit", "Found_Logs = visits.txt\n", 1,
       "GC1234(Geocache Found) OC1234(Geocache Found) PK1234 Parking", ""},
      {"both left out, PK1234 with the first", "Found_Logs = visits.txt\nLeave_Out_Found = Yes\n",
       1, "", "Left out 4 of 4 waypoints: 2 found on the unit, 2 found\n"},
      {"the nearest, the same code in two inputs counted once", "Home = 47 8\nKeep_Nearest = 1\n",
       2, "GC1234(Geocache Found) PK1234 GC1234(Geocache Found) PK1234",
       "Left out 4 of 8 waypoints: 4 beyond the nearest 1\n"},
  };
  TempDir dir;
  const std::string input = dir.Write("pq.gpx", query);
  // The settings name this file without a folder, and it is looked for beside them. It is written
  // once, as only the cases with Found_Logs read it.
  dir.Write("visits.txt", "OC1234,2024-05-01T10:00Z,Found it,\"\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"-o", dir.File("all.gpx"), dir.Write("s.ini", c.settings)};
    for (int i = 0; i < c.inputs; ++i) args.push_back(input);
    const auto run = test::Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.notice);
    EXPECT_EQ(NamesOf(test::ReadFile(dir.File("all.gpx"))), c.names);
  }
}

TEST(Selection, KeepNearestCountedByHand) {
  // Home at 47 N 8 E. Along the meridian one minute of latitude is 1.853
  // km: GC1 at 3', GC2 and GC3 tied at 1' (north and south), GC4 at 2',
  // GC5 found and nearest of all, GC6 without coordinates.
  const std::string query = Document({
      Cache("GC1AAAA", "47.05", "8"),
      Cache("GC2BBBB", "47.0166666667", "8"),
      Cache("GC3CCCC", "46.9833333333", "8"),
      Cache("GC4DDDD", "47.0333333333", "8"),
      Cache("GC5EEEE", "47.001", "8", "Geocache Found"),
      "<wpt><name>GC6FFFF</name><sym>Geocache</sym><groundspeak:cache available=\"True\">"
      "<groundspeak:type>Traditional Cache</groundspeak:type></groundspeak:cache></wpt>\n",
      Additional("PK1AAAA"),
      Additional("PK3CCCC"),
  });
  struct Case {
    const char* label;
    std::string settings;
    std::string names;
  };
  // GC5EEEE is about 0.11 km away and wins the single place although it is found. Leave_Out_Found
  // works before the counting, so in the second row GC5EEEE takes up no place and the two go to
  // GC2BBBB and GC3CCCC, with PK3CCCC following its cache. With ten places there is room even for
  // GC6FFFF, which has no distance.
  const Case cases[] = {
      {"the tie goes to the first", "Home = N 47 00.000 E 008 00.000\nKeep_Nearest = 1\n",
       "GC5EEEE(Geocache Found)"},
      {"after what is left out, ties by document order",
       "Home = 47, 8\nKeep_Nearest = 2\nLeave_Out_Found = Yes\n", "GC2BBBB GC3CCCC PK3CCCC"},
      {"more than there are", "Home = 47 8\nKeep_Nearest = 10\n",
       "GC1AAAA GC2BBBB GC3CCCC GC4DDDD GC5EEEE(Geocache Found) GC6FFFF PK1AAAA PK3CCCC"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string settings = dir.Write("s.ini", c.settings);
    // From a file and through a pipe, which is spooled to be read twice.
    const auto file = test::Run({settings, dir.Write("pq.gpx", query)});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(NamesOf(file.out), c.names);
    // With no input named, the run reads the document from standard input. Its output and its
    // notices must equal those of the run from the file.
    test::RunOptions piped;
    piped.input = query;
    const auto pipe = test::Run({settings}, piped);
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(pipe.err, file.err);
  }
  // These settings use both reasons at once, so the preview has to show a found cache, caches
  // beyond the limit and an additional waypoint that goes with its cache.
  const std::string settings =
      dir.Write("s.ini", "Home = 47 8\nKeep_Nearest = 2\nLeave_Out_Found = Yes\n");
  const auto preview = test::Run({"--preview", settings, dir.Write("pq.gpx", query)});
  EXPECT_EQ(preview.status, 0) << preview.err;
  // The whole table is compared, column widths included. Four are beyond the nearest 2: GC1AAAA,
  // GC4DDDD, GC6FFFF, which has no coordinates and so ranks behind those that have, and PK1AAAA
  // with its cache. The farthest kept is one minute of latitude away, 1.853 km, printed as 1.9.
  EXPECT_EQ(preview.out,
            "old name  new name  symbol        description\n"
            "GC1AAAA   left out: beyond the nearest 2\n"
            "GC2BBBB   GC2BBBB   Geocache\n"
            "GC3CCCC   GC3CCCC   Geocache\n"
            "GC4DDDD   left out: beyond the nearest 2\n"
            "GC5EEEE   left out: found\n"
            "GC6FFFF   left out: beyond the nearest 2\n"
            "PK1AAAA   left out with its cache: beyond the nearest 2\n"
            "PK3CCCC   PK3CCCC   Parking Area\n"
            "8 waypoints\n"
            "5 left out: 1 found, 4 beyond the nearest 2\n"
            "the farthest cache kept is 1.9 km from home\n"
            "no name is given to more than one waypoint\n"
            "every waypoint has a name\n");
}

// The survey of Keep_Nearest meets the waypoints the run meets: a GGZ and
// GPX_Version = 1.0 read a GPX 1.1 document in the GPX 1.0 layout, which
// has no place for a waypoint in the extensions of `metadata`, and their
// surveys read it so too; the nearest the run writes is the nearest of
// the caches it writes.
TEST(Selection, KeepNearestSurveysInTheLayoutTheRunReads) {
  // GC0HOME lies exactly at Home but inside `metadata`; GC2NEAR is 0.01 degrees away, about 1.1
  // km, and GC1FAR a whole degree, about 111 km. Which of the first two wins shows which layout
  // the survey has read.
  const std::string query =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\">\n"
      "<metadata><extensions>" +
      Cache("GC0HOME", "47", "8") + "</extensions></metadata>\n" + Cache("GC1FAR", "48", "8") +
      Cache("GC2NEAR", "47.01", "8") + "</gpx>\n";
  struct Case {
    const char* label;
    std::string settings;
    std::vector<std::string> options;  // OUT: the output in the test's folder
    std::string names;
    std::string notice;
    std::string previewed;  // the cache --preview shows written, as -t writes it
  };
  const std::string nearest = "Home = 47 8\nKeep_Nearest = 1\n";
  const std::string oneOfTwo = "Left out 1 of 2 waypoints: 1 beyond the nearest 1\n";
  // Read as it stands, the document has three waypoints and GC0HOME is nearest. In the GPX 1.0
  // layout it has two and GC2NEAR is. If the survey still counted GC0HOME there, it would give
  // away the only place to a waypoint that is never written, and the output would be empty. For
  // the GGZ the preview differs from the run because it is called without -o.
  const Case cases[] = {
      {"as the input stands",
       nearest,
       {},
       "GC0HOME",
       "Left out 2 of 3 waypoints: 2 beyond the nearest 1\n",
       "GC0HOME"},
      {"GPX_Version = 1.0", nearest + "GPX_Version = 1.0\n", {}, "GC2NEAR", oneOfTwo, "GC2NEAR"},
      {"a GGZ", nearest, {"-o", "OUT/all.ggz"}, "GC2NEAR", oneOfTwo, "GC0HOME"},
  };
  TempDir dir;
  const std::string input = dir.Write("pq.gpx", query);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args;
    for (const std::string& option : c.options) {
      // "OUT/" is four characters, so "OUT/all.ggz" becomes the path of all.ggz in the test's
      // folder.
      args.push_back(option.starts_with("OUT") ? dir.File(option.substr(4)) : option);
    }
    const std::string settings = dir.Write("s.ini", c.settings);
    args.insert(args.end(), {settings, input});
    const auto run = test::Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.notice);
    std::string written = run.out;
    // Only the GGZ row has options; its output is a zip archive on disk and not standard output.
    // The index is passed over, so that the names come from the documents alone.
    if (!c.options.empty()) {
      written.clear();
      for (const test::ZipMember& member : test::ReadZip(test::ReadFile(dir.File("all.ggz")))) {
        if (!member.name.ends_with("index.xml")) written += member.data;
      }
    }
    EXPECT_EQ(NamesOf(written), c.names);
    // The preview shows what -t writes with these settings.
    const auto preview = test::Run({"--preview", settings, input});
    EXPECT_EQ(preview.status, 0) << preview.err;
    // The line feed in front ties the match to the start of a row. The three blanks fit names of
    // seven characters only, as the columns are ten wide. A cache left out has no new name in its
    // row and would not match.
    EXPECT_NE(preview.out.find("\n" + c.previewed + "   " + c.previewed + "   Geocache\n"),
              std::string::npos)
        << preview.out;
  }
}

// Found_Logs turns a cache into a found one for all that follows: its symbol, and whether
// Leave_Out_Found drops it. GC1AAAA is found only through the logs, GC2BBBB by its own symbol, so
// the two ways can be told apart.
TEST(Selection, FoundLogsMakeCachesFound) {
  TempDir dir;
  const std::string caches = dir.Write("pq.gpx", kCaches);
  fs::create_directories(dir.path() / "unit" / "Garmin");
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before a run reads it. Binary mode keeps the bytes as they are on each platform. Of its three
  // records one is a find, one a note, which makes nothing found, and one is damaged.
  std::ofstream(dir.path() / "unit" / "Garmin" / "geocache_visits.txt", std::ios::binary)
      << "\xFF\xFE"
      << Utf16Le(
             "GC1AAAA,2024-05-01T10:00Z,Found it,\"\"\r\nGC3CCCC,2024-05-01T11:00Z,Write "
             "note,\"\"\r\nbroken\r\n");
  dir.Write("visits.txt", "GC1AAAA,2024-05-01T10:00Z,Found it,\"\"\n");
  struct Case {
    const char* label;
    std::string settings;
    std::string names;
    std::string err;
  };
  // One damaged record is reported but does not end the run. Only the case that reads the unit's
  // file expects this text.
  const std::string warning =
      "Warning: 1 record of " +
      test::Utf8Of(dir.path() / "unit" / "Garmin" / "geocache_visits.txt") +
      " is no visit (no code or time, cut off, or an unknown log type) and was skipped\n";
  // A found key such as Traditional_Found applies to both caches, however they became found. In
  // the last row the notice keeps the two reasons apart, and the warning about the file comes
  // before it, as the logs are read before anything is selected.
  const Case cases[] = {
      {"a file beside the settings, the symbol of the found keys",
       "Found_Logs = visits.txt\nTraditional_Found = Smiley\n",
       "GC1AAAA(Smiley) GC2BBBB(Smiley) GC3CCCC GC4DDDD GC5EEEE GC6FFFF", ""},
      {"no found key: the symbol for found", "Found_Logs = visits.txt\n",
       "GC1AAAA(Geocache Found) GC2BBBB(Geocache Found) GC3CCCC GC4DDDD GC5EEEE GC6FFFF", ""},
      {"a unit's root, left out",
       "Found_Logs = " + test::Utf8Of(dir.path() / "unit") + "\nLeave_Out_Found = Yes\n",
       "GC3CCCC GC4DDDD GC5EEEE GC6FFFF",
       warning + "Left out 2 of 6 waypoints: 1 found on the unit, 1 found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto run = test::Run({dir.Write("s.ini", c.settings), caches});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(NamesOf(run.out), c.names);
  }
}

// Each setting here is one the run cannot carry out, and it must end with status 18 and one
// explanation before any output is made. Going on without the setting would give the user a
// different selection than asked for.
TEST(Selection, SettingsItCannotFollowEndTheRunFirst) {
  TempDir dir;
  const std::string caches = dir.Write("pq.gpx", kCaches);
  // A perfectly good input, but no found log: the content decides what a file is taken for.
  const std::string gpx = dir.Write("other.gpx", kCaches);
  fs::create_directories(dir.path() / "plain");
  struct Case {
    const char* label;
    std::string settings;
    std::string err;
  };
  // Each message repeats the value as the user wrote it or names the full path, and tells what to
  // write in its place where there is something to write. "receiver" in lower case is understood
  // as Receiver.
  const Case cases[] = {
      {"Keep_Nearest without Home", "Keep_Nearest = 500\n",
       "Error: Keep_Nearest = 500 needs Home, the point the nearest caches are measured from\n"},
      {"Keep_Nearest no number", "Keep_Nearest = many\nHome = 47 8\n",
       "Error: Keep_Nearest = many is neither a number of caches nor Receiver\n"},
      {"Home no point", "Keep_Nearest = 5\nHome = my house\n",
       "Error: Home = my house is no point this program reads; write it as N 47\xC2\xB0 22.500 E "
       "008\xC2\xB0 32.400 or 47.375, 8.54\n"},
      {"Keep_Nearest = Receiver without one", "Keep_Nearest = Receiver\nHome = 47 8\n",
       "Error: Keep_Nearest = Receiver keeps as many caches as the receiver the run writes into "
       "shows, and this run writes into none; write a number, such as Keep_Nearest = 2000\n"},
      {"Found_Logs = Receiver without one", "Found_Logs = receiver\n",
       "Error: Found_Logs = Receiver reads the finds logged on the receiver the run writes into, "
       "and this run writes into none\n"},
      {"a GPX document as found logs", "Found_Logs = other.gpx\n",
       "Error reading found logs: " + gpx + "\nIt is a GPX document, not a visits or logs file.\n"},
      {"a folder that is no unit", "Found_Logs = plain\n",
       "Error reading found logs: " + test::Utf8Of(dir.path() / "plain") +
           "\nIt is a folder without a Garmin folder, so no unit's root, and no visits or logs "
           "file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = dir.File("out.gpx");
    const auto run = test::Run({dir.Write("s.ini", c.settings), caches, out});
    EXPECT_EQ(run.status, 18);
    EXPECT_EQ(run.err, c.err);
    // None of the cases may create the output, so the file must be missing after each one, not
    // merely be empty.
    EXPECT_FALSE(fs::exists(test::PathOf(out)));
  }
}

// A unit of `model` (none: a card) in `root`, whose device file declares
// its visits in Garmin/Logs/visits.txt, which holds `visits`; the default
// place holds a find the unit does not read.
std::string MakeUnit(const fs::path& root, std::string_view model, std::string_view visits) {
  // Makes Garmin as well as Garmin/Logs, but not Garmin/GPX; a test can therefore take the
  // presence of that folder as the sign that a run has written to the unit.
  fs::create_directories(root / "Garmin" / "Logs");
  std::ofstream(root / "Garmin" / "geocache_visits.txt", std::ios::binary)
      << "GC3CCCC,2024-05-01T10:00Z,Found it,\"\"\r\n";
  // Without a model there is no device file, and the root stands for a memory card. With one, the
  // file tells the run two places: Garmin/GPX for the documents it writes and
  // Garmin/Logs/visits.txt for the visits it reads.
  if (!model.empty()) {
    // Made-up ids, as a device file holds the unit's serial number.
    std::ofstream(root / "Garmin" / "GarminDevice.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\">\r\n"
           "<Model><Description>"
        << model
        << "</Description></Model><Id>0000000000</Id>\r\n<MassStorageMode>\r\n"
           "<DataType><Name>GPSData</Name><File><Location><Path>Garmin/GPX</Path>"
           "<FileExtension>GPX</FileExtension></Location>"
           "<TransferDirection>InputOutput</TransferDirection></File></DataType>\r\n"
           "<DataType><Name>geocache_visits</Name><File><Location><Path>Garmin/Logs</Path>"
           "<BaseName>visits</BaseName><FileExtension>txt</FileExtension></Location>"
           "<TransferDirection>OutputFromUnit</TransferDirection></File></DataType>\r\n"
           "</MassStorageMode></Device>\r\n";
  }
  std::ofstream(root / "Garmin" / "Logs" / "visits.txt", std::ios::binary) << visits;
  // In the form the --receiver option takes.
  return test::Utf8Of(root);
}

// Here both Found_Logs and Keep_Nearest take their answer from the receiver, the finds from its
// visits file and the number of caches from its model.
TEST(Selection, TheReceiverTheRunWritesInto) {
  TempDir dir;
  std::vector<std::string> waypoints;
  // All 2002 caches lie exactly at Home, so every distance ties and the order of the document
  // alone decides which are kept.
  for (int i = 1; i <= 2002; ++i) waypoints.push_back(Cache("GC" + std::to_string(i), "47", "8"));
  const std::string caches = dir.Write("pq.gpx", Document(waypoints));
  const std::string settings = dir.Write(
      "s.ini",
      "Found_Logs = Receiver\nLeave_Out_Found = Yes\nHome = 47 8\nKeep_Nearest = Receiver\n");
  const std::string visits = "GC1,2024-05-01T10:00Z,Found it,\"\"\r\n";
  {
    SCOPED_TRACE("an eTrex 10 shows 2000");
    const std::string root = MakeUnit(dir.path() / "etrex", "eTrex 10", visits);
    const auto run = test::Run({"--receiver=" + root, settings, caches});
    ASSERT_EQ(run.status, 0) << run.err;
    // GC1 is found on the unit and goes first, which leaves 2001 caches for 2000 places, so GC2002
    // is the one too many. Had the limit been applied before the finds, 1999 caches would have
    // been written.
    EXPECT_EQ(run.err,
              "Left out 2 of 2002 waypoints: 1 found on the unit, 1 beyond the nearest 2000\n");
    const std::string written =
        NamesOf(test::ReadFile(test::Utf8Of(dir.path() / "etrex" / "Garmin" / "GPX" / "pq.gpx")));
    // The list has 2000 names, so a failure prints only 40 characters of it. The blank at the end
    // of the text, and the one at the start of the next, make sure that whole names are compared.
    EXPECT_TRUE(written.starts_with("GC2 GC3 GC4 ")) << written.substr(0, 40);
    EXPECT_TRUE(written.ends_with(" GC2000 GC2001")) << written.substr(written.size() - 40);
  }
  struct Case {
    const char* label;
    std::string model;
    std::string err;
  };
  // ROOT stands for the folder of the unit, whose path is known only while the test runs.
  const Case refused[] = {
      {"a model the table does not hold", "Trailfinder 10",
       "Error: Keep_Nearest = Receiver finds no number of geocaches for the Trailfinder 10 in the "
       "table of the units' limits; write a number, such as Keep_Nearest = 2000\n"},
      {"a card", "",
       "Error: Keep_Nearest = Receiver finds no model on ROOT, a memory card without a device "
       "file; write a number, such as Keep_Nearest = 2000\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    // Each case has a unit in a folder named by its label, so nothing from one is seen by the
    // other.
    const std::string root = MakeUnit(dir.path() / c.label, c.model, visits);
    const auto run = test::Run({"--receiver=" + root, settings, caches});
    EXPECT_EQ(run.status, 18);
    std::string err = c.err;
    // The first message holds no ROOT and stays as it is.
    if (const std::size_t at = err.find("ROOT"); at != std::string::npos) err.replace(at, 4, root);
    EXPECT_EQ(run.err, err);
    EXPECT_FALSE(fs::exists(dir.path() / c.label / "Garmin" / "GPX"));
  }
}

// A path the settings name is followed where it is a link, as an input
// file is; what is found on a unit is read as it stands, and a visits or
// logs file there that is a link, a pipe or a device ends the run before
// anything is written, in place of being taken for a unit that logged
// nothing.
TEST(Selection, FoundLogsNamedAreFollowedAndThoseOnAUnitReadAsTheyStand) {
  if (test::kWindows) GTEST_SKIP() << "needs symbolic links and pipes, which Wine does not make";
  // What is set up on disk before the run. The first three concern the path the settings name, the
  // others a file found inside the unit's root.
  enum class Shape {
    kLinkToFile,
    kLinkToRoot,
    kLinkToNothing,
    kLinkInRoot,
    kPipeInRoot,
    kDeclaredLink
  };
  struct Row {
    const char* label;
    Shape shape;
    const char* settings;
    const char* refused;  // the file refused, below the test's folder; none: the run writes
    const char* reason;
  };
  const char* notRead = "It is a link or no regular file, which is not read.";
  // kLinkInRoot comes twice: once the unit is reached through --receiver and once by its name in
  // the settings. Being named allows the root itself to be a link, but not the files in it, so
  // both rows expect the same refusal.
  const Row rows[] = {
      {"a link to a visits file", Shape::kLinkToFile, "Found_Logs = link.txt\n", nullptr, ""},
      {"a link to a unit's root", Shape::kLinkToRoot, "Found_Logs = link\n", nullptr, ""},
      {"a link to nothing", Shape::kLinkToNothing, "Found_Logs = link.txt\n", "link.txt",
       "There is no file or folder of that name."},
      {"a visits file that is a link", Shape::kLinkInRoot, "Found_Logs = Receiver\n",
       "unit/Garmin/geocache_visits.txt", notRead},
      {"a logs file that is a pipe", Shape::kPipeInRoot, "Found_Logs = Receiver\n",
       "unit/Garmin/geocache_logs.xml", notRead},
      {"the visits file the device file declares, a link", Shape::kDeclaredLink,
       "Found_Logs = Receiver\n", "unit/Garmin/Logs/visits.txt", notRead},
      {"a link in a unit's root the settings name", Shape::kLinkInRoot, "Found_Logs = unit\n",
       "unit/Garmin/geocache_visits.txt", notRead},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new folder for each row; a link left from the row before would change what the next run
    // finds, and links cannot be created over existing names.
    TempDir dir;
    const std::string caches = dir.Write("pq.gpx", kCaches);
    const std::string visits = dir.Write("visits.txt", "GC1AAAA,2024-05-01T10:00Z,Found it,\"\"\n");
    const fs::path unit = dir.path() / "unit";
    fs::create_directories(unit / "Garmin");
    switch (row.shape) {
      case Shape::kLinkToFile:
        fs::create_symlink(test::PathOf(visits), dir.path() / "link.txt");
        break;
      case Shape::kLinkToRoot:
        // A real file in a real unit: only the way to the root goes through a link.
        fs::copy_file(test::PathOf(visits), unit / "Garmin" / "geocache_visits.txt");
        fs::create_directory_symlink(unit, dir.path() / "link");
        break;
      case Shape::kLinkToNothing:
        // Nothing creates gone.txt, so the link is made but leads nowhere.
        fs::create_symlink(dir.path() / "gone.txt", dir.path() / "link.txt");
        break;
      case Shape::kLinkInRoot:
        fs::create_symlink(test::PathOf(visits), unit / "Garmin" / "geocache_visits.txt");
        break;
      case Shape::kPipeInRoot:
        // Opening a pipe for reading normally waits until something writes to it, so a run that
        // opened this one before looking at its kind would hang instead of failing.
        ASSERT_TRUE(test::MakePipe(test::Utf8Of(unit / "Garmin" / "geocache_logs.xml")));
        break;
      case Shape::kDeclaredLink:
        // MakeUnit writes an ordinary visits.txt, which has to be removed before a link can take
        // its name. It also leaves an ordinary file at the default place, so the expected refusal
        // proves that the run went to the place the device file declares.
        MakeUnit(unit, "eTrex 10", "");
        fs::remove(unit / "Garmin" / "Logs" / "visits.txt");
        fs::create_symlink(test::PathOf(visits), unit / "Garmin" / "Logs" / "visits.txt");
        break;
    }
    const std::string root = test::Utf8Of(unit);
    // The receiver is given in each row, even where the settings name another file, so the output
    // would go to the unit each time.
    const auto run = test::Run({"--receiver=" + root, dir.Write("s.ini", row.settings), caches});
    if (row.refused == nullptr) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      const fs::path written = unit / "Garmin" / "GPX" / "pq.gpx";
      // An absent file compares as an empty list and gives a plain failure. GC1AAAA has its found
      // symbol from the visits file, which shows that the link was followed; GC2BBBB brings its
      // own.
      EXPECT_EQ(fs::exists(written) ? NamesOf(test::ReadFile(test::Utf8Of(written))) : "",
                "GC1AAAA(Geocache Found) GC2BBBB(Geocache Found) GC3CCCC GC4DDDD GC5EEEE GC6FFFF");
      continue;
    }
    EXPECT_EQ(run.status, 18);
    EXPECT_EQ(run.err, "Error reading found logs: " + test::Utf8Of(dir.path()) + "/" + row.refused +
                           "\n" + row.reason + "\n");
    // The setup never makes this folder, so its absence shows that the run ended before writing.
    EXPECT_FALSE(fs::exists(unit / "Garmin" / "GPX"));
  }
}

// Every output of a run that leaves waypoints out is the one a run without
// the keys writes for the documents without them: each waypoint goes with
// the blanks before it (the line end before it and its indentation), so
// that no empty lines stand in its place, and a GGZ indexes the waypoints
// where they are.
TEST(Selection, AWaypointLeftOutTakesTheBlanksBeforeIt) {
  // Indented, with CR LF; `found` marks the waypoints left out.
  const auto document = [](const std::vector<std::pair<std::string, bool>>& waypoints,
                           bool withFound) {
    // The head is brought to CR LF like the lines below it: the first replacement changes the line
    // end after the XML declaration, the second the last one of kHead. With mixed line ends the
    // comparison would not show whether a whole CR LF goes with its waypoint.
    std::string gpx(kHead);
    gpx.replace(gpx.find("?>\n"), 3, "?>\r\n");
    gpx.replace(gpx.size() - 1, 1, "\r\n");
    for (const auto& [code, found] : waypoints) {
      // With `withFound` false this gives the document as if the found waypoints had never been in
      // it, the model the other outputs are held against.
      if (found && !withFound) continue;
      std::string wpt = Cache(code, "47", "8", found ? "Geocache Found" : "Geocache");
      // Takes off the line feed Cache ends with and adds the indentation and CR LF in its place.
      gpx += "  " + wpt.substr(0, wpt.size() - 1) + "\r\n";
    }
    return gpx + "</gpx>\r\n";
  };
  // The waypoints left out stand at the start, at the end and two in a row, where blanks are most
  // easily lost or left behind.
  const std::vector<std::pair<std::string, bool>> first = {{"GC1A", true},  {"GC2B", false},
                                                           {"GC3C", true},  {"GC4D", true},
                                                           {"GC5E", false}, {"GC6F", true}};
  const std::vector<std::pair<std::string, bool>> second = {
      {"GC7G", true}, {"GC8H", false}, {"GC9J", true}};
  TempDir dir;
  // Two folders with the same file names, so that a name carried into an output, such as that of a
  // GGZ member, is the same on both sides.
  fs::create_directories(dir.path() / "all" / "t");
  fs::create_directories(dir.path() / "kept" / "t");
  const std::vector<std::string> all = {dir.Write("all/a.gpx", document(first, true)),
                                        dir.Write("all/b.gpx", document(second, true))};
  const std::vector<std::string> kept = {dir.Write("kept/a.gpx", document(first, false)),
                                         dir.Write("kept/b.gpx", document(second, false))};
  const std::string leaveOut = dir.Write("leave-out.ini", "Leave_Out_Found = Yes\n");
  const std::string none = dir.Write("none.ini", "");
  // Fixes the time that outputs record. Without it two runs in different seconds could differ in
  // their bytes although they select the same waypoints.
  test::SetEnvironment("SOURCE_DATE_EPOCH", "1700000000");
  struct Case {
    const char* label;
    std::vector<std::string> options;  // OUT: the output in the folder of the inputs
    std::vector<std::string> written;  // what is compared, in that folder
    bool bothInputs;
  };
  const Case cases[] = {
      {"standard output", {}, {}, false},
      {"a joined GPX", {"-o", "OUT/all.gpx"}, {"all.gpx"}, true},
      {"a GGZ", {"-o", "OUT/all.ggz"}, {"all.ggz"}, true},
      {"-t", {"-t", "OUT/t"}, {"t/a.gpx", "t/b.gpx"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Index 0 takes the outputs of the run that leaves waypoints out, index 1 those of the run on
    // documents that never had them.
    std::vector<std::string> outputs[2];
    for (const bool leftOut : {true, false}) {
      const std::string folder = (dir.path() / (leftOut ? "all" : "kept")).string();
      std::vector<std::string> args;
      for (const std::string& option : c.options) {
        // Here only "OUT" is cut off, three characters, and the slash after it stays to join the
        // folder and the name.
        args.push_back(option.starts_with("OUT") ? folder + option.substr(3) : option);
      }
      args.push_back(leftOut ? leaveOut : none);
      const std::vector<std::string>& inputs = leftOut ? all : kept;
      // Only the row for standard output takes the first document alone; the others take both, so
      // that the seam between two documents is compared as well.
      args.insert(args.end(), inputs.begin(), c.bothInputs ? inputs.end() : inputs.begin() + 1);
      const auto run = test::Run(args);
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<std::string>& into = outputs[leftOut ? 0 : 1];
      // A row that names no files is compared by what it prints.
      if (c.written.empty()) into.push_back(run.out);
      for (const std::string& name : c.written) into.push_back(test::ReadFile(folder + "/" + name));
    }
    // The loop below uses one index for both lists, so their lengths must agree first.
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (std::size_t i = 0; i < outputs[0].size(); ++i) EXPECT_EQ(outputs[0][i], outputs[1][i]);
  }
  // Later tests in the same process should not run under the fixed time.
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

// The index of a GGZ must list exactly the waypoints its documents hold. GC2BBBB goes as found and
// GC6FFFF by its type, so two different reasons are checked against the index.
TEST(Selection, AGgzIndexesWhatItHolds) {
  TempDir dir;
  const std::string settings =
      dir.Write("s.ini", "Leave_Out_Found = Yes\nLeave_Out_Types = Event\n");
  const std::string ggz = dir.File("all.ggz");
  const auto run = test::Run({"-o", ggz, settings, dir.Write("pq.gpx", kCaches)});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string data;
  std::string index;
  for (const test::ZipMember& member : test::ReadZip(test::ReadFile(ggz))) {
    (member.name.ends_with("index.xml") ? index : data) += member.data;
  }
  EXPECT_EQ(NamesOf(data), "GC1AAAA GC3CCCC GC4DDDD GC5EEEE");
  for (const char* code : {"GC1AAAA", "GC3CCCC", "GC4DDDD", "GC5EEEE"}) {
    // Looks for the whole element, so that a code within some other text does not count as an
    // entry.
    EXPECT_NE(index.find(std::string("<code>") + code + "</code>"), std::string::npos) << code;
  }
  for (const char* code : {"GC2BBBB", "GC6FFFF"}) {
    // Looks for the bare code, which is stricter here: a cache left out may not appear anywhere in
    // the index, in whatever element.
    EXPECT_EQ(index.find(code), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace trailmark
