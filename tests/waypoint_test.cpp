/*
 * Checks how a GPX document becomes pass-through text and waypoint records, and how a record's
 * text is then edited in place. A document goes through TryParseXML, whose two callbacks append to
 * one Collected; its log keeps their order by putting waypoints in braces, so a single comparison
 * covers text and sequence. The parameterised tests repeat their documents at several read sizes,
 * because a chunk border must not show in the result. The SwapWaypointString tests read a record
 * first and then check that its spans still point at their text. Others run the built program and
 * compare its output.
 */
#include "waypoint.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;

// Small sizes split tags, entities, UTF-8 sequences and CR LF pairs across
// chunk borders; 4096 is the size the program reads with.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 7, 64, 4096};

struct NamedSpan {
  const char* name;
  TextSpan WaypointRecord::*span;
};

// A span missing from this table is passed over by Describe, CacheData and the checks that loop
// over it. The order matters as well: CacheData prints in it, and the expected strings of
// Gpx11Layout have urlName before linkText for that reason.
constexpr NamedSpan kNamedSpans[] = {
    {"name", &WaypointRecord::nameSpan},
    {"desc", &WaypointRecord::descSpan},
    {"cacheName", &WaypointRecord::cacheNameSpan},
    {"urlName", &WaypointRecord::urlNameSpan},
    {"sym", &WaypointRecord::symSpan},
    {"wptType", &WaypointRecord::wptTypeSpan},
    {"placedBy", &WaypointRecord::placedBySpan},
    {"owner", &WaypointRecord::ownerSpan},
    {"cacheType", &WaypointRecord::cacheTypeSpan},
    {"container", &WaypointRecord::containerSpan},
    {"difficulty", &WaypointRecord::difficultySpan},
    {"terrain", &WaypointRecord::terrainSpan},
    {"hints", &WaypointRecord::hintsSpan},
    {"linkText", &WaypointRecord::linkTextSpan},
};

/// Everything a record holds besides its raw text, as one comparable line.
std::string Describe(const WaypointRecord& r) {
  // The initials stand in quotes so that an empty string differs from none. A bool goes through
  // std::to_string as 1 or 0.
  std::string s = "available=" + std::to_string(r.available) +
                  " travelBugs=" + std::to_string(r.travelBugCount) + " initials=" +
                  (r.logTypeInitials ? "'" + *r.logTypeInitials + "'" : std::string("none"));
  for (const NamedSpan& n : kNamedSpans) {
    // Offset and length are printed, not the text, so a span that moved to an equal text elsewhere
    // is noticed. The raw text is left out because ExpectSameRead finds it in the log.
    const TextSpan& span = r.*n.span;
    s += " " + std::string(n.name) + "=" + std::to_string(span.offset) + "+" +
         std::to_string(span.length);
  }
  return s;
}

/// What one read handed to the callbacks.
struct Collected {
  /// The pass-through text, with each waypoint's raw text in braces where it
  /// was handed over.
  std::string log;
  std::vector<WaypointRecord> waypoints;
  // Stays empty when neither callback ran. It can differ from kindAtEnd: text of the first chunk
  // may be handed on before the first line end has been seen.
  std::optional<NewlineKind> kindAtFirstCallback;
  NewlineKind kindAtEnd = NEWLINE_UNKNOWN;
  std::optional<ParseFailure> failure;
};

void NoteCallback(Collected& c, NewlineKind newline) {
  if (!c.kindAtFirstCallback) c.kindAtFirstCallback = newline;
}

// userData must be the Collected handed to TryParseXML, as the cast has no check. The record is
// copied, and nothing here changes it although the reference would allow it.
void CollectWaypoint(WaypointRecord& record, NewlineKind newline, void* userData) {
  auto& c = *static_cast<Collected*>(userData);
  NoteCallback(c, newline);
  c.log += "{" + record.rawText + "}";
  c.waypoints.push_back(record);
}

// Text may arrive in pieces whose borders depend on the chunk size. Appending them by length,
// without relying on a terminator, makes the log the same however it was split.
void CollectText(const char* text, std::size_t length, NewlineKind newline, void* userData) {
  auto& c = *static_cast<Collected*>(userData);
  NoteCallback(c, newline);
  c.log.append(text, length);
}

Collected Read(std::string_view input, std::size_t chunkSize = kDefaultChunkSize,
               ParserLimits limits = {}) {
  Collected c;
  // FileByteSource gets the bare pointer, so this owner has to live until the parse is done.
  const FilePtr f = test::InputStream(input);
  ParseResult result = TryParseXML(FileByteSource(f.get()), CollectWaypoint, CollectText, &c,
                                   chunkSize, GpxLayout::kInput, limits);
  c.failure = std::move(result.failure);
  c.kindAtEnd = result.newline;
  return c;
}

// An ASSERT in a helper returns from the helper alone, so a caller's loop goes on with its next
// row. The size check guards the indexing below it, and the has_value check the access to both
// failures.
void ExpectSameRead(const Collected& expected, const Collected& actual) {
  EXPECT_EQ(expected.log, actual.log);
  ASSERT_EQ(expected.waypoints.size(), actual.waypoints.size());
  for (std::size_t i = 0; i < expected.waypoints.size(); ++i) {
    EXPECT_EQ(Describe(expected.waypoints[i]), Describe(actual.waypoints[i])) << "waypoint " << i;
  }
  EXPECT_EQ(expected.kindAtEnd, actual.kindAtEnd);
  ASSERT_EQ(expected.failure.has_value(), actual.failure.has_value());
  if (expected.failure) {
    EXPECT_EQ(expected.failure->status, actual.failure->status);
    EXPECT_EQ(expected.failure->message, actual.failure->message);
  }
}

/// A pocket query in the form the reader writes (double quotes, every special
/// character as an entity, no empty-element tags), so that each waypoint's raw
/// text is exactly its slice of the input.
constexpr std::string_view kPocketQuery =
    R"(<?xml version="1.0" encoding="utf-8"?>
<gpx version="1.0" creator="Groundspeak Pocket Query" xmlns="http://www.topografix.com/GPX/1/0">
  <name>My Finds</name>
  <wpt lat="47.371767" lon="8.542883">
    <time>2019-04-12T00:00:00</time>
    <name>GC1A2B3</name>
    <desc>Fish &amp; Chips by Anna &quot;A&quot;, Traditional Cache (1.5/2)</desc>
    <url>https://coord.info/GC1A2B3</url>
    <urlname>Fish &amp; Chips</urlname>
    <sym>Geocache Found</sym>
    <type>Geocache|Traditional Cache</type>
    <groundspeak:cache id="1001" available="True" archived="False" xmlns:groundspeak="http://www.groundspeak.com/cache/1/0/1">
      <groundspeak:name>Fish &amp; Chips</groundspeak:name>
      <groundspeak:placed_by>Anna &lt;3</groundspeak:placed_by>
      <groundspeak:owner id="42">Anna</groundspeak:owner>
      <groundspeak:type>Traditional Cache</groundspeak:type>
      <groundspeak:container>Micro</groundspeak:container>
      <groundspeak:attributes>
        <groundspeak:attribute id="13" inc="1">Available at all times</groundspeak:attribute>
      </groundspeak:attributes>
      <groundspeak:difficulty>1.5</groundspeak:difficulty>
      <groundspeak:terrain>2</groundspeak:terrain>
      <groundspeak:country>Switzerland</groundspeak:country>
      <groundspeak:state>Zürich</groundspeak:state>
      <groundspeak:short_description html="False">A quick one.</groundspeak:short_description>
      <groundspeak:long_description html="True">&lt;p&gt;Bring a pen.&lt;/p&gt;</groundspeak:long_description>
      <groundspeak:encoded_hints>Under the bench, 2 m &gt; left</groundspeak:encoded_hints>
      <groundspeak:logs>
        <groundspeak:log id="9001">
          <groundspeak:date>2026-04-30T19:00:00</groundspeak:date>
          <groundspeak:type>Found it</groundspeak:type>
          <groundspeak:finder id="7">Ben</groundspeak:finder>
          <groundspeak:text encoded="False">Quick find, TFTC!</groundspeak:text>
        </groundspeak:log>
        <groundspeak:log id="9002">
          <groundspeak:date>2026-04-28T12:00:00</groundspeak:date>
          <groundspeak:type>Didn&apos;t find it</groundspeak:type>
          <groundspeak:finder id="8">Carla</groundspeak:finder>
          <groundspeak:text encoded="False">Too many muggles.</groundspeak:text>
        </groundspeak:log>
        <groundspeak:log id="9003">
          <groundspeak:type>Write note</groundspeak:type>
        </groundspeak:log>
      </groundspeak:logs>
      <groundspeak:travelbugs>
        <groundspeak:travelbug id="55" ref="TB1234">
          <groundspeak:name>Rubber Duck</groundspeak:name>
        </groundspeak:travelbug>
        <groundspeak:travelbug id="56" ref="TB5678">
          <groundspeak:name>Tin Soldier</groundspeak:name>
        </groundspeak:travelbug>
      </groundspeak:travelbugs>
    </groundspeak:cache>
  </wpt>
  <wpt lat="47.372000" lon="8.543100">
    <time>2019-04-12T00:00:00</time>
    <name>PK1A2B3</name>
    <cmt>Park here</cmt>
    <desc>Parking Area</desc>
    <url>https://coord.info/GC1A2B3</url>
    <urlname>Parking</urlname>
    <sym>Parking Area</sym>
    <type>Waypoint|Parking Area</type>
  </wpt>
</gpx>
)";

/// The slices of `input` from each `<wpt` to its `</wpt>` (no nesting).
std::vector<std::string> WaypointSlices(std::string_view input) {
  std::vector<std::string> slices;
  for (std::size_t at = input.find("<wpt "); at != std::string_view::npos;
       at = input.find("<wpt ", at + 1)) {
    // The input has to close every waypoint it opens. The 6 is the length of the end tag, so the
    // slice includes it, as the raw text of a record does.
    const std::size_t end = input.find("</wpt>", at) + 6;
    slices.emplace_back(input.substr(at, end - at));
  }
  return slices;
}

/// The reader tests, each run at every size of kChunkSizes.
class ReaderTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static Collected ReadAt(std::string_view input) { return Read(input, GetParam()); }
};

// The generator makes names such as ChunkSizes/ReaderTest.CacheFlags/Chunk4096, so a failure shows
// the read size, and one size can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, ReaderTest, ::testing::ValuesIn(kChunkSizes),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                           return "Chunk" + std::to_string(row.param);
                         });

// Pass-through text is written anew from what the parser reports rather than copied, so the log
// differs from the input in quotes, entities, empty elements and line ends. The rows fix what that
// form is; waypoint raw text follows the same rules, as the rows with braces show.
TEST_P(ReaderTest, PassThroughRules) {
  // A build that refuses an internal DTD subset reads a DOCTYPE without one.
  const std::string doctype = kParserLacksDtdFixes ? "<!DOCTYPE gpx SYSTEM \"gpx.dtd\">"
                                                   : "<!DOCTYPE gpx [<!ELEMENT gpx ANY>]>";
  // Starts with a byte order mark and has something to drop before, inside and after the root. The
  // string has to outlive rows, which holds a view of it.
  const std::string dropped =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + doctype +
      "\n<!-- before -->\n<?pi before?>\n"
      "<gpx><!-- inside --><?pi inside?>t</gpx>\n<!-- after -->\n<?pi after?>\n";
  struct Row {
    const char* label;
    std::string_view input;
    std::string_view log;
  };
  // Characters are decoded first and escaped afterwards, so &#65; comes out as A and a bare quote
  // as &quot;. In the CDATA row the sequence ]]> cannot stand inside one section and is spread
  // over two, whose texts join again. TAB, LF and CR references in attribute values are written as
  // references, because raw ones would be read back as blanks.
  const Row rows[] = {
      {"attributes in document order, in double quotes",
       R"(<gpx b='1' a="2" c='x"y' d="p'q"><e z="&lt;&amp;&gt;" y=''></e></gpx>)",
       R"(<gpx b="1" a="2" c="x&quot;y" d="p&apos;q"><e z="&lt;&amp;&gt;" y=""></e></gpx>)"},
      {"the five entities in text, references decoded",
       R"(<gpx>&amp;&lt;&gt;&quot;&apos; "'> &#65;&#x42;</gpx>)",
       R"(<gpx>&amp;&lt;&gt;&quot;&apos; &quot;&apos;&gt; AB</gpx>)"},
      {"empty-element tags get an end tag", "<gpx><a/><b c=\"1\" /></gpx>",
       R"(<gpx><a></a><b c="1"></b></gpx>)"},
      {"declaration, doctype, comments, instructions and text outside the root dropped", dropped,
       "<gpx>t</gpx>"},
      {"CDATA text escaped like any text", "<gpx><![CDATA[a<b>&c]]]]><![CDATA[>]]></gpx>",
       "<gpx>a&lt;b&gt;&amp;c]]&gt;</gpx>"},
      {"line ends inside the document become LF", "<gpx>\r\n<a>x\ry\r\n\nz</a>\r</gpx>",
       "<gpx>\n<a>x\ny\n\nz</a>\n</gpx>"},
      {"other encodings arrive as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx a=\"\xE9\">\xFC</gpx>",
       "<gpx a=\"\xC3\xA9\">\xC3\xBC</gpx>"},
      {"names and UTF-8 pass unchanged",
       "<gpx xmlns:g=\"u\"><g:cache g:x=\"1\">Z\xC3\xBCrich \xE2\x82\xAC</g:cache></gpx>",
       "<gpx xmlns:g=\"u\"><g:cache g:x=\"1\">Z\xC3\xBCrich \xE2\x82\xAC</g:cache></gpx>"},
      {"TAB, LF and CR written as references in attribute values stay references",
       "<gpx a=\"x&#9;y&#10;z&#13;&#x9;&#xA;&#xD;\"><wpt d=\"1&#10;2\"><b c=\"&#13;&#10;\"></b>"
       "</wpt></gpx>",
       "<gpx a=\"x&#9;y&#10;z&#13;&#9;&#10;&#13;\">{<wpt d=\"1&#10;2\"><b c=\"&#13;&#10;\"></b>"
       "</wpt>}</gpx>"},
      {"raw whitespace in attribute values is a space; TAB and LF references in text are raw",
       "<gpx a=\"x\ty\nz\r\n.\">&#9;&#10;</gpx>", "<gpx a=\"x y z .\">\t\n</gpx>"},
      // A CR written as it stands would read back as a line end.
      {"a CR in text stays a reference, in pass-through and in a waypoint",
       "<gpx>a&#13;b&#xD;\r\n<wpt><desc>c&#13;&#10;d</desc></wpt></gpx>",
       "<gpx>a&#13;b&#13;\n{<wpt><desc>c&#13;\nd</desc></wpt>}</gpx>"},
      {"an empty waypoint between pass-through text", R"(<gpx><wpt lat="1"/></gpx>)",
       R"(<gpx>{<wpt lat="1"></wpt>}</gpx>)"},
      {"a waypoint below the root's children, then text after it",
       "<gpx><rte><wpt a=\"&amp;\">x&lt;</wpt>y&amp;</rte></gpx>",
       "<gpx><rte>{<wpt a=\"&amp;\">x&lt;</wpt>}y&amp;</rte></gpx>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt(row.input);
    EXPECT_FALSE(c.failure);
    EXPECT_EQ(row.log, c.log);
  }
}

TEST_P(ReaderTest, PocketQueryWaypointsAndTheirSpans) {
  const Collected c = ReadAt(kPocketQuery);
  ASSERT_FALSE(c.failure);
  const std::vector<std::string> slices = WaypointSlices(kPocketQuery);
  ASSERT_EQ(2u, slices.size());
  ASSERT_EQ(2u, c.waypoints.size());

  // The root element, with each waypoint in braces, and nothing outside it.
  std::string log(kPocketQuery.substr(kPocketQuery.find("<gpx ")));
  // Drops the line end after the root, which the reader does not hand on; 6 is the length of the
  // end tag.
  log.resize(log.rfind("</gpx>") + 6);
  for (const std::string& slice : slices) {
    const std::size_t at = log.find(slice);
    // The closing brace goes in first: inserting the opening one at the lower position would move
    // the end of the slice by one.
    log.insert(at + slice.size(), "}");
    log.insert(at, "{");
  }
  EXPECT_EQ(log, c.log);

  struct Row {
    // A row names the tag before the text so that the expected offset comes from a search in the
    // raw text, independent of the reader's own count.
    TextSpan WaypointRecord::*span;
    std::string_view startTag;  // the tag the span text follows at its first occurrence
    std::string_view text;
  };
  // Searching with the opening bracket keeps the plain name tag apart from groundspeak:name. The
  // first groundspeak:type in the text is the cache type, as those of the logs come later.
  // linkText has no row and must therefore be absent.
  const Row cache[] = {
      {&WaypointRecord::nameSpan, "<name>", "GC1A2B3"},
      {&WaypointRecord::descSpan, "<desc>",
       "Fish &amp; Chips by Anna &quot;A&quot;, Traditional Cache (1.5/2)"},
      {&WaypointRecord::cacheNameSpan, "<groundspeak:name>", "Fish &amp; Chips"},
      {&WaypointRecord::urlNameSpan, "<urlname>", "Fish &amp; Chips"},
      {&WaypointRecord::symSpan, "<sym>", "Geocache Found"},
      {&WaypointRecord::wptTypeSpan, "<type>", "Geocache|Traditional Cache"},
      {&WaypointRecord::placedBySpan, "<groundspeak:placed_by>", "Anna &lt;3"},
      {&WaypointRecord::ownerSpan, "<groundspeak:owner id=\"42\">", "Anna"},
      {&WaypointRecord::cacheTypeSpan, "<groundspeak:type>", "Traditional Cache"},
      {&WaypointRecord::containerSpan, "<groundspeak:container>", "Micro"},
      {&WaypointRecord::difficultySpan, "<groundspeak:difficulty>", "1.5"},
      {&WaypointRecord::terrainSpan, "<groundspeak:terrain>", "2"},
      {&WaypointRecord::hintsSpan, "<groundspeak:encoded_hints>", "Under the bench, 2 m &gt; left"},
  };
  const Row child[] = {
      {&WaypointRecord::nameSpan, "<name>", "PK1A2B3"},
      {&WaypointRecord::descSpan, "<desc>", "Parking Area"},
      {&WaypointRecord::urlNameSpan, "<urlname>", "Parking"},
      {&WaypointRecord::symSpan, "<sym>", "Parking Area"},
      {&WaypointRecord::wptTypeSpan, "<type>", "Waypoint|Parking Area"},
  };
  // rows is a deduced array reference, so the loop works for tables of different length. Walking
  // kNamedSpans rather than the rows makes spans without a row part of the check.
  const auto expectSpans = [](const WaypointRecord& record, const auto& rows) {
    for (const NamedSpan& n : kNamedSpans) {
      SCOPED_TRACE(n.name);
      const TextSpan& span = record.*n.span;
      const Row* row = nullptr;
      for (const Row& r : rows) {
        if (r.span == n.span) row = &r;
      }
      if (row == nullptr) {
        // Offset 0 marks an absent span. It cannot be a real position, because the raw text begins
        // with the waypoint's own start tag.
        EXPECT_EQ(0u, span.offset);
        EXPECT_EQ("", SpanText(record, n.span));
        continue;
      }
      EXPECT_EQ(record.rawText.find(row->startTag) + row->startTag.size(), span.offset);
      EXPECT_EQ(row->text, SpanText(record, n.span));
    }
  };

  const WaypointRecord& first = c.waypoints[0];
  EXPECT_EQ(slices[0], first.rawText);
  expectSpans(first, cache);
  EXPECT_TRUE(first.available);
  EXPECT_EQ(2, first.travelBugCount);
  EXPECT_EQ(std::optional<std::string>("FDW"), first.logTypeInitials);

  const WaypointRecord& second = c.waypoints[1];
  EXPECT_EQ(slices[1], second.rawText);
  expectSpans(second, child);
  // Without a cache element available is false, not unknown, while the initials show a missing log
  // list by nullopt.
  EXPECT_FALSE(second.available);
  EXPECT_EQ(0, second.travelBugCount);
  EXPECT_EQ(std::nullopt, second.logTypeInitials);
}

// A span covers one unbroken stretch of the raw text, so it can be replaced as a whole. This is
// why a child element ends it, and the text after the child is left to pass as it is.
TEST_P(ReaderTest, SpanEdgeCases) {
  struct Row {
    const char* label;
    std::string_view waypoint;  // read inside <gpx>
    TextSpan WaypointRecord::*span;
    std::string_view text;
  };
  // The text of the sym row is three characters long, but its span counts the escaped form: 4
  // bytes for &lt;, 5 for &amp; and 6 for &quot;, 15 in all. A comment can be skipped because it
  // is not written to the raw text, so the parts on both sides join to GC1.
  const Row rows[] = {
      {"the last of two names counts", "<wpt><name>A</name><name>BC</name></wpt>",
       &WaypointRecord::nameSpan, "BC"},
      {"a child element ends the span", "<wpt><desc>a<b>c</b>d</desc></wpt>",
       &WaypointRecord::descSpan, "a"},
      {"an empty child element ends it too", "<wpt><name>GC1<br/>x</name></wpt>",
       &WaypointRecord::nameSpan, "GC1"},
      {"a comment does not end it", "<wpt><name>G<!-- c -->C1</name></wpt>",
       &WaypointRecord::nameSpan, "GC1"},
      {"text from CDATA and references counts escaped",
       "<wpt><sym>&#60;<![CDATA[&]]>&quot;</sym></wpt>", &WaypointRecord::symSpan,
       "&lt;&amp;&quot;"},
      {"an empty element has an empty span", "<wpt><urlname/></wpt>", &WaypointRecord::urlNameSpan,
       ""},
      {"names are compared exactly",
       "<wpt><Name>A</Name><groundspeak:Name>B</groundspeak:Name></wpt>", &WaypointRecord::nameSpan,
       ""},
      {"a cache element out of place is not read",
       "<wpt><x><groundspeak:cache><groundspeak:type>T</groundspeak:type></groundspeak:cache></x>"
       "</wpt>",
       &WaypointRecord::cacheTypeSpan, ""},
      {"a travel bug's name is not the cache name",
       "<wpt><groundspeak:cache><groundspeak:travelbugs><groundspeak:travelbug>"
       "<groundspeak:name>Duck</groundspeak:name></groundspeak:travelbug>"
       "</groundspeak:travelbugs></groundspeak:cache></wpt>",
       &WaypointRecord::cacheNameSpan, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt("<gpx>" + std::string(row.waypoint) + "</gpx>");
    ASSERT_EQ(1u, c.waypoints.size());
    const WaypointRecord& record = c.waypoints[0];
    EXPECT_EQ(row.text, SpanText(record, row.span));
  }
}

// Flags come from the first cache element; a later one neither sets nor clears them. available
// compares its value without regard to case and is false when the attribute is missing. Travel
// bugs count only inside the travelbugs element of the cache, so the row with one directly in the
// cache and one outside it gives 0.
TEST_P(ReaderTest, CacheFlags) {
  struct Row {
    const char* label;
    std::string_view cache;  // read inside <gpx><wpt>
    bool available;
    std::int32_t travelBugs;
  };
  const Row rows[] = {
      {"True", R"(<groundspeak:cache available="True"></groundspeak:cache>)", true, 0},
      {"lower case", R"(<groundspeak:cache available="tRUE"></groundspeak:cache>)", true, 0},
      {"False", R"(<groundspeak:cache available="False"></groundspeak:cache>)", false, 0},
      {"no attribute", "<groundspeak:cache></groundspeak:cache>", false, 0},
      {"other attributes only", R"(<groundspeak:cache archived="True"></groundspeak:cache>)", false,
       0},
      {"a later cache element does not clear it",
       R"(<groundspeak:cache available="True"></groundspeak:cache>)"
       R"(<groundspeak:cache available="False"></groundspeak:cache>)",
       true, 0},
      {"nor does it set it or count its travel bugs",
       R"(<groundspeak:cache available="False"></groundspeak:cache>)"
       R"(<extensions><groundspeak:cache available="True"><groundspeak:travelbugs>)"
       "<groundspeak:travelbug/></groundspeak:travelbugs></groundspeak:cache></extensions>",
       false, 0},
      {"travel bugs counted",
       "<groundspeak:cache><groundspeak:travelbugs><groundspeak:travelbug/>"
       "<groundspeak:travelbug><groundspeak:name>x</groundspeak:name></groundspeak:travelbug>"
       "<groundspeak:travelbug></groundspeak:travelbug></groundspeak:travelbugs>"
       "</groundspeak:cache>",
       false, 3},
      {"travel bugs out of place not counted",
       "<groundspeak:travelbugs><groundspeak:travelbug/></groundspeak:travelbugs>"
       "<groundspeak:cache><groundspeak:travelbug/></groundspeak:cache>",
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt("<gpx><wpt>" + std::string(row.cache) + "</wpt></gpx>");
    ASSERT_EQ(1u, c.waypoints.size());
    EXPECT_EQ(row.available, c.waypoints[0].available);
    EXPECT_EQ(row.travelBugs, c.waypoints[0].travelBugCount);
  }
}

TEST_P(ReaderTest, LogTypeInitials) {
  // The finder Zed follows each type as a marker. When a type is blank, the reader waits for the
  // next non-blank text, and a Z in the result shows that it came from the finder.
  const auto log = [](std::string_view type) {
    return "<groundspeak:log><groundspeak:type>" + std::string(type) +
           "</groundspeak:type><groundspeak:finder>Zed</groundspeak:finder></groundspeak:log>";
  };
  struct Row {
    const char* label;
    std::string logs;  // read inside <groundspeak:logs>
    std::optional<std::string> initials;
  };
  // Blank first type, then Found it: the wait ends at Zed, giving Z, and the second log adds F. In
  // the row with two blank types no text stands between them, so one wait covers both and ends at
  // the F of Found it, giving a single byte. The initial is that of the decoded text: an escaped
  // bracket gives the bracket, not the ampersand of its raw form.
  const Row rows[] = {
      {"no logs element", "", std::nullopt},
      {"one byte per log in order", log("Found it") + log("Didn't find it") + log("Write note"),
       "FDW"},
      {"blanks before the type skipped", log(" \t\r\n  Needs Maintenance"), "N"},
      {"the first byte of an escaped type is the entity's", log("&lt;odd&gt;"), "<"},
      {"a blank type takes the next non-blank text", log("  \n ") + log("Found it"), "ZF"},
      {"two blank types in a row give one byte",
       "<groundspeak:log><groundspeak:type> </groundspeak:type></groundspeak:log>"
       "<groundspeak:log><groundspeak:type></groundspeak:type></groundspeak:log>" +
           log("Found it"),
       "F"},
      {"an empty type element", log("") + log("Attended"), "ZA"},
      {"blank to the end of the waypoint gives nothing", log(" "), "Z"},
      {"the cache type is no log type",
       "</groundspeak:logs><groundspeak:type>Traditional Cache</groundspeak:type>"
       "<groundspeak:logs>",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // An empty row leaves the logs element out altogether. The last row makes use of the wrapping:
    // its text closes the logs, puts the cache type between and opens them again.
    const std::string input =
        "<gpx><wpt><groundspeak:cache>" +
        (row.logs.empty() ? std::string()
                          : "<groundspeak:logs>" + row.logs + "</groundspeak:logs>") +
        "</groundspeak:cache></wpt></gpx>";
    const Collected c = ReadAt(input);
    ASSERT_EQ(1u, c.waypoints.size());
    EXPECT_EQ(row.initials, c.waypoints[0].logTypeInitials);
  }
}

/// The flags, the log-type initials, every span text that is not empty and
/// the URL name the format code N reads.
std::string CacheData(const WaypointRecord& r) {
  // Texts instead of offsets, unlike Describe, so one expected string serves a cache element
  // wherever it stands in the waypoint.
  std::string s = "available=" + std::to_string(r.available) +
                  " travelBugs=" + std::to_string(r.travelBugCount) +
                  " initials=" + (r.logTypeInitials ? *r.logTypeInitials : std::string("none"));
  for (const NamedSpan& n : kNamedSpans) {
    const std::string_view text = SpanText(r, n.span);
    if (!text.empty()) s += " " + std::string(n.name) + "=" + std::string(text);
  }
  return s + " N=" + std::string(UrlNameText(r));
}

// Where GPX 1.1 puts what GPX 1.0 has directly in the waypoint.
TEST_P(ReaderTest, Gpx11Layout) {
  // The same cache text is put into different places of the waypoint, and cacheData is what has to
  // come out wherever it counts. Its value true in small letters also goes through the comparison
  // without regard to case.
  const std::string cache =
      R"(<groundspeak:cache id="7" available="true"><groundspeak:name>Mill</groundspeak:name>)"
      "<groundspeak:placed_by>Anna</groundspeak:placed_by>"
      "<groundspeak:owner>Ben</groundspeak:owner>"
      "<groundspeak:type>Multi-cache</groundspeak:type>"
      "<groundspeak:container>Small</groundspeak:container>"
      "<groundspeak:difficulty>2</groundspeak:difficulty>"
      "<groundspeak:terrain>3.5</groundspeak:terrain>"
      "<groundspeak:encoded_hints>Tree</groundspeak:encoded_hints><groundspeak:logs>"
      "<groundspeak:log><groundspeak:type>Found it</groundspeak:type></groundspeak:log>"
      "<groundspeak:log><groundspeak:type>Write note</groundspeak:type></groundspeak:log>"
      "</groundspeak:logs><groundspeak:travelbugs><groundspeak:travelbug/>"
      "<groundspeak:travelbug/></groundspeak:travelbugs></groundspeak:cache>";
  const std::string cacheData =
      "available=1 travelBugs=2 initials=FW cacheName=Mill placedBy=Anna owner=Ben "
      "cacheType=Multi-cache container=Small difficulty=2 terrain=3.5 hints=Tree N=";
  const std::string gsak =
      R"(<gsak:wptExtension xmlns:gsak="http://www.gsak.net/xmlv1/6"><gsak:Code>GC1</gsak:Code>)"
      "<gsak:SmartName>Mill</gsak:SmartName></gsak:wptExtension>";
  // A second cache element, every text of it different.
  const std::string other =
      R"(<groundspeak:cache available="false"><groundspeak:name>Other</groundspeak:name>)"
      "<groundspeak:owner>Cem</groundspeak:owner><groundspeak:type>Wherigo Cache"
      "</groundspeak:type><groundspeak:container>Large</groundspeak:container>"
      "<groundspeak:logs><groundspeak:log><groundspeak:type>Didn't find it</groundspeak:type>"
      "</groundspeak:log></groundspeak:logs></groundspeak:cache>";
  const std::string noCache = "available=0 travelBugs=0 initials=none";
  const std::string none = noCache + " N=";
  const auto link = [](std::string_view inside) {
    return R"(<link href="https://coord.info/GC1">)" + std::string(inside) + "</link>";
  };
  struct Row {
    const char* label;
    std::string waypoint;  // read inside <gpx><wpt>
    std::string data;
  };
  // A cache element counts directly in the waypoint or directly in the waypoint's own extensions,
  // and the first one in document order wins. Of the links the first one counts even without a
  // text, so a second is no substitute. N prefers urlname over the link text, even an empty
  // urlname, so empty and absent have to be told apart.
  const Row rows[] = {
      {"a cache in the waypoint", cache, cacheData},
      {"a cache in the waypoint's extensions, after another extension",
       "<extensions>" + gsak + cache + "</extensions>", cacheData},
      {"an extension after the cache changes nothing",
       "<extensions>" + cache + gsak +
           "<x:other><groundspeak:name>No</groundspeak:name></x:other></extensions>",
       cacheData},
      {"only the first cache element is read, the second in the extensions",
       cache + "<extensions>" + other + "</extensions>", cacheData},
      {"only the first cache element is read, the first in the extensions",
       "<extensions>" + cache + "</extensions>" + other, cacheData},
      {"two cache elements in the waypoint", cache + other, cacheData},
      {"a cache deeper inside the extensions is not cache data",
       "<extensions><gsak:wptExtension>" + cache + "</gsak:wptExtension></extensions>", none},
      {"nor is one in the extensions of another element",
       "<x><extensions>" + cache + "</extensions></x>", none},
      {"cache elements in the extensions without a cache",
       "<extensions><groundspeak:name>No</groundspeak:name><groundspeak:travelbugs>"
       "<groundspeak:travelbug/></groundspeak:travelbugs></extensions>",
       none},
      {"the link text is the URL name", link("<text>Fish &amp; Chips</text><type>text/html</type>"),
       noCache + " linkText=Fish &amp; Chips N=Fish &amp; Chips"},
      {"only the first link counts", link("<text>A</text>") + link("<text>B</text>"),
       noCache + " linkText=A N=A"},
      {"a first link without text gives none", link("") + link("<text>B</text>"), none},
      {"the first text of the link", link("<text>A</text><text>B</text>"),
       noCache + " linkText=A N=A"},
      {"the text before a child element", link("<text>Old<b>x</b> Mill</text>"),
       noCache + " linkText=Old N=Old"},
      {"urlname wins", link("<text>L</text>") + "<urlname>U</urlname>",
       noCache + " urlName=U linkText=L N=U"},
      {"an empty urlname wins too", "<urlname/>" + link("<text>L</text>"),
       noCache + " linkText=L N="},
      {"a link not of the waypoint is not read",
       "<extensions>" + link("<text>E</text>") + "</extensions><groundspeak:cache>" +
           link("<text>C</text>") + "</groundspeak:cache>",
       none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt("<gpx><wpt>" + row.waypoint + "</wpt></gpx>");
    ASSERT_FALSE(c.failure);
    ASSERT_EQ(1u, c.waypoints.size());
    EXPECT_EQ(row.data, CacheData(c.waypoints[0]));
  }
}

// Only the outermost waypoint makes a record. The inner one is part of its raw text, and its name
// and sym must not replace the outer ones, although a later element of the same name would do so
// at the right depth.
TEST_P(ReaderTest, NestedWaypointIsAChildElement) {
  const std::string_view outer =
      R"(<wpt lat="1"><name>A</name><wpt lat="2"><name>B</name><sym>in</sym></wpt>)"
      R"(<sym>S</sym></wpt>)";
  const Collected c =
      ReadAt("<gpx>" + std::string(outer) + R"(<wpt lat="3"><name>C</name></wpt></gpx>)");
  ASSERT_FALSE(c.failure);
  ASSERT_EQ(2u, c.waypoints.size());
  EXPECT_EQ(outer, c.waypoints[0].rawText);
  EXPECT_EQ("A", SpanText(c.waypoints[0], &WaypointRecord::nameSpan));
  EXPECT_EQ("S", SpanText(c.waypoints[0], &WaypointRecord::symSpan));
  EXPECT_EQ(R"(<wpt lat="3"><name>C</name></wpt>)", c.waypoints[1].rawText);
  EXPECT_EQ("C", SpanText(c.waypoints[1], &WaypointRecord::nameSpan));
  // The record before had a sym. An offset of 0 shows that the spans start afresh for each
  // waypoint and none is left from the last one.
  EXPECT_EQ(0u, c.waypoints[1].symSpan.offset);
}

TEST_P(ReaderTest, ParseErrors) {
  struct Row {
    const char* label;
    std::string_view input;
    std::string_view message;
    std::string_view log;  // what was handed on before the error
  };
  // A waypoint is handed on only when its end tag has been read. In the row cut off inside one,
  // the log therefore stops before it, while pass-through text up to the error is kept.
  const Row rows[] = {
      {"empty input", "", "Parse error at line 1:\nno element found\n", ""},
      {"only a declaration", "<?xml version=\"1.0\"?>\n\n",
       "Parse error at line 3:\nno element found\n", ""},
      {"mismatched tag on a later line", "<gpx>\n<a>x</a>\r\n<b>\n</c>\n</gpx>\n",
       "Parse error at line 4:\nmismatched tag\n", "<gpx>\n<a>x</a>\n<b>\n"},
      {"cut off inside a waypoint", "<gpx>\n<wpt>\n<name>GC1</name>\n",
       "Parse error at line 4:\nno element found\n", "<gpx>\n"},
      {"invalid token", "<gpx>\r\r<a b=1></a></gpx>",
       "Parse error at line 3:\nnot well-formed (invalid token)\n", "<gpx>\n\n"},
      {"undefined entity", "<gpx>\n&nbsp;</gpx>", "Parse error at line 2:\nundefined entity\n",
       "<gpx>\n"},
      {"text after the root", "<gpx></gpx>\ntext",
       "Parse error at line 2:\njunk after document element\n", "<gpx></gpx>"},
      {"an encoding the parser lacks", "<?xml version=\"1.0\" encoding=\"x-custom\"?><gpx/>",
       "Parse error at line 1:\nunknown encoding\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt(row.input);
    ASSERT_TRUE(c.failure);
    EXPECT_EQ(ExitStatus::kParseError, c.failure->status);
    EXPECT_EQ(row.message, c.failure->message);
    EXPECT_EQ(row.log, c.log);
  }
}

TEST_P(ReaderTest, InternalDtdSubset) {
  struct Row {
    const char* label;
    std::string_view input;
    std::optional<int> refusedAtLine;  // none: read either way
    std::string_view log;              // when read
  };
  const Row rows[] = {
      {"entity declared in the subset",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY e \"x\">\n]>\n<gpx>&e;</gpx>\n", 2,
       "<gpx>x</gpx>"},
      {"empty subset after an external identifier, on a later line",
       "<!DOCTYPE gpx\n  SYSTEM \"gpx.dtd\"\n  []><gpx/>", 3, "<gpx></gpx>"},
      {"no subset", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\">\n<gpx/>", std::nullopt, "<gpx></gpx>"},
      {"a bracket in the system identifier only", "<!DOCTYPE gpx SYSTEM \"x[1].dtd\">\n<gpx/>",
       std::nullopt, "<gpx></gpx>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const bool refuse : {false, true}) {
      SCOPED_TRACE(refuse ? "refused" : "read");
      ParserLimits limits;
      limits.refuseInternalSubset = refuse;
      const Collected c = Read(row.input, GetParam(), limits);
      if (refuse && row.refusedAtLine) {
        ASSERT_TRUE(c.failure);
        EXPECT_EQ(ExitStatus::kParseError, c.failure->status);
        EXPECT_EQ(test::InternalSubsetRefusal(*row.refusedAtLine), c.failure->message);
        EXPECT_EQ("", c.log);
      } else {
        EXPECT_FALSE(c.failure) << c.failure->message;
        EXPECT_EQ(row.log, c.log);
      }
    }
  }
}

// A CR alone does not settle the kind, as an LF may follow in the next chunk. At chunk size 1 each
// CR is the last byte of its chunk, and in the last row only the end of the input decides that it
// was a lone CR.
TEST_P(ReaderTest, LineEndKinds) {
  struct Row {
    const char* label;
    std::string_view input;
    NewlineKind kind;
  };
  const Row rows[] = {
      {"LF", "<gpx>\n<a/>\n</gpx>\n", NEWLINE_LF},
      {"CR LF", "<gpx>\r\n<a/>\r\n</gpx>\r\n", NEWLINE_CRLF},
      {"CR", "<gpx>\r<a/>\r</gpx>\r", NEWLINE_CR},
      {"none", "<gpx><a/></gpx>", NEWLINE_UNKNOWN},
      {"a CR LF pair in the first line", "<gpx>\r\n</gpx>", NEWLINE_CRLF},
      {"a final CR LF only", "<gpx></gpx>\r\n", NEWLINE_CRLF},
      {"a final CR only", "<gpx></gpx>\r", NEWLINE_CR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = ReadAt(row.input);
    EXPECT_FALSE(c.failure);
    EXPECT_EQ(row.kind, c.kindAtEnd);
  }
}

TEST(Reader, SameOutputAtEveryChunkSize) {
  // The first line end of `late` comes after the first 4096 bytes, so the
  // reader changes its read size in the middle of the document.
  const std::string late = R"(<gpx creator=")" + std::string(5000, 'x') + "\">" +
                           std::string(kPocketQuery.substr(kPocketQuery.find("<wpt ")));
  struct Row {
    const char* label;
    std::string_view input;
    std::vector<std::size_t> sizes;
  };
  std::string crlf(kPocketQuery);
  // The next search starts two further on, past the CR just inserted and the LF it stands before;
  // one less would find the same LF again without end.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }
  // Sizes from one byte to one more than the longer document, so each position inside it is a
  // chunk border at least once.
  std::vector<std::size_t> every;
  for (std::size_t size = 1; size <= crlf.size() + 1; ++size) every.push_back(size);
  const Row rows[] = {
      {"pocket query, every size", kPocketQuery, every},
      {"pocket query with CR LF, every size", crlf, every},
      {"first line end after the first chunk",
       late,
       {1, 2, 3, 7, 64, 4095, 4096, 4097, 5003, late.size(), late.size() + 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The reference is a read in a single chunk, one byte larger than the input, where no border
    // can fall inside the document.
    const Collected whole = Read(row.input, row.input.size() + 1);
    ASSERT_FALSE(whole.failure);
    ASSERT_NE(NEWLINE_UNKNOWN, whole.kindAtEnd);
    for (std::size_t size : row.sizes) {
      SCOPED_TRACE("chunk size " + std::to_string(size));
      ExpectSameRead(whole, Read(row.input, size));
    }
  }
}

// The kind reaches the callbacks along with the text, so what the first call is told depends on
// how much was read by then. The rows are laid out for the default read size of 4096 bytes.
TEST(Reader, LineEndFoundInALaterChunk) {
  struct Row {
    const char* label;
    std::string input;
    std::optional<NewlineKind> atFirstCallback;
    NewlineKind atEnd;
  };
  const std::string head = "<gpx>" + std::string(4090, ' ');  // 4095 bytes without a line end
  // With head at 4095 bytes, one more byte fills the first chunk. A blank there puts the LF into
  // the second chunk; a CR there can have its LF only in the second chunk, so the kind is still
  // unknown at the first callback. In the last row 5 + 4084 + 6 + 1 bytes make exactly 4096, and
  // the CR is settled at the end of the input.
  const Row rows[] = {
      {"within the first chunk", "<gpx>\n</gpx>", NEWLINE_LF, NEWLINE_LF},
      {"in the second chunk", head + " \n</gpx>", NEWLINE_UNKNOWN, NEWLINE_LF},
      {"kept once found", "<gpx>\r" + std::string(5000, ' ') + "\r\n</gpx>", NEWLINE_CR,
       NEWLINE_CR},
      {"a CR LF pair split by the chunk border", head + "\r\n</gpx>", NEWLINE_UNKNOWN,
       NEWLINE_CRLF},
      {"a CR at the chunk border before other text", head + "\r </gpx>", NEWLINE_UNKNOWN,
       NEWLINE_CR},
      {"a CR ending the input at the chunk border", "<gpx>" + std::string(4084, ' ') + "</gpx>\r",
       NEWLINE_UNKNOWN, NEWLINE_CR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Collected c = Read(row.input);
    EXPECT_EQ(row.atFirstCallback, c.kindAtFirstCallback);
    EXPECT_EQ(row.atEnd, c.kindAtEnd);
  }
}

// An unknown kind gives CR LF, the same text as NEWLINE_CRLF; LineEndsAroundTheRoot shows it
// written around a root without any line end.
TEST(Reader, GetXMLNewline) {
  const std::pair<NewlineKind, std::string_view> rows[] = {
      {NEWLINE_UNKNOWN, "\r\n"}, {NEWLINE_CR, "\r"}, {NEWLINE_LF, "\n"}, {NEWLINE_CRLF, "\r\n"}};
  for (const auto& [kind, newline] : rows) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(newline, GetXMLNewline(kind));
  }
}

TEST(Reader, ReadAndBufferFailures) {
  TempDir dir;
  Collected c;
  // The stream is a temporary that lives until the end of the full expression, so it still exists
  // while the parse runs. The failure is taken out of the returned result in the same expression.
  c.failure = TryParseXML(FileByteSource(test::UnreadableStream(dir).get()), CollectWaypoint,
                          CollectText, &c)
                  .failure;
  ASSERT_TRUE(c.failure);
  EXPECT_EQ(ExitStatus::kReadError, c.failure->status);
  EXPECT_EQ("Read error\n", c.failure->message);

  // A size the parser cannot provide a buffer for.
  const std::string input = "<gpx></gpx>";
  // The addition is done in std::size_t, because in int it would overflow. expat takes buffer
  // sizes as int, so the first value above INT_MAX is one it cannot be asked for.
  c.failure = TryParseXML(FileByteSource(test::InputStream(input).get()), CollectWaypoint,
                          CollectText, &c, static_cast<std::size_t>(INT_MAX) + 1)
                  .failure;
  ASSERT_TRUE(c.failure);
  EXPECT_EQ(ExitStatus::kParseBufferMemory, c.failure->status);
  EXPECT_EQ("Ran out of memory for parse buffer!\n", c.failure->message);
  // c served both reads, so the empty log covers both: neither handed on any text before it
  // failed.
  EXPECT_EQ("", c.log);
}

// Repeats `element` with a counter of seven digits in place of its `#`.
std::string Numbered(std::string_view element, int count) {
  const std::size_t at = element.find('#');
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // Pads with zeros, 42 becoming 0000042, so each copy has the same length. The count may not
    // exceed 10,000,000, as an eighth digit would make the subtraction wrap.
    number.insert(0, 7 - number.size(), '0');
    out.append(element.substr(0, at)).append(number).append(element.substr(at + 1));
  }
  return out;
}

// The limit is on what the parser holds, not on the length of the document. 2 MiB of element text
// pass under a limit of 1 MiB because they are handed on in pieces, while an attribute value or a
// comment of that size has to be complete before the parser reports it.
TEST(Reader, ParserMemoryLimit) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string big(2 * kLimit, 'x');
  struct Row {
    const char* label;
    std::string input;
    bool refused;
  };
  const Row rows[] = {
      {"a pocket query", std::string(kPocketQuery), false},
      {"text the parser hands on in pieces", "<gpx><wpt><desc>" + big + "</desc></wpt></gpx>",
       false},
      {"an attribute value the parser holds whole", "<gpx><wpt a=\"" + big + "\"></wpt></gpx>",
       true},
      {"a comment the parser holds whole", "<gpx><!--" + big + "--></gpx>", true},
      {"different element names, each held to the end",
       "<gpx>" + Numbered("<n#/>", 100000) + "</gpx>", true},
      {"a subset of many entity declarations",
       "<!DOCTYPE gpx [" + Numbered("<!ENTITY e# \"x\">", 100000) + "]><gpx/>", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ParserLimits limits;
    limits.memory = kLimit;
    // Lets the row with the entity declarations reach the memory limit on each build instead of
    // being refused for its subset.
    limits.refuseInternalSubset = false;
    const Collected c = Read(row.input, kDefaultChunkSize, limits);
    if (row.refused) {
      // The document's doing, not the system's: named among several.
      ASSERT_TRUE(c.failure);
      EXPECT_EQ(ExitStatus::kOutOfMemory, c.failure->status);
      EXPECT_EQ(
          "Error: reading the document needs more than the 1 MiB the XML parser may hold (a tag, "
          "a comment or a DTD of many megabytes, or very many different names)\n",
          c.failure->message);
      EXPECT_TRUE(c.failure->ofDocument);
    } else {
      limits.memory = kParserMemoryLimit;
      ExpectSameRead(Read(row.input, kDefaultChunkSize, limits), c);
    }
  }

  // The limit of a run: what real documents need many times over, far below
  // what the different names of a long document make the parser hold (not
  // as far in a 32-bit program, which holds fewer bytes per name).
  const std::string names = "<gpx>" + Numbered("<n#/>", test::kNamesPastParserLimit) + "</gpx>";
  // Guards the premise of this check: the input is less than a quarter of the 32 MiB limit, below
  // 8 MiB, in a 64-bit program and less than half in a 32-bit one. The refusal then comes from
  // what is kept per name, not from the input's size.
  ASSERT_LT(names.size(), kParserMemoryLimit / (sizeof(void*) >= 8 ? 4 : 2));
  const Collected c = Read(names);
  ASSERT_TRUE(c.failure);
  EXPECT_EQ(ExitStatus::kOutOfMemory, c.failure->status);
  EXPECT_NE(c.failure->message.find(" 32 MiB the XML parser may hold "), std::string::npos);

  // Too small a limit for the parser itself.
  ParserLimits none;
  // With nothing allowed, creating the parser already fails, which has its own status, apart from
  // running out during the read.
  none.memory = 0;
  const Collected uncreated = Read(kPocketQuery, kDefaultChunkSize, none);
  ASSERT_TRUE(uncreated.failure);
  EXPECT_EQ(ExitStatus::kParserCreate, uncreated.failure->status);
  EXPECT_EQ("Could not allocate memory for parser\n", uncreated.failure->message);
}

// A missing callback loses the text meant for it; it is not redirected to the other. With
// pass-through alone the a and the b on both sides of the first waypoint join directly.
TEST(Reader, AbsentCallbacksAreNotCalled) {
  const std::string input = "<gpx>a<wpt><name>GC1</name></wpt>b<wpt></wpt></gpx>";
  struct Row {
    const char* label;
    WaypointCallback waypointCallback;
    NonWaypointCallback nonWaypointCallback;
    std::string_view log;
  };
  const Row rows[] = {
      {"waypoints only", CollectWaypoint, nullptr, "{<wpt><name>GC1</name></wpt>}{<wpt></wpt>}"},
      {"pass-through only", nullptr, CollectText, "<gpx>ab</gpx>"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Collected c;
    EXPECT_FALSE(TryParseXML(FileByteSource(test::InputStream(input).get()), row.waypointCallback,
                             row.nonWaypointCallback, &c, 7)
                     .failure);
    EXPECT_EQ(row.log, c.log);
  }
}

// ---- SwapWaypointString ------------------------------------------------------

WaypointRecord ReadOneWaypoint(std::string_view waypoint) {
  Collected c = Read("<gpx>" + std::string(waypoint) + "</gpx>");
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a record; the default record covers the empty case.
  EXPECT_EQ(1u, c.waypoints.size());
  return c.waypoints.empty() ? WaypointRecord{} : c.waypoints[0];
}

// Each row edits one span of a fresh record and then checks all the others. Lengthening the name
// from 3 to 5 bytes moves desc from offset 43 to 45, and the later spans by the same 2.
TEST(SwapWaypointString, MovesLaterSpansByTheChange) {
  constexpr std::string_view kWaypoint =
      R"(<wpt lat="1" lon="2"><name>GC1</name><desc>Old &amp; long</desc><sym>Geocache</sym>)"
      R"(<type>Geocache</type></wpt>)";
  struct Row {
    const char* label;
    TextSpan WaypointRecord::*span;
    std::optional<std::string_view> text;
    std::string_view rawText;
  };
  const Row rows[] = {
      {"longer", &WaypointRecord::nameSpan, "T1A2B",
       R"(<wpt lat="1" lon="2"><name>T1A2B</name><desc>Old &amp; long</desc><sym>Geocache</sym>)"
       R"(<type>Geocache</type></wpt>)"},
      {"shorter", &WaypointRecord::descSpan, "D",
       R"(<wpt lat="1" lon="2"><name>GC1</name><desc>D</desc><sym>Geocache</sym>)"
       R"(<type>Geocache</type></wpt>)"},
      {"equal length", &WaypointRecord::symSpan, "Parking!",
       R"(<wpt lat="1" lon="2"><name>GC1</name><desc>Old &amp; long</desc><sym>Parking!</sym>)"
       R"(<type>Geocache</type></wpt>)"},
      {"to empty", &WaypointRecord::nameSpan, "",
       R"(<wpt lat="1" lon="2"><name></name><desc>Old &amp; long</desc><sym>Geocache</sym>)"
       R"(<type>Geocache</type></wpt>)"},
      {"the last span", &WaypointRecord::wptTypeSpan, "Waypoint|Final Location",
       R"(<wpt lat="1" lon="2"><name>GC1</name><desc>Old &amp; long</desc><sym>Geocache</sym>)"
       R"(<type>Waypoint|Final Location</type></wpt>)"},
      {"no text changes nothing", &WaypointRecord::descSpan, std::nullopt, kWaypoint},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WaypointRecord record = ReadOneWaypoint(kWaypoint);
    const WaypointRecord before = record;
    const TextSpan edited = record.*row.span;
    SwapWaypointString(record, row.span, row.text);
    EXPECT_EQ(row.rawText, record.rawText);
    // For desc, 14 bytes replaced by 1 give -13, stored as a huge unsigned value. Adding it to an
    // offset wraps back, so one addition serves both directions.
    const std::size_t delta = row.rawText.size() - kWaypoint.size();  // wraps when shorter
    for (const NamedSpan& n : kNamedSpans) {
      SCOPED_TRACE(n.name);
      const TextSpan& was = before.*n.span;
      const TextSpan& now = record.*n.span;
      if (n.span == row.span) {
        EXPECT_EQ(was.offset, now.offset);
        // No text means no edit, so the length has to stay; this differs from an empty text, which
        // sets it to 0.
        EXPECT_EQ(row.text ? row.text->size() : was.length, now.length);
        if (row.text) {
          EXPECT_EQ(*row.text, SpanText(record, n.span));
        }
        continue;
      }
      // Absent spans (offset 0) and spans before the edit stay where they were.
      EXPECT_EQ(was.offset > edited.offset ? was.offset + delta : was.offset, now.offset);
      EXPECT_EQ(was.length, now.length);
      EXPECT_EQ(SpanText(before, n.span), SpanText(record, n.span));
    }
  }
}

TEST(SwapWaypointString, SuccessiveEditsKeepEverySpanInPlace) {
  WaypointRecord record = ReadOneWaypoint(kPocketQuery.substr(
      kPocketQuery.find("<wpt "), kPocketQuery.find("</wpt>") + 6 - kPocketQuery.find("<wpt ")));
  // In the order the rewriting edits a waypoint, then back to the start.
  SwapWaypointString(record, &WaypointRecord::nameSpan, "T1A2B3");
  // cacheName lies behind desc and sym in the text. It is edited before them, so its own span then
  // has to move with those two later edits.
  SwapWaypointString(record, &WaypointRecord::cacheNameSpan, "Fish");
  SwapWaypointString(record, &WaypointRecord::descSpan, "TM1.5/2 Fish &amp; Chips, longer now");
  SwapWaypointString(record, &WaypointRecord::symSpan, "");
  SwapWaypointString(record, &WaypointRecord::hintsSpan, "h");
  EXPECT_EQ("T1A2B3", SpanText(record, &WaypointRecord::nameSpan));
  EXPECT_EQ("Fish", SpanText(record, &WaypointRecord::cacheNameSpan));
  EXPECT_EQ("TM1.5/2 Fish &amp; Chips, longer now", SpanText(record, &WaypointRecord::descSpan));
  EXPECT_EQ("", SpanText(record, &WaypointRecord::symSpan));
  EXPECT_EQ("h", SpanText(record, &WaypointRecord::hintsSpan));
  // These four were not edited but lie behind edited spans, so they had to move with several
  // changes.
  EXPECT_EQ("Fish &amp; Chips", SpanText(record, &WaypointRecord::urlNameSpan));
  EXPECT_EQ("Anna &lt;3", SpanText(record, &WaypointRecord::placedBySpan));
  EXPECT_EQ("1.5", SpanText(record, &WaypointRecord::difficultySpan));
  EXPECT_EQ("Micro", SpanText(record, &WaypointRecord::containerSpan));
  EXPECT_NE(std::string::npos, record.rawText.find("<sym></sym>\n"));
  EXPECT_NE(std::string::npos,
            record.rawText.find("<groundspeak:encoded_hints>h</groundspeak:encoded_hints>"));
}

// ---- the built program -------------------------------------------------------

test::RunResult RunWithInput(const std::vector<std::string>& args,
                             const std::optional<std::string>& input) {
  // An absent input stays absent in the options and is not turned into an empty one; InputErrors
  // needs the difference.
  test::RunOptions options;
  options.input = input;
  return test::Run(args, options);
}

TEST(ReaderProgram, ParseErrorKeepsWhatWasWritten) {
  TempDir dir;
  const std::string settings = dir.Write("empty.ini", "");
  const std::string input =
      dir.Write("in.gpx",
                "<?xml version=\"1.0\"?>\n<gpx>\n  <name>n</name>\n"
                "  <wpt lat=\"1\" lon=\"2\"><name>GC1</name></wpt>\n  <wpt>\n</gpx>\n");
  const std::string output = dir.File("out.gpx");
  const test::RunResult r = test::Run({settings, input, output});
  EXPECT_EQ(6, r.status);
  EXPECT_EQ("Parse error at line 6:\nmismatched tag\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx>\n  <name>n</name>\n"
      "  <wpt lat=\"1\" lon=\"2\"><name>GC1</name></wpt>\n  ",
      test::ReadFile(output));
}

TEST(ReaderProgram, InputErrors) {
  TempDir dir;
  const std::string settings = dir.Write("empty.ini", "");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> stdinText;
    int status;
    std::string err;
    std::string out;
  };
  // A folder is refused before anything is written. Empty standard input fails later: the XML
  // declaration is out by then, though without the line end that follows it when a document can be
  // read.
  const Row rows[] = {
      {"a directory as input",
       {settings, dir.path().string()},
       std::nullopt,
       3,
       "Error opening input file: " + dir.path().string() + "\nIt is a folder, not a file\n",
       ""},
      {"empty standard input",
       {settings},
       "",
       6,
       "Parse error at line 1:\nno element found\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult r = RunWithInput(row.args, row.stdinText);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
    EXPECT_EQ(row.out, r.out);
  }
}

// Line ends inside the root come out as LF, as the parser turns them into that. The ones the
// program writes itself, after the declaration and after the root, use the kind found in the
// input.
TEST(ReaderProgram, LineEndsAroundTheRoot) {
  TempDir dir;
  const std::string settings = dir.Write("empty.ini", "");
  const std::string head = "<gpx>" + std::string(4090, ' ');  // 4095 bytes without a line end
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  struct Row {
    const char* label;
    std::string input;
    std::string output;
  };
  // The line end after the declaration follows the kind known at the first callback, the one after
  // the root the kind at the end. When the first line end is in the second chunk these can differ:
  // CR LF at the top as the fallback for unknown, LF at the bottom.
  const Row rows[] = {
      {"LF", "<gpx>\n</gpx>\n", decl + "\n<gpx>\n</gpx>\n"},
      {"CR LF", "<gpx>\r\n</gpx>\r\n", decl + "\r\n<gpx>\n</gpx>\r\n"},
      {"CR", "<gpx>\r</gpx>\r", decl + "\r<gpx>\n</gpx>\r"},
      {"none", "<gpx></gpx>", decl + "\r\n<gpx></gpx>\r\n"},
      {"first line end in the second chunk", head + " \n</gpx>",
       decl + "\r\n" + head + " \n</gpx>\n"},
      {"CR LF split by the chunk border", head + "\r\n</gpx>",
       decl + "\r\n" + head + "\n</gpx>\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult r = RunWithInput({settings}, row.input);
    EXPECT_EQ(0, r.status);
    // A document of no waypoint is written as it is, and the run says so.
    EXPECT_EQ("Warning: standard input holds no waypoints\n", r.err);
    EXPECT_EQ(row.output, r.out);
  }
}

// Replacing the desc text touches the a but not the child element and the d behind it, so the tags
// stay balanced: x takes the place of a, and the rest of the element is written as it came.
TEST(ReaderProgram, ChildElementInARewrittenSpanStaysWellFormed) {
  TempDir dir;
  const std::string settings = dir.Write("empty.ini", "");
  const test::RunResult r =
      RunWithInput({settings},
                   "<gpx><wpt lat=\"1\" lon=\"2\"><name>GC1</name><desc>a<b>c</b>d</desc>"
                   "<groundspeak:cache><groundspeak:name>x<i>y</i></groundspeak:name>"
                   "</groundspeak:cache></wpt></gpx>\n");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><wpt lat=\"1\" lon=\"2\"><name>GC1</name>"
      "<desc>x<b>c</b>d</desc><groundspeak:cache><groundspeak:name>x<i>y</i></groundspeak:name>"
      "</groundspeak:cache></wpt></gpx>\n",
      r.out);
}

// Of two cache elements only the first is read and rewritten; the second
// passes through as it came, its name untouched, and gives no type.
TEST(ReaderProgram, SecondCacheElementPassesThroughUnread) {
  TempDir dir;
  // Multi_Prefix is set so that reading the second type would show: the name would then begin with
  // M instead of T.
  const std::string settings =
      dir.Write("s.ini", "Waypoint_Format = %C%I\nDesc_Format = %C %N\nMulti_Prefix = M\n");
  const std::string first =
      "<groundspeak:cache available=\"False\"><groundspeak:name>Mill</groundspeak:name>"
      "<groundspeak:type>Traditional Cache</groundspeak:type></groundspeak:cache>";
  const std::string second =
      "<groundspeak:cache available=\"True\"><groundspeak:name>Other</groundspeak:name>"
      "<groundspeak:type>Multi-cache</groundspeak:type></groundspeak:cache>";
  const std::string rewrittenFirst =
      "<groundspeak:cache available=\"False\"><groundspeak:name>T Mill</groundspeak:name>"
      "<groundspeak:type>Traditional Cache</groundspeak:type></groundspeak:cache>";
  struct Row {
    const char* label;
    std::string waypoint;  // after the name
    std::string expected;
  };
  const Row rows[] = {
      {"the second in the extensions", first + "<extensions>" + second + "</extensions>",
       rewrittenFirst + "<extensions>" + second + "</extensions>"},
      {"the first in the extensions", "<extensions>" + first + "</extensions>" + second,
       "<extensions>" + rewrittenFirst + "</extensions>" + second},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult r =
        RunWithInput({settings}, "<gpx><wpt><name>GC1</name><urlname>Mill</urlname>" +
                                     row.waypoint + "</wpt></gpx>\n");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><wpt><name>T1</name>"
        "<urlname>Mill</urlname>" +
            row.expected + "</wpt></gpx>\n",
        r.out);
  }
}

// A document with an internal DTD subset is refused by a build whose
// parser lacks the later fixes to DTD handling (the Windows program), and
// read by every other build.
TEST(ReaderProgram, InternalDtdSubset) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  // The name exists only as an entity declared in the subset, so W12 in the output shows that the
  // subset was read and the entity replaced before the name was rewritten.
  const std::string input =
      dir.Write("in.gpx",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n  <!ENTITY code \"GC12\">\n]>\n"
                "<gpx><wpt><name>&code;</name></wpt></gpx>\n");
  const test::RunResult r = test::Run({settings, input});
  // Both branches are compiled in every build and one of them runs. On refusal the exit status is
  // that of a parse error, 6, and the declaration has already been written.
  if (kParserLacksDtdFixes) {
    EXPECT_EQ(6, r.status);
    EXPECT_EQ(test::InternalSubsetRefusal(2), r.err);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", r.out);
  } else {
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><wpt><name>W12</name></wpt></gpx>\n",
        r.out);
  }
}

// Text outside waypoints comes apart into whole tags and the runs of text
// between them, as the GGZ and the joined document read it.
TEST(TakeTextPiece, WholeTagsAndTheTextBetween) {
  struct Row {
    const char* label;
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  // A > ends a piece only inside a tag, so the second row keeps "a > b" together. In attribute
  // values the reader writes > as &gt;, so the first > after a tag's opening is its end. A tag
  // without its end is still given out, as the last piece.
  const Row rows[] = {
      {"tags and blanks",
       "<gpx version=\"1.1\">\n  <metadata/></gpx>",
       {"<gpx version=\"1.1\">", "\n  ", "<metadata/>", "</gpx>"}},
      {"a > in text and an escaped one in a value",
       "a > b<x y=\"&gt;\">c",
       {"a > b", "<x y=\"&gt;\">", "c"}},
      {"a tag cut off at the end", "x<wpt lat", {"x", "<wpt lat"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // TakeTextPiece moves the start of the view it is given past the piece, so it needs a copy
    // that can change. The loop ends because each call has to take at least one character.
    std::string_view text = row.text;
    std::vector<std::string_view> pieces;
    while (!text.empty()) pieces.push_back(TakeTextPiece(text));
    EXPECT_EQ(pieces, row.pieces);
  }
}

}  // namespace
}  // namespace trailmark
