#include "trailmark.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trailmark {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// One waypoint of a pocket query. Every text is written into the document as
// it stands, so it is given in escaped form; an absent field leaves its
// element out.
struct Wpt {
  std::optional<std::string> name = "GC12345";
  std::optional<std::string> desc = "Old Mill by Anna, Traditional Cache (1.5/4.5)";
  std::optional<std::string> urlName = "Old Mill";
  std::optional<std::string> sym = "Geocache";
  std::optional<std::string> type = "Geocache|Traditional Cache";
  bool hasCache = true;
  std::string available = "True";
  std::optional<std::string> cacheName = "Old Mill &amp; Pond";
  std::optional<std::string> placedBy = "Anna &amp; Ben";
  std::optional<std::string> owner = "Anna";
  std::optional<std::string> cacheType = "Traditional Cache";
  std::optional<std::string> container = "Micro";
  std::optional<std::string> difficulty = "1.5";
  std::optional<std::string> terrain = "4.5";
  std::optional<std::string> hints = "\n  Under the &lt;big&gt; stone  \n";
  std::vector<std::string> logTypes = {"Found it", "Didn't find it", "Write note"};
  int travelBugs = 1;
};

void Element(std::string& out, const char* tag, const std::optional<std::string>& text) {
  if (text)
    out.append("<").append(tag).append(">").append(*text).append("</").append(tag).append(">\n");
}

std::string ToGpx(const Wpt& w) {
  std::string out = "<gpx>\n<wpt lat=\"47.3\" lon=\"8.5\">\n<time>2019-04-12T00:00:00</time>\n";
  Element(out, "name", w.name);
  Element(out, "desc", w.desc);
  Element(out, "urlname", w.urlName);
  Element(out, "sym", w.sym);
  Element(out, "type", w.type);
  if (w.hasCache) {
    out.append("<groundspeak:cache id=\"7\" available=\"" + w.available +
               "\" archived=\"False\">\n");
    Element(out, "groundspeak:name", w.cacheName);
    Element(out, "groundspeak:placed_by", w.placedBy);
    Element(out, "groundspeak:owner", w.owner);
    Element(out, "groundspeak:type", w.cacheType);
    Element(out, "groundspeak:container", w.container);
    Element(out, "groundspeak:difficulty", w.difficulty);
    Element(out, "groundspeak:terrain", w.terrain);
    Element(out, "groundspeak:encoded_hints", w.hints);
    out.append("<groundspeak:logs>\n");
    for (const auto& log : w.logTypes) {
      out.append("<groundspeak:log id=\"1\"><groundspeak:type>" + log +
                 "</groundspeak:type><groundspeak:text>ok</groundspeak:text></groundspeak:log>\n");
    }
    out.append("</groundspeak:logs>\n<groundspeak:travelbugs>\n");
    for (int i = 0; i < w.travelBugs; ++i) {
      out.append(
          "<groundspeak:travelbug ref=\"TB1\"><groundspeak:name>Bug</groundspeak:name>"
          "</groundspeak:travelbug>\n");
    }
    out.append("</groundspeak:travelbugs>\n</groundspeak:cache>\n");
  }
  out.append("</wpt>\n</gpx>\n");
  return out;
}

// Reads `gpx` as the program does and returns copies of its waypoints.
std::vector<WaypointRecord> ParseWaypoints(const std::string& gpx) {
  std::vector<WaypointRecord> records;
  std::string buffer = gpx;
  std::FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
  const auto failure = TryParseXML(
      in,
      [](WaypointRecord& record, void* userData) {
        static_cast<std::vector<WaypointRecord>*>(userData)->push_back(record);
      },
      nullptr, &records);
  std::fclose(in);
  EXPECT_FALSE(failure) << failure->message;
  return records;
}

WaypointRecord Parse(const Wpt& w) {
  auto records = ParseWaypoints(ToGpx(w));
  EXPECT_EQ(records.size(), 1u);
  return records.empty() ? WaypointRecord{} : records.front();
}

RewriteContext Context(const Settings& settings) {
  RewriteContext context;
  WriteDefaultSettings(context.settings);
  for (const auto& [key, value] : settings) WriteSetting(context.settings, key, value);
  return context;
}

std::string Expand(const Wpt& w, const Settings& settings, std::string_view format,
                   std::string_view formatName = "Waypoint") {
  return AssembleFormat(Parse(w), Context(settings), format, formatName);
}

std::string Visible(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == AutoSizeMarker) {
      out += "<M>";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Strict structure check: every lead byte is followed by exactly its
// continuation bytes, no stray continuation byte, no 0xF8..0xFF, no overlong
// two-byte form.
bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (u < 0x80) {
      n = 1;
    } else if (u >= 0xC2 && u <= 0xDF) {
      n = 2;
    } else if (u >= 0xE0 && u <= 0xEF) {
      n = 3;
    } else if (u >= 0xF0 && u <= 0xF4) {
      n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Whether expat accepts `xml` as a whole document.
bool IsWellFormed(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  XML_ParserFree(parser);
  return ok;
}

// The waypoint element of a document as the rewriting leaves it.
std::string Rewritten(const Wpt& w, const Settings& settings) {
  WaypointRecord record = Parse(w);
  WriteFormattedTags(record, Context(settings));
  return record.rawText;
}

// ---- format codes ----------------------------------------------------------

struct FormatCase {
  const char* label;
  void (*change)(Wpt&);
  Settings settings;
  std::string format;
  std::string expected;
};

void RunFormatCases(const std::vector<FormatCase>& cases,
                    std::string_view formatName = "Waypoint") {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpt w;
    if (c.change) c.change(w);
    EXPECT_EQ(Visible(Expand(w, c.settings, c.format, formatName)), Visible(c.expected));
  }
}

TEST(AssembleFormat, EveryCodeOnACacheWaypoint) {
  RunFormatCases({
      {"a available", nullptr, {}, "%a", "Y"},
      {"b one travel bug", nullptr, {}, "%b", "Y"},
      {"C prefix", nullptr, {}, "%C", "T"},
      {"y prefix", nullptr, {}, "%y", "T"},
      {"D difficulty", nullptr, {}, "%D", "1.5"},
      {"d difficulty digit", nullptr, {}, "%d", "2"},
      {"f reads the available flag", nullptr, {}, "%f", "Y"},
      {"H hints trimmed and unescaped", nullptr, {}, "%H", "Under the <big> stone"},
      {"h hints", nullptr, {}, "%h", "Under the <big> stone"},
      {"I name without GC", nullptr, {}, "%I", "12345"},
      {"i name without two bytes", nullptr, {}, "%i", "12345"},
      {"L log initials", nullptr, {}, "%L", "FDW"},
      {"n newline, not trimmed", nullptr, {}, "%n", "\n"},
      {"N url name", nullptr, {}, "%N", "Old Mill"},
      {"O owner", nullptr, {}, "%O", "Anna"},
      {"P placed by, unescaped", nullptr, {}, "%P", "Anna & Ben"},
      {"p fourth byte blanked", nullptr, {}, "%p", "GC1 345"},
      {"S container", nullptr, {}, "%S", "Micro"},
      {"s container initial", nullptr, {}, "%s", "M"},
      {"T terrain", nullptr, {}, "%T", "4.5"},
      {"t terrain digit", nullptr, {}, "%t", "8"},
      {"Y cache type", nullptr, {}, "%Y", "Traditional Cache"},
      {"percent", nullptr, {}, "%%", "%"},
      {"digit", nullptr, {}, "%7", "7"},
      {"settings give the words",
       nullptr,
       {{"Active_Yes", "on"},
        {"Bug_Yes", "bug"},
        {"Found_Yes", "seen"},
        {"traditional_prefix", "Tr"}},
       "%a/%b/%f/%C",
       "on/bug/seen/Tr"},
      {"literal runs around codes", nullptr, {}, "[%C] %I by %O.", "[T] 12345 by Anna."},
      {"format without codes", nullptr, {}, "plain text", "plain text"},
      {"empty format", nullptr, {}, "", ""},
  });
}

TEST(AssembleFormat, CodesOnOtherWaypoints) {
  RunFormatCases({
      {"a b f unavailable without bugs",
       [](Wpt& w) {
         w.available = "False";
         w.travelBugs = 0;
       },
       {},
       "%a%b%f",
       "NNN"},
      {"available read from its first byte",
       [](Wpt& w) { w.available = "true-ish"; },
       {},
       "%a",
       "Y"},
      {"two travel bugs", [](Wpt& w) { w.travelBugs = 2; }, {}, "%b", "Y"},
      {"L without logs has no value", [](Wpt& w) { w.logTypes.clear(); }, {}, "[%L]", "[]"},
      {"L initial skips blanks",
       [](Wpt& w) { w.logTypes = {"\n   Webcam Photo Taken"}; },
       {},
       "%L",
       "W"},
      {"I keeps a name not starting with GC",
       [](Wpt& w) { w.name = "PK1A2B"; },
       {},
       "%I",
       "PK1A2B"},
      {"I keeps a two-byte GC", [](Wpt& w) { w.name = "GC"; }, {}, "%I", "GC"},
      {"i blanks any two bytes", [](Wpt& w) { w.name = "PK1A2B"; }, {}, "%i", "1A2B"},
      {"i keeps a two-byte name", [](Wpt& w) { w.name = "PK"; }, {}, "%i", "PK"},
      {"p keeps a three-byte name", [](Wpt& w) { w.name = "GC1"; }, {}, "%p", "GC1"},
      {"p on four bytes", [](Wpt& w) { w.name = "GC12"; }, {}, "%p", "GC1"},
      {"name codes without a name", [](Wpt& w) { w.name.reset(); }, {}, "[%I%i%p]", "[]"},
      {"s without container and No_Size", [](Wpt& w) { w.container.reset(); }, {}, "[%s]", "[]"},
      {"s without container uses No_Size",
       [](Wpt& w) { w.container.reset(); },
       {{"No_Size", "-"}},
       "%s",
       "-"},
      {"s on an empty container uses No_Size",
       [](Wpt& w) { w.container = ""; },
       {{"No_Size", "?"}},
       "%s",
       "?"},
      {"s of an escaped container", [](Wpt& w) { w.container = "&amp;x"; }, {}, "%s", "&"},
      {"d and t without ratings",
       [](Wpt& w) {
         w.difficulty.reset();
         w.terrain.reset();
       },
       {},
       "%d%t",
       "00"},
      {"C without a prefix setting", [](Wpt& w) { w.cacheType = "Lab Cache"; }, {}, "[%C]", "[]"},
      {"C of a waypoint without type",
       [](Wpt& w) {
         w.cacheType.reset();
         w.type.reset();
       },
       {},
       "%C",
       "W"},
      {"C of Letterbox Hybrid", [](Wpt& w) { w.cacheType = "Letterbox Hybrid"; }, {}, "%C", "B"},
      {"C of CITO", [](Wpt& w) { w.cacheType = "Cache In Trash Out Event"; }, {}, "%C", "C"},
      {"C of a word that begins with a blank",
       [](Wpt& w) { w.cacheType = " Traditional"; },
       {{"_Prefix", "_"}},
       "%C",
       "_"},
  });
}

TEST(AssembleFormat, NewlineCodeFollowsTheInput) {
  Wpt w;
  std::string gpx = ToGpx(w);
  std::string crlf;
  for (char c : gpx) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto records = ParseWaypoints(crlf);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(AssembleFormat(records[0], Context({}), "%C%n%I", "Desc"), "T\r\n12345");
}

// ---- post-processing and the filter ----------------------------------------

TEST(AssembleFormat, TrimBeforeAndAfterTheFilter) {
  struct Case {
    const char* label;
    std::string urlName;  // escaped, as in the document
    std::optional<std::string> allowed;
    std::string expected;
  };
  const Case cases[] = {
      {"blanks hidden by a filtered byte stay", "#  Old-Mill!", "-", "  Old-Mill"},
      {"without a filter all is kept", "#  Old-Mill!", std::nullopt, "#  Old-Mill!"},
      {"trailing blanks freed by the filter go", "Old Mill ! ", "-", "Old Mill"},
      {"leading blanks go first", " \t\r\n Old Mill", "-", "Old Mill"},
      {"tab inside is filtered", "Old\tMill", "-", "OldMill"},
      {"tab kept when allowed", "Old\tMill", "\t", "Old\tMill"},
      {"dot, CR and LF are always kept", "a.b&#13;c\nd", "-", "a.b\rc\nd"},
      {"entities are filtered as characters", "Fish &amp; Chips", "-", "Fish  Chips"},
      {"an allowed entity character", "Fish &amp; Chips", "&", "Fish & Chips"},
      {"all blank", " \t ", "-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpt w;
    w.urlName = c.urlName;
    Settings settings;
    if (c.allowed) settings.emplace_back("Desc_Allowed_Chars", *c.allowed);
    EXPECT_EQ(Visible(Expand(w, settings, "%N", "Desc")), Visible(c.expected));
  }
}

TEST(AssembleFormat, FilterAppliesToTheFormatItsNameSelects) {
  Wpt w;
  w.urlName = "Old-Mill";
  const Settings settings = {{"Waypoint_Allowed_Chars", "!"}};
  EXPECT_EQ(Expand(w, settings, "%N", "Waypoint"), "OldMill");
  EXPECT_EQ(Expand(w, settings, "%N", "Desc"), "Old-Mill");
  // Literal text is never filtered, codes that insert literals are.
  EXPECT_EQ(Expand(w, settings, "-%%-%x-", "Waypoint"), "--x-");
}

// ---- length suffixes, unknown codes ----------------------------------------

TEST(AssembleFormat, LengthSuffixes) {
  RunFormatCases({
      {"cut", nullptr, {}, "%N5", "Old M"},
      {"cut after the trim keeps a blank", nullptr, {}, "%N4", "Old "},
      {"longer than the value", nullptr, {}, "%N12", "Old Mill"},
      {"prefix cut to one byte",
       [](Wpt& w) { w.cacheType = "Webcam Cache"; },
       {{"Webcam_Prefix", "Cam"}},
       "%C1",
       "C"},
      {"prefix followed by a digit", nullptr, {}, "%C%1", "T1"},
      {"value-less code consumes its digits",
       [](Wpt& w) { w.cacheType = "Lab Cache"; },
       {},
       "[%C3]",
       "[]"},
      {"L without logs consumes its digits", [](Wpt& w) { w.logTypes.clear(); }, {}, "[%L2]", "[]"},
      {"digits after the digit code are literal", nullptr, {}, "%%5", "%5"},
      {"every digit code", nullptr, {}, "%0%1%2%3%4%5%6%7%8%9", "0123456789"},
      {"digit code then literal digits", nullptr, {}, "%C%05", "T05"},
      {"zero suffix without maximum keeps the piece", nullptr, {}, "%N0", "Old Mill"},
      {"double zero is zero", nullptr, {}, "%N00|", "Old Mill|"},
      {"suffix on each code", nullptr, {}, "%I2%O1%Y3", "12ATra"},
      {"hints cut", nullptr, {}, "%H5", "Under"},
      {"newline cut to one byte", nullptr, {}, "a%n1b", "a\nb"},
  });
}

TEST(AssembleFormat, UnknownCodesAndATrailingPercent) {
  RunFormatCases({
      {"percent before a blank", nullptr, {}, "50% off", "50%off"},
      {"unknown code", nullptr, {}, "%x", "%x"},
      {"unknown code reads no suffix", nullptr, {}, "%x5", "%x5"},
      {"unknown code filtered", nullptr, {{"Waypoint_Allowed_Chars", "-"}}, "%x", "x"},
      {"unknown code, percent allowed", nullptr, {{"Waypoint_Allowed_Chars", "%"}}, "%x", "%x"},
      {"trailing percent", nullptr, {}, "ab%", "ab%"},
      {"trailing percent filtered", nullptr, {{"Waypoint_Allowed_Chars", "-"}}, "ab%", "ab"},
      {"only a percent", nullptr, {}, "%", "%"},
      {"percent percent at the end", nullptr, {}, "a%%", "a%"},
      {"code letters are case-sensitive", nullptr, {}, "%c%e%z", "%c%e%z"},
      {"unknown code value is post-processed", nullptr, {}, "%\t", "%"},
  });
}

// ---- maximum length and shrinking pieces ------------------------------------

TEST(AssembleFormat, MaximumLength) {
  struct Case {
    const char* label;
    std::string format;
    std::optional<std::string> max;
    std::string expected;
  };
  const Case cases[] = {
      {"worked example, 10", "%C%I0 %N0", "10", "T12345 Old"},
      {"worked example, 8", "%C%I0 %N0", "8", "T12345 O"},
      {"worked example, 3", "%C%I0 %N0", "3", "T1 "},
      {"worked example, fits", "%C%I0 %N0", "15", "T12345 Old Mill"},
      {"worked example, no maximum", "%C%I0 %N0", std::nullopt, "T12345 Old Mill"},
      {"maximum 0 is none", "%C%I0 %N0", "0", "T12345 Old Mill"},
      {"maximum not a number", "%C%I0 %N0", "ten", "T12345 Old Mill"},
      {"maximum read from leading digits", "%C%I0 %N0", "10 bytes", "T12345 Old"},
      {"maximum after a blank is none", "%C%I0 %N0", "x10", "T12345 Old Mill"},
      {"without pieces the end is cut", "%C%I %N", "10", "T12345 Old"},
      {"without pieces, 3", "%C%I %N", "3", "T12"},
      {"literal text is cut too", "abcdefghij", "4", "abcd"},
      {"only the marked piece shrinks", "%N0 by %O", "10", "Ol by Anna"},
      {"shrinks to fit exactly", "%N0 by %O", "14", "Old Mi by Anna"},
      {"marked piece in the middle", "%C %N0 %O", "8", "T O Anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings;
    if (c.max) settings.emplace_back("Waypoint_Max_Length", *c.max);
    EXPECT_EQ(Visible(Expand(Wpt{}, settings, c.format)), Visible(c.expected));
  }
}

TEST(AutoSizeString, ShrinksPiecesFromTheRight) {
  const std::string M(1, AutoSizeMarker);
  struct Case {
    const char* label;
    std::string text;
    std::int32_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"no markers is left alone", "abcdef", 2, "abcdef"},
      {"fits: only markers go", "a" + M + "bc" + M, 3, "abc"},
      {"right piece first", M + "abc" + M + M + "def" + M, 4, "abcd"},
      {"then the left one", M + "abc" + M + M + "def" + M, 2, "ad"},
      {"first byte of each piece stays", M + "abc" + M + "x" + M + "def" + M, 0, "axd"},
      {"unmarked text is never removed", "xyz" + M + "abc" + M, 1, "xyza"},
      {"empty piece", "ab" + M + M, 1, "ab"},
      {"byte at the first position is kept", "ab" + M, 0, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.text;
    AutoSizeString(text, c.limit);
    EXPECT_EQ(Visible(text), Visible(c.expected));
  }
}

TEST(ChangeToSingleNumber, EveryRating) {
  const std::pair<const char*, int> cases[] = {
      {"1", 1},   {"1.5", 2}, {"2", 3},   {"2.5", 4},  {"3", 5},   {"3.5", 6}, {"4", 7},
      {"4.5", 8}, {"5", 9},   {"5.5", 9}, {"1.50", 1}, {"1.0", 1}, {"1,5", 1}, {"", 0},
      {"0", 0},   {"0.5", 0}, {"6", 0},   {"x", 0},    {" 2", 0},  {"2.4", 3},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ChangeToSingleNumber(text), expected);
  }
}

// ---- the cache-type word and symbols -----------------------------------------

TEST(GetFormattedCacheType, Words) {
  struct Case {
    std::optional<std::string> cacheType;
    std::optional<std::string> type;
    std::string expected;
  };
  const Case cases[] = {
      {"Traditional Cache", "Geocache|Traditional Cache", "Traditional"},
      {"Multi-cache", "Geocache|Multi-cache", "Multi"},
      {"Cache In Trash Out Event", std::nullopt, "CITO_Event"},
      {"Letterbox Hybrid", std::nullopt, "Letterbox_Hybrid"},
      {"Project APE Cache", std::nullopt, "Project_APE Cache"},
      {std::nullopt, std::nullopt, "No_Type"},
      {"", "", "No_Type"},
      {"Letterbox", std::nullopt, "Letterbox_"},
      {"Letterbox-Hybrid", std::nullopt, "Letterbox_Hybrid"},
      {"Mega-Event Cache", std::nullopt, "Mega"},
      {std::nullopt, "Waypoint|Parking Area", "Waypoint_Parking"},
      {"", "Geocache|Traditional Cache", "Geocache_Traditional"},
      {"a|b|c d|e", std::nullopt, "a_b_c"},
      {"Project|x y|z", std::nullopt, "Project_x"},
      {" Traditional Cache", std::nullopt, ""},
      {"-x", std::nullopt, ""},
      {"traditional cache", std::nullopt, "traditional"},
      {"cache In Trash Out Event", std::nullopt, "cache"},
      {"Fish &amp; Chips", std::nullopt, "Fish"},
      {"A&amp;B Cache", std::nullopt, "A&amp;B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cacheType.value_or("(none)") + " / " + c.type.value_or("(none)"));
    Wpt w;
    w.cacheType = c.cacheType;
    w.type = c.type;
    EXPECT_EQ(GetFormattedCacheType(Parse(w)), c.expected);
  }
}

TEST(BuildSymTag, KeysTriedInOrder) {
  struct Case {
    const char* label;
    void (*change)(Wpt&);
    std::vector<std::string> keys;
    std::string notTried;
  };
  const Case cases[] = {
      {"traditional not found",
       nullptr,
       {"Traditional_Micro_Not_Found", "Traditional_Not_Found", "Not_Found"},
       "Found"},
      {"multi found",
       [](Wpt& w) {
         w.cacheType = "Multi-cache";
         w.container = "Regular";
         w.sym = "Geocache Found";
       },
       {"Multi_Regular_Found", "Multi_Found", "Found"},
       "Not_Found"},
      {"parking waypoint",
       [](Wpt& w) {
         w.hasCache = false;
         w.type = "Waypoint|Parking Area";
         w.sym = "Parking Area";
       },
       {"Waypoint_Parking"},
       "Waypoint_Parking__"},
      {"virtual with another symbol",
       [](Wpt& w) {
         w.cacheType = "Virtual Cache";
         w.container = "Virtual";
         w.sym = "Pin";
       },
       {"Virtual_Virtual_", "Virtual_"},
       "Virtual"},
      {"a trailing blank is no found state",
       [](Wpt& w) { w.sym = "Geocache Found "; },
       {"Traditional_Micro_", "Traditional_"},
       "Found"},
      {"container with a blank",
       [](Wpt& w) {
         w.container = "Not chosen";
         w.sym = "Geocache Found";
       },
       {"Traditional_Not chosen_Found", "Traditional_Found", "Found"},
       "Not_Found"},
      {"container in escaped form",
       [](Wpt& w) { w.container = "A &amp; B"; },
       {"Traditional_A &amp; B_Not_Found", "Traditional_Not_Found", "Not_Found"},
       "Traditional_A & B_Not_Found"},
      {"word beginning with a blank",
       [](Wpt& w) { w.cacheType = " Traditional"; },
       {"_Micro_Not_Found", "_Not_Found", "Not_Found"},
       "Traditional_Not_Found"},
      {"waypoint word with a cache symbol",
       [](Wpt& w) {
         w.hasCache = false;
         w.type = "Waypoint|Final Location";
         w.sym = "Geocache";
       },
       {"Waypoint_Final__Not_Found", "Waypoint_Final_Not_Found", "Not_Found"},
       "Waypoint_Final"},
      {"key case does not matter",
       nullptr,
       {"TRADITIONAL_MICRO_NOT_FOUND", "traditional_not_found", "not_found"},
       "found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpt w;
    if (c.change) c.change(w);
    const WaypointRecord record = Parse(w);
    // With the keys from the i-th on present, the i-th wins: each key is
    // tried, and tried before the ones after it.
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      SCOPED_TRACE(c.keys[i]);
      Settings settings;
      for (std::size_t k = c.keys.size(); k-- > i;)
        settings.emplace_back(c.keys[k], "sym" + std::to_string(k));
      settings.emplace_back(c.notTried, "wrong");
      EXPECT_EQ(BuildSymTag(record, Context(settings)), "sym" + std::to_string(i));
    }
    EXPECT_EQ(BuildSymTag(record, Context({{c.notTried, "wrong"}})), std::nullopt);
  }
}

TEST(BuildSymTag, NoSymbolNoLookup) {
  Wpt w;
  const Settings all = {{"Traditional_Micro_", "x"}, {"Traditional_", "x"}, {"Not_Found", "x"}};
  w.sym.reset();
  EXPECT_EQ(BuildSymTag(Parse(w), Context(all)), std::nullopt);
  w.sym = "";
  EXPECT_EQ(BuildSymTag(Parse(w), Context(all)), std::nullopt);
}

TEST(WriteFormattedTags, SymbolsByTypeAndFoundState) {
  const Settings settings = {{"Traditional_Found", "Geocache Found"}, {"Found", "Flag, Blue"}};
  Wpt traditional;
  traditional.sym = "Geocache Found";
  Wpt multi = traditional;
  multi.cacheType = "Multi-cache";
  EXPECT_NE(Rewritten(traditional, settings).find("<sym>Geocache Found</sym>"), std::string::npos);
  EXPECT_NE(Rewritten(multi, settings).find("<sym>Flag, Blue</sym>"), std::string::npos);
  Wpt pin;
  pin.sym = "Pin";
  EXPECT_NE(Rewritten(pin, settings).find("<sym>Pin</sym>"), std::string::npos);
}

// ---- rewriting a whole waypoint ---------------------------------------------

TEST(WriteFormattedTags, WithoutFormats) {
  struct Case {
    const char* label;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"name kept, desc becomes the cache name",
       "<name>GC1A2B</name><desc>old</desc><groundspeak:cache>"
       "<groundspeak:name>Fish &amp; Chips</groundspeak:name></groundspeak:cache>",
       "<name>GC1A2B</name><desc>Fish &amp; Chips</desc><groundspeak:cache>"
       "<groundspeak:name>Fish &amp; Chips</groundspeak:name></groundspeak:cache>"},
      {"no desc: only the cache name is rewritten",
       "<name>&apos;A&quot;</name><groundspeak:cache>"
       "<groundspeak:name>a &lt;b&gt;</groundspeak:name></groundspeak:cache>",
       "<name>&apos;A&quot;</name><groundspeak:cache>"
       "<groundspeak:name>a &lt;b&gt;</groundspeak:name></groundspeak:cache>"},
      {"neither desc nor cache name", "<name>GC1A2B</name><sym>Geocache</sym>",
       "<name>GC1A2B</name><sym>Geocache</sym>"},
      {"desc without cache data becomes empty", "<name>GC1A2B-1</name><desc>Parking</desc>",
       "<name>GC1A2B-1</name><desc></desc>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto records = ParseWaypoints("<gpx><wpt lat=\"1\">" + c.body + "</wpt></gpx>");
    ASSERT_EQ(records.size(), 1u);
    WriteFormattedTags(records[0], Context({}));
    EXPECT_EQ(records[0].rawText, "<wpt lat=\"1\">" + c.expected + "</wpt>");
  }
}

TEST(WriteFormattedTags, FormatsAreEscapedAndSpliced) {
  const Settings settings = {{"Waypoint_Format", "%C%I"}, {"Desc_Format", "%I: %N & %P <%S>"}};
  Wpt w;
  const std::string out = Rewritten(w, settings);
  // The description is expanded after the name was replaced and sees it.
  const std::string desc = "T12345: Old Mill &amp; Anna &amp; Ben &lt;Micro&gt;";
  EXPECT_NE(out.find("<name>T12345</name>"), std::string::npos) << out;
  EXPECT_NE(out.find("<desc>" + desc + "</desc>"), std::string::npos) << out;
  EXPECT_NE(out.find("<groundspeak:name>" + desc + "</groundspeak:name>"), std::string::npos)
      << out;
  // Spans behind the edits moved with them.
  EXPECT_NE(out.find("<groundspeak:container>Micro</groundspeak:container>"), std::string::npos);
  EXPECT_TRUE(IsWellFormed(out)) << out;
}

TEST(WriteFormattedTags, NoNameElementNothingInserted) {
  auto records = ParseWaypoints("<gpx><wpt lat=\"1\"><sym>Geocache</sym></wpt></gpx>");
  ASSERT_EQ(records.size(), 1u);
  WriteFormattedTags(records[0], Context({{"Waypoint_Format", "%C%I"}, {"Desc_Format", "x"}}));
  EXPECT_EQ(records[0].rawText, "<wpt lat=\"1\"><sym>Geocache</sym></wpt>");
}

TEST(WriteFormattedTags, SymbolFromTheSettingsIsEscaped) {
  const std::pair<const char*, const char*> cases[] = {
      {"Flag & Blue", "<sym>Flag &amp; Blue</sym>"},
      {"<x>", "<sym>&lt;x&gt;</sym>"},
      {"Flag, Blue", "<sym>Flag, Blue</sym>"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const std::string out = Rewritten(Wpt{}, {{"Traditional_Not_Found", value}});
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_TRUE(IsWellFormed(out)) << out;
  }
}

// ---- UTF-8 -----------------------------------------------------------------

// `ä`, `ö`, `é` take two bytes, `€` three and the emoji four.
const std::string kUtf8Name = "M\xC3\xBChle \xE2\x82\xAC\xF0\x9F\x98\x80 Caf\xC3\xA9";

// The longest prefix of `s` of at most `n` bytes that ends between characters.
std::string WholePrefix(const std::string& s, std::size_t n) {
  std::size_t end = std::min(n, s.size());
  while (end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

TEST(Utf8, CutsAtEveryBytePositionEndBetweenCharacters) {
  Wpt w;
  w.urlName = kUtf8Name;
  const WaypointRecord record = Parse(w);
  for (std::size_t n = 1; n <= kUtf8Name.size() + 1; ++n) {
    SCOPED_TRACE(n);
    const std::string count = std::to_string(n);
    // The length suffix.
    const std::string suffixCut = AssembleFormat(record, Context({}), "%N" + count, "Desc");
    EXPECT_TRUE(IsValidUtf8(suffixCut));
    EXPECT_EQ(suffixCut, WholePrefix(kUtf8Name, n));
    // The final cut to the maximum length.
    const RewriteContext limited = Context({{"Desc_Max_Length", count}});
    const std::string maxCut = AssembleFormat(record, limited, "%N", "Desc");
    EXPECT_TRUE(IsValidUtf8(maxCut));
    EXPECT_EQ(maxCut, WholePrefix(kUtf8Name, n));
    // The shrinking walk, then the final cut.
    const std::string shrunk = AssembleFormat(record, limited, "%N0", "Desc");
    EXPECT_TRUE(IsValidUtf8(shrunk));
    EXPECT_LE(shrunk.size(), n);
    EXPECT_EQ(shrunk, WholePrefix(kUtf8Name, n));
    const std::string twoPieces = AssembleFormat(record, limited, "%N0/%N0", "Desc");
    EXPECT_TRUE(IsValidUtf8(twoPieces)) << Visible(twoPieces);
    EXPECT_LE(twoPieces.size(), n);
    // The whole waypoint stays a well-formed document.
    WaypointRecord rewritten = record;
    WriteFormattedTags(rewritten, Context({{"Waypoint_Format", "%N" + count},
                                           {"Desc_Format", "%N0 %N0"},
                                           {"Desc_Max_Length", count}}));
    EXPECT_TRUE(IsWellFormed(rewritten.rawText)) << rewritten.rawText;
  }
}

TEST(Utf8, ShrinkingDeletesWholeCharacters) {
  Wpt w;
  w.urlName = "\xC3\x96lm\xC3\xBChle";  // Ölmühle, 9 bytes
  const struct {
    const char* max;
    std::string expected;
  } cases[] = {
      {"11", "T \xC3\x96lm\xC3\xBChle"},  // fits: 11 bytes with "T "
      {"9", "T \xC3\x96lm\xC3\xBCh"},
      {"7", "T \xC3\x96lm"},  // the two bytes of the u umlaut go together
      {"5", "T \xC3\x96l"},
      {"4", "T \xC3\x96"},  // the first whole character of the piece stays
      {"3", "T "},          // and the final cut does not split it
      {"1", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(Expand(w, {{"Waypoint_Max_Length", c.max}}, "%C %N0"), c.expected);
  }
}

TEST(Utf8, FilterKeepsOrDropsWholeCharacters) {
  struct Case {
    const char* label;
    std::string value;
    std::optional<std::string> allowed;
    std::string expected;
  };
  const Case cases[] = {
      {"allowed umlaut kept, accent dropped", "B\xC3\xA4r-Caf\xC3\xA9!",
       "\xC3\xA4\xC3\xB6\xC3\xBC-", "B\xC3\xA4r-Caf"},
      {"upper-case umlaut is another character", "\xC3\x96l", "\xC3\xA4\xC3\xB6\xC3\xBC-", "l"},
      {"same lead byte, other character", "\xC3\xA9\xC3\xA4", "\xC3\xA4", "\xC3\xA4"},
      {"no set keeps everything", "\xE2\x82\xAC 5 \xF0\x9F\x98\x80", std::nullopt,
       "\xE2\x82\xAC 5 \xF0\x9F\x98\x80"},
      {"four-byte character allowed", "a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {"non-ASCII is no letter", "\xC3\xA4", "-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Wpt w;
    w.urlName = c.value;
    Settings settings;
    if (c.allowed) settings.emplace_back("Desc_Allowed_Chars", *c.allowed);
    const std::string out = Expand(w, settings, "%N", "Desc");
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(Utf8, CodesTakeAndBlankWholeCharacters) {
  RunFormatCases({
      {"i blanks a leading two-byte character",
       [](Wpt& w) {
         w.name =
             "\xC3\xA9"
             "AB";
       },
       {},
       "%i",
       "AB"},
      {"i widens to a character across byte 2",
       [](Wpt& w) {
         w.name =
             "A\xC3\xA9"
             "B";
       },
       {},
       "%i",
       "B"},
      {"i widens over a three-byte character",
       [](Wpt& w) {
         w.name =
             "A\xE2\x82\xAC"
             "B";
       },
       {},
       "%i",
       "B"},
      {"p blanks a character starting at byte 4",
       [](Wpt& w) {
         w.name =
             "ABC\xC3\xA9"
             "D";
       },
       {},
       "%p",
       "ABC  D"},
      {"p blanks a character holding byte 4",
       [](Wpt& w) {
         w.name =
             "AB\xC3\xA9"
             "CD";
       },
       {},
       "%p",
       "AB  CD"},
      {"s takes the first whole character",
       [](Wpt& w) {
         w.container =
             "\xC3\x9C"
             "bergro\xC3\x9F";
       },
       {},
       "%s",
       "\xC3\x9C"},
      {"unknown code with a multi-byte character",
       nullptr,
       {},
       "%\xE2\x82\xAC"
       "5",
       "%\xE2\x82\xAC"
       "5"},
      {"unknown multi-byte code filtered whole",
       nullptr,
       {{"Waypoint_Allowed_Chars", "%"}},
       "%\xC3\xA9",
       "%"},
  });
}

TEST(Utf8, LogInitialsNeverHoldHalfACharacter) {
  Wpt w;
  w.logTypes = {
      "\xC3\x89"
      "crit",
      "Found it"};
  const std::string out = Expand(w, {}, "%L");
  EXPECT_TRUE(IsValidUtf8(out)) << Visible(out);
  EXPECT_EQ(out, "F");
}

// ---- large numbers ---------------------------------------------------------

TEST(AssembleFormat, NumbersOfTenOrMoreDigitsSaturate) {
  struct Case {
    const char* label;
    std::string format;
    std::optional<std::string> max;
    std::string expected;
  };
  const Case cases[] = {
      {"largest count", "%N2147483647|", std::nullopt, "Old Mill|"},
      {"one beyond", "%N2147483648|", std::nullopt, "Old Mill|"},
      {"wraps to 1 in 32 bits", "%N4294967297|", std::nullopt, "Old Mill|"},
      {"twenty digits", "%N99999999999999999999|", std::nullopt, "Old Mill|"},
      {"maximum wraps to 3 in 32 bits", "%C%I0 %N0", "4294967299", "T12345 Old Mill"},
      {"maximum of twenty digits", "%C%I0 %N0", "99999999999999999999", "T12345 Old Mill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings;
    if (c.max) settings.emplace_back("Waypoint_Max_Length", *c.max);
    EXPECT_EQ(Visible(Expand(Wpt{}, settings, c.format)), Visible(c.expected));
  }
}

}  // namespace
}  // namespace trailmark
