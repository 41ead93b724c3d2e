// The GPX 1.0 layout of GPX 1.1 documents, as the reader applies it: the
// text it hands on and the waypoint records it builds.
#include "layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.hpp"
#include "waypoint.hpp"
#include "waypoint_fixture.hpp"

namespace trailmark {
namespace {

namespace fs = std::filesystem;

// Fixture paths below are joined to this root. The macro has to come from the build, in a form a
// path can be made of, or the file does not compile.
const fs::path kSourceDir = TRAILMARK_SOURCE_DIR;

/// What one read handed on: the pass-through text with each waypoint's raw
/// text in braces where it came, and the waypoints.
struct Collected {
  // Both callbacks append here, so the order of text and waypoints is checked along with their
  // content: a waypoint handed on before the text in front of it would put its braces in the wrong
  // place.
  std::string log;
  // Copies taken while the callback runs, so that a test can look at them after the read. A span
  // counts from the start of its record's own rawText, so it still fits the copy.
  std::vector<WaypointRecord> waypoints;
  // Empty when the read went through. After a failure the two fields above still hold what was
  // handed on before it.
  std::optional<ParseFailure> failure;
};

// The two lambdas capture nothing and reach the result through the user data pointer, so what is
// passed to TryParseXML there must be the address of a Collected. The chunk size is a parameter
// because the tests compare reads of different sizes, which must give the same log.
Collected Read(std::string_view input, GpxLayout layout,
               std::size_t chunkSize = kDefaultChunkSize) {
  Collected c;
  const FilePtr f = test::InputStream(input);
  c.failure = TryParseXML(
                  FileByteSource(f.get()),
                  [](WaypointRecord& record, NewlineKind, void* userData) {
                    auto& collected = *static_cast<Collected*>(userData);
                    collected.log += "{" + record.rawText + "}";
                    collected.waypoints.push_back(record);
                  },
                  [](const char* text, std::size_t length, NewlineKind, void* userData) {
                    // One text may arrive in several pieces, cut where a read ended. Appending by
                    // length joins them again, so the log does not show the cuts.
                    static_cast<Collected*>(userData)->log.append(text, length);
                  },
                  &c, chunkSize, layout)
                  .failure;
  return c;
}

constexpr std::string_view kRoot11 =
    R"(<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">)";
// Differs from kRoot11 in the version and the namespace and in nothing else. Its three spaces are
// part of the sum in HeldBlanksAreBounded, so a further attribute here would have to be counted
// there.
constexpr std::string_view kRoot10 =
    R"(<gpx version="1.0" creator="t" xmlns="http://www.topografix.com/GPX/1/0">)";

// The label goes into the trace of a failure, because the rows of a table share the same checks
// and a line number alone would not tell them apart.
struct Row {
  const char* label;
  std::string input;     // inside the root, or the whole document with a root of its own
  std::string expected;  // the same for the output
};

/// Reads each row's input inside kRoot11 in the GPX 1.0 layout and expects
/// its text inside kRoot10.
void ExpectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = Read(std::string(kRoot11) + row.input + "</gpx>", GpxLayout::kGpx10);
    // An ASSERT returns from this function and not from the test that called it: a row that fails
    // to parse ends the table, while a row with the wrong text lets the later ones run.
    ASSERT_FALSE(c.failure) << c.failure->message;
    EXPECT_EQ(std::string(kRoot10) + row.expected + "</gpx>", c.log);
  }
}

// These rows are whole documents, as the root itself is under test. Its name, default namespace
// and version decide together: version 1.1 is enough where no default namespace is given, the GPX
// 1.0 namespace overrules version 1.1, and a root that is not gpx switches the conversion off for
// what it holds as well.
TEST(Gpx10Layout, RootOfGpx10) {
  // A schema location is a list of pairs, namespace first, and the place in the pair decides. In
  // the second row both GPX 1.1 pairs change, and even x.xsd becomes the GPX 1.0 schema; in the
  // third row the same address stands second in its pair and stays. The newline and the tab
  // between two pairs come out as two spaces, one blank for one.
  const Row rows[] = {
      {"namespace and version of GPX 1.0, other attributes kept", std::string(kRoot11) + "</gpx>",
       std::string(kRoot10) + "</gpx>"},
      {"the schema location of GPX 1.1 becomes that of GPX 1.0, the others and the blanks stay",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"  "
       "http://www.groundspeak.com/cache/1/0/1 http://www.groundspeak.com/cache/1/0/1/cache.xsd"
       "\n\thttp://www.topografix.com/GPX/1/1  http://www.topografix.com/GPX/1/1/gpx.xsd "
       "http://www.topografix.com/GPX/1/1 x.xsd\" "
       "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\"></gpx>",
       "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\" version=\"1.0\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"  "
       "http://www.groundspeak.com/cache/1/0/1 http://www.groundspeak.com/cache/1/0/1/cache.xsd"
       "  http://www.topografix.com/GPX/1/0  http://www.topografix.com/GPX/1/0/gpx.xsd "
       "http://www.topografix.com/GPX/1/0 http://www.topografix.com/GPX/1/0/gpx.xsd\" "
       "xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0/1\"></gpx>"},
      {"a GPX 1.1 location in the place of a location is a location",
       R"(<gpx version="1.1" s:schemaLocation="http://a http://www.topografix.com/GPX/1/1"></gpx>)",
       R"(<gpx version="1.0" s:schemaLocation="http://a http://www.topografix.com/GPX/1/1"></gpx>)"},
      {"version 1.1 without a default namespace",
       R"(<gpx version="1.1"><wpt><extensions><x:a></x:a></extensions></wpt></gpx>)",
       R"(<gpx version="1.0">{<wpt><x:a></x:a></wpt>}</gpx>)"},
      {"the GPX 1.0 namespace says GPX 1.0, whatever the version",
       R"(<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/0"><extensions></extensions></gpx>)",
       R"(<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/0"><extensions></extensions></gpx>)"},
      {"a root of another name is read as it stands",
       R"(<trk version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><extensions></extensions></trk>)",
       R"(<trk version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><extensions></extensions></trk>)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = Read(row.input, GpxLayout::kGpx10);
    ASSERT_FALSE(c.failure) << c.failure->message;
    EXPECT_EQ(row.expected, c.log);
  }
}

// Elements made from the children of author and link take the blanks that stood before the parent,
// not their own. In the last row the email has three spaces before it in the input and one in the
// output, like the author tag. Values stay escaped on the way from attribute to text, as the &amp;
// in the url shows, and the empty bounds element is written with an end tag.
TEST(Gpx10Layout, MetadataBecomesTheTopLevelElementsOfGpx10) {
  ExpectRows({
      {"name, description, time, keywords and bounds keep their place",
       "<metadata><name>N</name><desc>D &amp; E</desc><time>2024-06-01T08:00:00Z</time>"
       "<keywords>K</keywords><bounds minlat=\"1\" minlon=\"2\" maxlat=\"3\" maxlon=\"4\"/>"
       "</metadata><wpt></wpt>",
       "<name>N</name><desc>D &amp; E</desc><time>2024-06-01T08:00:00Z</time>"
       "<keywords>K</keywords><bounds minlat=\"1\" minlon=\"2\" maxlat=\"3\" maxlon=\"4\">"
       "</bounds>{<wpt></wpt>}"},
      {"the author's name is the author, its email id@domain, its link dropped",
       "<metadata><author><name>Anna &lt;A&gt;</name><email id=\"anna\" domain=\"example.org\"/>"
       "<link href=\"https://a.example\"><text>A</text></link></author></metadata>",
       "<author>Anna &lt;A&gt;</author><email>anna@example.org</email>"},
      {"an email without its domain is dropped",
       "<metadata><author><name>A</name><email id=\"a\"/></author></metadata>",
       "<author>A</author>"},
      {"an author of an email only",
       "<metadata><author><email id=\"a\" domain=\"b.c\"/></author>"
       "</metadata>",
       "<email>a@b.c</email>"},
      {"the first link is url and urlname, a later one is dropped",
       "<metadata><link href=\"https://x.example/?a=1&amp;b=2\"><text>X &amp; Y</text>"
       "<type>text/html</type></link><link href=\"https://y.example\"><text>Y</text></link>"
       "</metadata>",
       "<url>https://x.example/?a=1&amp;b=2</url><urlname>X &amp; Y</urlname>"},
      {"a link without text is a url", "<metadata><link href=\"h\"/></metadata>", "<url>h</url>"},
      {"copyright and extensions are dropped with all they hold",
       "<metadata><name>N</name><copyright author=\"A\"><year>2024</year><license>L</license>"
       "</copyright><extensions><x:a xmlns:x=\"u\"><x:b>1</x:b></x:a></extensions>"
       "<time>T</time></metadata>",
       "<name>N</name><time>T</time>"},
      {"an export's metadata, the blanks of the elements that stay kept",
       "\n<metadata>\n <desc>Geocache file</desc>\n <author>\n   <name>GSAK</name>\n"
       "   <email id=\"support\" domain=\"gsak.net\" />\n </author>\n"
       " <link href=\"http://gsak.net\">\n   <text>GSAK </text>\n </link>\n"
       " <copyright author=\"c\"></copyright>\n <time>2021-03-02T21:07:33Z</time>\n"
       "</metadata>\n <wpt></wpt>\n",
       "\n <desc>Geocache file</desc>\n <author>GSAK</author>\n <email>support@gsak.net</email>\n"
       " <url>http://gsak.net</url>\n <urlname>GSAK </urlname>\n"
       " <time>2021-03-02T21:07:33Z</time>\n {<wpt></wpt>}\n"},
  });
}

// The first link counts as the first even when it has no href: in the third row it gives a
// urlname, and the second link is dropped although it has an href. Only waypoints show in braces;
// routes and tracks come through the text callback. A waypoint inside an element of another name
// is still handed on as a record, but with its extensions unchanged.
TEST(Gpx10Layout, WaypointsRoutesAndTracks) {
  // Namespaces are resolved before a child of extensions is kept or dropped: y:desc goes because y
  // stands for the GPX 1.1 namespace, while b stays because extensions makes urn:d its default. A
  // declaration moves down to a child unless the child has its own, so c gains xmlns:x and keeps
  // urn:c. Blanks differ from those of links: x:a keeps its own six spaces, whereas urlname gets
  // the four that stood before link.
  ExpectRows({
      {"a waypoint's first link becomes url and urlname in its place",
       "<wpt lat=\"1\" lon=\"2\"><name>N</name><link href=\"h\"><text>T</text><type>t</type>"
       "</link><sym>S</sym></wpt>",
       "{<wpt lat=\"1\" lon=\"2\"><name>N</name><url>h</url><urlname>T</urlname><sym>S</sym>"
       "</wpt>}"},
      {"later links and a link's later texts are dropped",
       "<wpt><link href=\"h\"><text>A</text><text>B</text></link><link href=\"i\"><text>C</text>"
       "</link></wpt>",
       "{<wpt><url>h</url><urlname>A</urlname></wpt>}"},
      {"a first link without href gives its text only",
       "<wpt><link><text>A</text></link><link href=\"i\"></link></wpt>",
       "{<wpt><urlname>A</urlname></wpt>}"},
      {"a waypoint with a url of its own keeps it and drops its links",
       "<wpt><url>u</url><urlname>U</urlname><link href=\"h\"><text>T</text></link></wpt>",
       "{<wpt><url>u</url><urlname>U</urlname></wpt>}"},
      {"the children of extensions take its place",
       "<wpt><type>T</type><extensions><gsak:x>1</gsak:x><groundspeak:cache>"
       "<groundspeak:name>C</groundspeak:name></groundspeak:cache></extensions></wpt>",
       "{<wpt><type>T</type><gsak:x>1</gsak:x><groundspeak:cache>"
       "<groundspeak:name>C</groundspeak:name></groundspeak:cache></wpt>}"},
      {"elements of GPX's namespace or of none have no place there and are dropped",
       "<wpt><name>N</name><desc>D</desc><extensions><color>red</color><desc>E</desc>"
       "<x:c xmlns:x=\"urn:x\">1</x:c><c xmlns=\"urn:c\">2</c>"
       "<g:desc xmlns:g=\"http://www.topografix.com/GPX/1/1\">F</g:desc><e xmlns=\"\">3</e>"
       "</extensions></wpt><rte><extensions>\n <color>c</color>\n</extensions></rte>"
       "<extensions><desc>d</desc><x:d>4</x:d></extensions>",
       "{<wpt><name>N</name><desc>D</desc><x:c xmlns:x=\"urn:x\">1</x:c><c xmlns=\"urn:c\">2</c>"
       "</wpt>}<rte></rte><x:d>4</x:d>"},
      {"the namespaces extensions declares are declared by what takes its place",
       "<wpt xmlns:y=\"http://www.topografix.com/GPX/1/1\"><extensions xmlns:x=\"urn:x\" "
       "xmlns=\"urn:d\"><x:a>1</x:a><b>2</b><c xmlns=\"urn:c\">3</c><y:desc>4</y:desc>"
       "</extensions></wpt>",
       "{<wpt xmlns:y=\"http://www.topografix.com/GPX/1/1\"><x:a xmlns:x=\"urn:x\" "
       "xmlns=\"urn:d\">1</x:a><b xmlns:x=\"urn:x\" xmlns=\"urn:d\">2</b><c xmlns=\"urn:c\" "
       "xmlns:x=\"urn:x\">3</c></wpt>}"},
      {"nothing inside an extension is looked into",
       "<wpt><extensions><x:a><extensions><link href=\"h\"/></extensions></x:a></extensions>"
       "</wpt>",
       "{<wpt><x:a><extensions><link href=\"h\"></link></extensions></x:a></wpt>}"},
      {"a route: link, extensions and points as in a waypoint, its type dropped",
       "<rte><name>R</name><link href=\"h\"><text>T</text></link><type>hiking</type>"
       "<extensions><x:a>1</x:a></extensions><rtept lat=\"1\" lon=\"2\"><link href=\"p\"/>"
       "<extensions><x:b>2</x:b></extensions></rtept></rte>",
       "<rte><name>R</name><url>h</url><urlname>T</urlname><x:a>1</x:a>"
       "<rtept lat=\"1\" lon=\"2\"><url>p</url><x:b>2</x:b></rtept></rte>"},
      {"a track: its type and the extensions of its segments dropped",
       "<trk><name>T</name><type>run</type><extensions><x:a>1</x:a></extensions><trkseg>"
       "<trkpt lat=\"1\" lon=\"2\"><ele>3</ele><extensions><x:b>2</x:b></extensions></trkpt>"
       "<extensions><x:c>3</x:c></extensions></trkseg></trk>",
       "<trk><name>T</name><x:a>1</x:a><trkseg><trkpt lat=\"1\" lon=\"2\"><ele>3</ele>"
       "<x:b>2</x:b></trkpt></trkseg></trk>"},
      {"the extensions of gpx take its place at the end",
       "<trk></trk><extensions><x:d>4</x:d></extensions>", "<trk></trk><x:d>4</x:d>"},
      {"an element of another name passes with all it holds",
       "<x:e><metadata><link href=\"h\"/></metadata><wpt><extensions></extensions></wpt></x:e>",
       "<x:e><metadata><link href=\"h\"></link></metadata>{<wpt><extensions></extensions>"
       "</wpt>}</x:e>"},
      {"blanks before a tag left out go with it",
       "\n  <wpt>\n    <name>N</name>\n    <link href=\"h\">\n      <text>T</text>\n    </link>\n"
       "    <link href=\"i\"></link>\n    <sym>S</sym>\n    <extensions>\n      <x:a>1</x:a>\n"
       "    </extensions>\n  </wpt>\n",
       "\n  {<wpt>\n    <name>N</name>\n    <url>h</url>\n    <urlname>T</urlname>\n"
       "    <sym>S</sym>\n      <x:a>1</x:a>\n  </wpt>}\n"},
      {"text beside the elements stays, with the blanks before it",
       "<wpt> <name>N</name> t <extensions>u</extensions> </wpt>",
       "{<wpt> <name>N</name> t u </wpt>}"},
  });
}

TEST(Gpx10Layout, HeldBlanksAreBounded) {
  // Blanks beyond the bound are handed on as they come, even before a tag
  // that is left out: the output holds all but at most the bound of them
  // (and the three blanks of the root).
  const std::string blanks(3 * Gpx10Layout::kHeldBlanks, ' ');
  // The run is three times the bound and stands before a tag that is left out, so a reader that
  // held the whole run would drop it all. Reads of 64 bytes make the run arrive in pieces.
  const Collected c =
      Read(std::string(kRoot11) + "<wpt>" + blanks + "<extensions></extensions>" + "</wpt></gpx>",
           GpxLayout::kGpx10, 64);
  ASSERT_FALSE(c.failure);
  const auto kept = static_cast<std::size_t>(std::count(c.log.begin(), c.log.end(), ' '));
  // With a bound of K the log must keep at least 2K + 3 spaces: 3K from the run and three from the
  // root, less the K that may go with the tag. This is a lower limit; keeping more also passes.
  EXPECT_GE(kept + Gpx10Layout::kHeldBlanks, blanks.size() + 3);
}

/// The GPX 1.1 files with cache data: the project's fixture and those of
/// the public corpus when it is there.
std::vector<fs::path> Gpx11Files() {
  std::vector<fs::path> files = {kSourceDir / "tests/gpx11/pocket-query.gpx"};
  // Without the corpus the tests run on the project's own fixture alone.
  if (const auto corpus = test::PublicCorpus()) {
    for (const char* name :
         {"cgeo-gc3t1xg_gsak_110.gpx", "cachebox3-GSAK_1_1.gpx", "cgeo-lab_stary_prostejov.gpx"}) {
      files.push_back(*corpus / name);
    }
  }
  return files;
}

/// Every span's text of `record` and the facts read with them, one line.
std::string Texts(const WaypointRecord& r) {
  // Puts the facts of a record into one string, so that two records compare in one check and a
  // mismatch shows both in full. N= holds the text that GPX 1.0 has in urlname and GPX 1.1 in a
  // link's text, which is why the loop passes over both of those spans.
  std::string s =
      "cache=" + std::to_string(r.hasCacheData) + " available=" + std::to_string(r.available) +
      " bugs=" + std::to_string(r.travelBugCount) +
      " initials=" + r.logTypeInitials.value_or("none") + " N=" + std::string(UrlNameText(r));
  // The list holds pointers to members, so a span added to kWaypointSpans is compared here without
  // a change.
  for (const auto span : kWaypointSpans) {
    // GPX 1.0 has no link: its text is the urlname's.
    if (span == &WaypointRecord::urlNameSpan || span == &WaypointRecord::linkTextSpan) continue;
    // Brackets keep neighbours apart: "a" and "bc" must not read the same as "ab" and "c".
    s.append(" [").append(SpanText(r, span)).append("]");
  }
  return s;
}

// Reads each file twice, once as it stands and once converted. The raw texts differ, but the
// values found through the spans must agree, which fails if a span is off after elements were
// renamed, moved or left out.
TEST(Gpx10Layout, WaypointsReadTheSameTextsAsInTheirOwnLayout) {
  for (const fs::path& file : Gpx11Files()) {
    SCOPED_TRACE(file.filename().string());
    const std::string input = test::ReadFile(file.string());
    const Collected own = Read(input, GpxLayout::kInput);
    const Collected gpx10 = Read(input, GpxLayout::kGpx10);
    ASSERT_FALSE(own.failure);
    ASSERT_FALSE(gpx10.failure);
    // The loop takes its count from one list and indexes both, so unequal sizes have to stop the
    // test here.
    ASSERT_EQ(own.waypoints.size(), gpx10.waypoints.size());
    // With no waypoints the loop would check nothing and the test would still pass.
    ASSERT_FALSE(own.waypoints.empty());
    for (std::size_t i = 0; i < own.waypoints.size(); ++i) {
      SCOPED_TRACE("waypoint " + std::to_string(i));
      const WaypointRecord& record = gpx10.waypoints[i];
      EXPECT_EQ(Texts(own.waypoints[i]), Texts(record));
      EXPECT_EQ(record.rawText.find("<extensions>"), std::string::npos);
      // Searched without a closing bracket, since a link tag carries an href.
      EXPECT_EQ(record.rawText.find("<link"), std::string::npos);
      // The spans lie in the text they were read from: each one's text is
      // that of the element it opened in.
      EXPECT_TRUE(fixture::IsWellFormed(record.rawText));
      // Offset 0 stands for no urlname. A real one cannot lie there, because the raw text begins
      // with the wpt tag: in <wpt><urlname>A the text starts at 14, and 14 - 9 = 5 is where its
      // tag, nine characters long, begins.
      if (record.urlNameSpan.offset != 0) {
        EXPECT_EQ(record.rawText.compare(record.urlNameSpan.offset - 9, 9, "<urlname>"), 0);
      }
    }
    // Small reads split texts and runs of blanks; they give the same.
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      // Reads of one byte cut inside tags, entities and runs of blanks alike. The log includes the
      // raw text of the waypoints, so comparing it covers them too.
      SCOPED_TRACE("chunk size " + std::to_string(size));
      EXPECT_EQ(gpx10.log, Read(input, GpxLayout::kGpx10, size).log);
    }
  }
}

// For these documents asking for the GPX 1.0 layout must change nothing.
TEST(Gpx10Layout, OtherDocumentsAsTheyStand) {
  std::vector<fs::path> files = {kSourceDir / "examples/sample.gpx",
                                 kSourceDir / "tests/golden/garmin/input.gpx"};
  if (const auto corpus = test::PublicCorpus()) {
    files.push_back(*corpus / "cgeo-gc3t1xg_gsak.gpx");
    files.push_back(*corpus / "gpsbabel-GCGCA8_nasty.gpx");
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string input = test::ReadFile(file.string());
    // Compared with a read in the input's own layout and not with the file's bytes, because the
    // log adds braces and the reader writes empty elements with an end tag.
    EXPECT_EQ(Read(input, GpxLayout::kInput).log, Read(input, GpxLayout::kGpx10).log);
  }
}

}  // namespace
}  // namespace trailmark
