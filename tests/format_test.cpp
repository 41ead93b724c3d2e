// The format language: codes, post-processing, length suffixes, the
// maximum length and shrinking pieces.
#include "format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "waypoint_fixture.hpp"

namespace trailmark {
namespace {

using namespace fixture;  // NOLINT(google-build-using-namespace)

// ---- format codes ----------------------------------------------------------

TEST(AssembleFormat, EveryCodeOnACacheWaypoint) {
  // Each row reads as label, edit of the waypoint, settings, format and expected text. A null edit
  // leaves the fixture's waypoint as it is. Ratings come out as twice the value less one, so
  // terrain 4.5 gives 8 for `%t` while `%T` keeps the text. The lower-case key traditional_prefix
  // still replaces the prefix T, so setting names match without regard to case.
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

// Each edit changes only the fields its code reads, so a failing row points at one rule. `%p` on
// GC12 shows two steps at work: blanking the fourth byte gives "GC1 ", and the trailing trim then
// leaves GC1.
TEST(AssembleFormat, CodesOnOtherWaypoints) {
  // The brackets in some formats prove that a code without a value inserts nothing, not even a
  // blank. The prefix setting is looked up by the first word of the cache type plus "_Prefix", so
  // a type that begins with a blank has an empty first word and reads the key "_Prefix".
  RunFormatCases({
      {"a b f unavailable without bugs",
       [](Wpt& w) {
         // `%f` follows this field as `%a` does, which is why one edit turns both of them to N.
         w.available = "False";
         // Only the first byte decides, and a lower-case t counts as yes.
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
         // A missing rating still yields the digit 0. This differs from the name codes, which
         // insert nothing when the name is missing.
         w.difficulty.reset();
         w.terrain.reset();
       },
       {},
       "%d%t",
       "00"},
      {"C without a prefix setting", [](Wpt& w) { w.cacheType = "Lab Cache"; }, {}, "[%C]", "[]"},
      {"C of a waypoint without type",
       [](Wpt& w) {
         // Both types have to go for the plain waypoint prefix W to appear. A cache type that is
         // present but has no prefix setting, as in the Lab Cache row, gives an empty value
         // instead.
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
  // Puts a CR before each LF, so the same document reaches the parser with CR LF line ends
  // throughout.
  for (char c : gpx) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Starts as unknown so that the CR LF checked below can only have come from the parse.
  NewlineKind newline = NEWLINE_UNKNOWN;
  const auto records = ParseWaypoints(crlf, &newline);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(newline, NEWLINE_CRLF);
  RewriteContext context = Context({});
  // The line end found while parsing has to be handed to the context, because `%n` takes its bytes
  // from there. Here it expands to two bytes, CR and LF, between the prefix T and the name 12345.
  context.newline = newline;
  EXPECT_EQ(Assemble(records[0], context, "%C%n%I", FormatName::kDesc), "T\r\n12345");
}

// ---- post-processing and the filter ----------------------------------------

TEST(AssembleFormat, TrimBeforeAndAfterTheFilter) {
  struct Case {
    const char* label;
    std::string urlName;  // escaped, as in the document
    // No value means the setting is left out altogether, which turns the filter off. That is not
    // the same as a list that allows few characters.
    std::optional<std::string> allowed;
    std::string expected;
  };
  // The order is leading trim, filter, trailing trim. In "#  Old-Mill!" the # shields the two
  // blanks from the leading trim, and they stay once the filter has dropped it. In "Old Mill ! "
  // the filter drops the ! and exposes a blank at the end, which the last trim removes.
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
    EXPECT_EQ(Visible(Expand(w, settings, "%N", FormatName::kDesc)), Visible(c.expected));
  }
}

TEST(AssembleFormat, FilterAppliesToTheFormatItsNameSelects) {
  Wpt w;
  w.urlName = "Old-Mill";
  // The filter's key is built from the format's name, so this setting strips the hyphen from the
  // waypoint format and leaves the description format unfiltered.
  const Settings settings = {{"Waypoint_Allowed_Chars", "!"}};
  EXPECT_EQ(Expand(w, settings, "%N", FormatName::kWaypoint), "OldMill");
  EXPECT_EQ(Expand(w, settings, "%N", FormatName::kDesc), "Old-Mill");
  // Literal text is never filtered, codes that insert literals are.
  EXPECT_EQ(Expand(w, settings, "-%%-%x-", FormatName::kWaypoint), "--x-");
}

// ---- length suffixes, unknown codes ----------------------------------------

TEST(AssembleFormat, LengthSuffixes) {
  // A suffix cuts the value after it has been trimmed, so `%N4` keeps the blank in "Old ". All
  // digits after a code belong to its suffix, even when the code has no value. To put a literal
  // digit after a code, a format writes `%1`, since `%C1` would be read as a cut to one byte.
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

// An unknown code's value is the percent and the byte after it, and that pair is trimmed and
// filtered like any other value. So "50% off" loses its blank, because "% " is trimmed to "%". No
// suffix is read, which leaves the 5 in `%x5` as text.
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

// A code is found as the expansion reads it: `%%` and `%` with a digit
// stand for themselves, and the byte after them is text.
TEST(FormatInserts, FindsACodeWhereTheExpansionReadsIt) {
  struct Row {
    std::string_view format;
    bool prefix;
  };
  // In `%%C` the second percent is used up by the first, so the C is plain text. The literal with
  // the two-byte character is split in two because a hex escape takes every hex digit that
  // follows, and the C would otherwise become part of it.
  const Row rows[] = {
      {"x%C", true},
      {"%y3 %N", true},
      {"%D3%C", true},
      {"%%C", false},
      {"%1C", false},
      {"%c", false},
      {"%\xC3\xA9"
       "C",
       false},
      {"C%", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    // The second argument is a set of code letters, and finding one of them is enough: `%y3`
    // matches without a `%C`.
    EXPECT_EQ(FormatInserts(row.format, "Cy"), row.prefix);
  }
}

// ---- maximum length and shrinking pieces ------------------------------------

TEST(AssembleFormat, MaximumLength) {
  struct Case {
    const char* label;
    std::string format;
    std::optional<std::string> max;
    std::string expected;
  };
  // The worked example expands to 15 bytes: T, 12345, a blank and Old Mill. A maximum of 10 takes
  // five bytes from the rightmost piece and leaves "Old". At 3, both pieces shrink to their first
  // byte, giving "T1 O", which is still one byte too long, so the end is cut as well.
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
  // A marker is a single byte placed before and after a piece that may shrink. Markers don't count
  // towards the limit and are gone from the result.
  const std::string M(1, AutoSizeMarker);
  struct Case {
    const char* label;
    std::string text;
    std::int32_t limit;
    std::string expected;
  };
  // With abc and def as pieces and a limit of 4, two bytes must go and both come from def, leaving
  // abcd. A limit of 2 then takes bc as well. Each piece keeps its first byte and unmarked text is
  // untouched, so the result can stay longer than the limit, as axd does for 0.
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
    // The function shortens its argument in place, so it works on a copy of the constant row.
    std::string text = c.text;
    AutoSizeString(text, c.limit);
    EXPECT_EQ(Visible(text), Visible(c.expected));
  }
}

TEST(ChangeToSingleNumber, EveryRating) {
  // The first byte must be a digit from 1 to 5, otherwise the result is 0. Exactly ".5" after it
  // adds one, so 2.5 gives 4 while 1.50 and 2.4 count as 1 and 2 and give 1 and 3. The result
  // stops at 9, even for 5.5.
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

// ---- large numbers ---------------------------------------------------------

TEST(AssembleFormat, NumbersOfTenOrMoreDigitsSaturate) {
  struct Case {
    const char* label;
    std::string format;
    std::optional<std::string> max;
    std::string expected;
  };
  // The values are chosen so that 32-bit wrapping would show: 4294967297 would become 1 and cut
  // the name to "O", and 4294967299 would become 3 and give "T1 ". The bar after the suffix shows
  // that every digit was consumed and none was left over as text.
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
