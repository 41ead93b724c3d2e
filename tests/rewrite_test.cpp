// The rewriting of a finished waypoint: cache-type words, symbols and the
// four rewritten texts.
#include "rewrite.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "waypoint_fixture.hpp"

namespace trailmark {
namespace {

using namespace fixture;  // NOLINT(google-build-using-namespace)

// A context's settings are fixed when it is made: nothing can write a
// setting behind the views its resolved settings hold, and it cannot be
// moved away from them.
static_assert(!std::is_move_constructible_v<RewriteContext>);
static_assert(!std::is_move_assignable_v<RewriteContext>);
// A member-wise copy would carry views that still point into the strings of the object it was
// copied from.
static_assert(!std::is_copy_constructible_v<RewriteContext>);
// decltype of an unparenthesized member gives its declared type, so this holds only while the
// member itself is declared const.
static_assert(std::is_const_v<decltype(RewriteContext::settings)>);
static_assert(std::is_const_v<decltype(RewriteContext::resolved)>);

// ---- the cache-type word and symbols -----------------------------------------

TEST(GetFormattedCacheType, Words) {
  // An empty optional stands for a value the waypoint does not have, which is a different input
  // from an empty string.
  struct Case {
    std::optional<std::string> cacheType;
    std::optional<std::string> type;
    std::string expected;
  };
  // The word normally ends at the first blank or hyphen, so `Multi-cache` gives `Multi` and a
  // leading blank gives an empty word rather than `No_Type`. Pipes before the cut turn into
  // underscores: `a|b|c d|e` gives `a_b_c`. An empty cache type falls back to the type. The longer
  // results for `Letterbox`, `Project` and `Cache In Trash Out Event` are special cases; the last
  // depends on case, as its lower-case row gives plain `cache`. Entities are not decoded.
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
    // The old content has to be replaced, not appended to. It matters most in the rows that expect
    // an empty word, where returning early would leave this text behind.
    std::string word = "left over";
    GetFormattedCacheType(Parse(w), word);
    EXPECT_EQ(word, c.expected);
  }
}

TEST(BuildSymTag, KeysTriedInOrder) {
  // `change` is a plain function pointer, so the lambdas below cannot capture; null keeps the
  // fixture's waypoint as it is. `keys` lists the lookups from most to least specific, and
  // `notTried` is a similar key that must have no effect.
  struct Case {
    const char* label;
    void (*change)(Wpt&);
    std::vector<std::string> keys;
    std::string notTried;
  };
  // A key is built from word, container and found state, joined by underscores: `Traditional`,
  // `Micro` and `Not_Found` first, then without the container, then the state alone. A symbol that
  // is neither `Geocache` nor `Geocache Found` has an empty state, so its keys end in an
  // underscore, as in `Virtual_Virtual_`.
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
         // The container part is empty here, which leaves two underscores in a row:
         // `Waypoint_Final`, nothing, `Not_Found`. The parking case above has neither container
         // nor state and is looked up by its bare word instead.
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
      // The decrement sits in the condition so that the unsigned index can reach 0 without an
      // endless loop. Keys go in from last to first: with three keys and i = 1 the list is sym2,
      // sym1, and sym1 must win. A lookup that simply took the first matching entry of the list
      // would return sym2.
      for (std::size_t k = c.keys.size(); k-- > i;)
        settings.emplace_back(c.keys[k], "sym" + std::to_string(k));
      settings.emplace_back(c.notTried, "wrong");
      EXPECT_EQ(BuildSymTag(record, Context(settings)), "sym" + std::to_string(i));
    }
    // Alone in the settings, the untried key must yield nothing, which also rules it out as a last
    // fallback behind the listed keys.
    EXPECT_EQ(BuildSymTag(record, Context({{c.notTried, "wrong"}})), std::nullopt);
  }
}

TEST(BuildSymTag, NoSymbolNoLookup) {
  Wpt w;
  // The first two are the keys that an empty found state would form. A missing or empty symbol
  // must therefore end the lookup before any key is built, or it would be treated like some
  // unknown symbol and get `x`.
  const Settings all = {{"Traditional_Micro_", "x"}, {"Traditional_", "x"}, {"Not_Found", "x"}};
  w.sym.reset();
  EXPECT_EQ(BuildSymTag(Parse(w), Context(all)), std::nullopt);
  w.sym = "";
  EXPECT_EQ(BuildSymTag(Parse(w), Context(all)), std::nullopt);
}

TEST(WriteFormattedTags, SymbolsByTypeAndFoundState) {
  // The specific key maps the symbol to itself, which shields traditional caches from the general
  // `Found` entry. The multi-cache has no key of its own and falls through to `Flag, Blue`.
  const Settings settings = {{"Traditional_Found", "Geocache Found"}, {"Found", "Flag, Blue"}};
  Wpt traditional;
  traditional.sym = "Geocache Found";
  Wpt multi = traditional;
  multi.cacheType = "Multi-cache";
  EXPECT_NE(Rewritten(traditional, settings).find("<sym>Geocache Found</sym>"), std::string::npos);
  EXPECT_NE(Rewritten(multi, settings).find("<sym>Flag, Blue</sym>"), std::string::npos);
  // The symbol `Pin` has no found state, so neither setting matches and the element keeps its
  // text.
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
  // With no format set, the name is left byte for byte as it was, including `&apos;` and `&quot;`,
  // which decoding and escaping again might not restore. The description takes the cache name, and
  // becomes empty when there is none.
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
    // An assertion that ends the test is needed here, because the next lines index the first
    // record.
    ASSERT_EQ(records.size(), 1u);
    WriteFormattedTags(records[0], Context({}));
    EXPECT_EQ(records[0].rawText, "<wpt lat=\"1\">" + c.expected + "</wpt>");
  }
}

TEST(WriteFormattedTags, FormatsAreEscapedAndSpliced) {
  // `%N` is `Old Mill` and `%P` is `Anna & Ben`, so one ampersand comes from the format and one
  // from the data. Both must come out escaped exactly once, as must the literal angle brackets.
  const Settings settings = {{"Waypoint_Format", "%C%I"}, {"Desc_Format", "%I: %N & %P <%S>"}};
  Wpt w;
  const std::string out = Rewritten(w, settings);
  // The description is expanded after the name was replaced and sees it.
  const std::string desc = "T12345: Old Mill &amp; Anna &amp; Ben &lt;Micro&gt;";
  EXPECT_NE(out.find("<name>T12345</name>"), std::string::npos) << out;
  EXPECT_NE(out.find("<desc>" + desc + "</desc>"), std::string::npos) << out;
  // The expanded description goes into two elements, `desc` and the cache name.
  EXPECT_NE(out.find("<groundspeak:name>" + desc + "</groundspeak:name>"), std::string::npos)
      << out;
  // Spans behind the edits moved with them.
  EXPECT_NE(out.find("<groundspeak:container>Micro</groundspeak:container>"), std::string::npos);
  // The searches above look at single elements; this catches damage that a misplaced edit would do
  // anywhere else in the text.
  EXPECT_TRUE(IsWellFormed(out)) << out;
}

TEST(WriteFormattedTags, NoNameElementNothingInserted) {
  auto records = ParseWaypoints("<gpx><wpt lat=\"1\"><sym>Geocache</sym></wpt></gpx>");
  ASSERT_EQ(records.size(), 1u);
  // Both formats are set, yet the rewriting replaces the text of elements that exist and does not
  // create any.
  WriteFormattedTags(records[0], Context({{"Waypoint_Format", "%C%I"}, {"Desc_Format", "x"}}));
  EXPECT_EQ(records[0].rawText, "<wpt lat=\"1\"><sym>Geocache</sym></wpt>");
}

TEST(WriteFormattedTags, SymbolFromTheSettingsIsEscaped) {
  // Settings hold plain text, so markup characters are escaped on the way into the document, while
  // a comma passes unchanged.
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

// ---- waypoints without cache data --------------------------------------------

// The text of the first `<tag>` element of `raw`.
std::string ElementText(const std::string& raw, const std::string& tag) {
  // The tag is matched literally, so an element with attributes is not found. The text comes back
  // still escaped.
  const std::size_t start = raw.find("<" + tag + ">");
  // This marker keeps a missing element apart from an empty one, which returns an empty string.
  if (start == std::string::npos) return "(none)";
  // The 2 counts the angle brackets: for `name` the text starts 6 characters after the tag does.
  const std::size_t from = start + tag.size() + 2;
  // Without a closing tag the count becomes very large, and substr then stops at the end of the
  // string.
  return raw.substr(from, raw.find("</" + tag + ">", from) - from);
}

// The hyphen in the name and the ampersand in the title are there for the allowed-character rows
// below, whose expected texts depend on them.
Wpt Parking() {
  Wpt w;
  w.hasCache = false;
  w.name = "PK1-2B";
  w.desc = "x";
  w.urlName = "Car &amp; bikes";
  w.type = "Waypoint|Parking Area";
  w.sym = "Parking Area";
  return w;
}

// A waypoint without cache data reads each of the six format settings with
// `Additional_` first and the key itself without one; a cache never reads
// them.
TEST(WriteFormattedTags, AdditionalKeysForWaypointsWithoutCacheData) {
  // The settings of a row are added to a common base, and the two strings are what the parking
  // waypoint must show afterwards.
  struct Row {
    const char* label;
    Settings settings;
    std::string name;  // escaped, as written
    std::string desc;
  };
  // In the base, `%C` gives nothing for parking and `%i` drops the first two characters, so
  // `PK1-2B` becomes `1-2B` and, without the hyphen, `12B`; `%I` keeps the `PK`. The double blank
  // in `Car  bikes` is where the ampersand was removed. The maximum of 2 gives `12`, not `1`, so
  // disallowed characters go before the cut. The lower-case key shows that case does not matter
  // for these settings either.
  const Row rows[] = {
      {"no Additional_ key: the keys of the caches", {}, "12B", " / Car  bikes"},
      {"Additional_Waypoint_Format",
       {{"Additional_Waypoint_Format", "%I"}},
       "PK12B",
       " / Car  bikes"},
      {"Additional_Waypoint_Max_Length",
       {{"Additional_Waypoint_Max_Length", "2"}},
       "12",
       " / Car  bikes"},
      {"Additional_Waypoint_Allowed_Chars",
       {{"Additional_Waypoint_Allowed_Chars", "-"}},
       "1-2B",
       " / Car  bikes"},
      {"Additional_Desc_Format", {{"Additional_Desc_Format", "%N0"}}, "12B", "Car  bikes"},
      {"Additional_Desc_Max_Length", {{"additional_desc_max_length", "5"}}, "12B", " / Ca"},
      {"Additional_Desc_Allowed_Chars",
       {{"Additional_Desc_Allowed_Chars", "&"}},
       "12B",
       " / Car &amp; bikes"},
  };
  // This cache is the control: it is rewritten with each row's settings and must give the same
  // name and description throughout.
  Wpt cache;
  cache.name = "GC1A2B";
  cache.terrain = "2";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // `Desc_Max_Length` is missing from the base, so descriptions are uncut until a row sets the
    // additional one.
    Settings settings = {{"Waypoint_Format", "%C%i"},
                         {"Waypoint_Max_Length", "6"},
                         {"Waypoint_Allowed_Chars", "_"},
                         {"Desc_Format", "%C%s %D/%T %N0"},
                         {"Desc_Allowed_Chars", "_"}};
    // The added keys all differ from those of the base, so the outcome does not depend on which of
    // two equal keys wins.
    settings.insert(settings.end(), row.settings.begin(), row.settings.end());
    const std::string parking = Rewritten(Parking(), settings);
    EXPECT_EQ(ElementText(parking, "name"), row.name);
    EXPECT_EQ(ElementText(parking, "desc"), row.desc);
    const std::string rewritten = Rewritten(cache, settings);
    EXPECT_EQ(ElementText(rewritten, "name"), "T1A2B");
    EXPECT_EQ(ElementText(rewritten, "desc"), "TM 1.5/2 Old Mill");
  }
}

TEST(WriteFormattedTags, UniqueNamesUseEachWaypointsMaximumLength) {
  // One context serves all four waypoints because it remembers the names already given; a new one
  // per waypoint would never see a repeat. The type cannot be moved, so this line relies on the
  // result being constructed in place.
  RewriteContext context = Context({{"Waypoint_Format", "%C%I"},
                                    {"Waypoint_Max_Length", "3"},
                                    {"Additional_Waypoint_Format", "%I"},
                                    {"Additional_Waypoint_Max_Length", "6"},
                                    {"Waypoint_Unique", "Yes"}});
  // Two caches and two parking spots whose names are cut to the same name;
  // the same waypoint again would keep its name instead.
  Wpt cache;
  cache.name = "GC1A2B";
  Wpt otherCache = cache;
  otherCache.name = "GC1A2C";
  Wpt parking = Parking();
  parking.name = "PK1A2B";
  Wpt otherParking = Parking();
  otherParking.name = "PK1A2BX";
  std::vector<std::string> names;
  for (const Wpt* w : {&cache, &otherCache, &parking, &otherParking}) {
    WaypointRecord record = Parse(*w);
    trailmark::WriteFormattedTags(record, context);
    names.push_back(ElementText(record.rawText, "name"));
  }
  // `T1A2B` and `T1A2C` are both cut to `T1A`; the second gives up one more character for its
  // counter and becomes `T12`. The parking names are cut at 6 to `PK1A2B`, and the second becomes
  // `PK1A22`.
  EXPECT_EQ(names, (std::vector<std::string>{"T1A", "T12", "PK1A2B", "PK1A22"}));
}

// ---- unique names ----------------------------------------------------------

TEST(MakeNameUnique, Counters) {
  struct Case {
    const char* label;
    // The limit counts bytes, and 0 means no limit. `Züric` has 5 characters but 6 bytes, so at 6
    // the counter pushes out the `c`. The second Japanese name loses a whole three-byte character,
    // leaving 4 bytes with its counter.
    std::int32_t maxLength;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  // `A` 1000 times at a maximum of 3: every counter of one, two and three
  // digits, the stem cut away once name and counter no longer fit.
  std::vector<std::string> thousand(1000, "A");
  // The expected list has 1 + 98 + 901 = 1000 entries. From 100 on the counter fills the maximum
  // and no stem is left; the last one, 1000, is longer than the maximum and stays whole.
  std::vector<std::string> counted = {"A"};
  for (int k = 2; k <= 99; ++k) counted.push_back("A" + std::to_string(k));
  for (int k = 100; k <= 1000; ++k) counted.push_back(std::to_string(k));
  // A numbered result is itself taken: after `X` and `x2`, the name `X2` is a repeat and becomes
  // `X22`. Likewise, with `AB1` and `AB2` given out at a maximum of 3, a real `AB2` has to move on
  // to `AB3`. Case and line-end style are ignored when comparing, but the name written keeps its
  // own spelling.
  const Case cases[] = {
      {"repeats cut before the counter",
       6,
       {"T12345", "T12345", "T12345"},
       {"T12345", "T12342", "T12343"}},
      {"case folded, counters taken like any name", 0, {"X", "x", "X2"}, {"X", "x2", "X22"}},
      {"a numbered name is taken", 0, {"A", "A2", "A", "A"}, {"A", "A2", "A3", "A4"}},
      {"different names with one stem share its counters",
       3,
       {"AB1", "AB1", "AB2", "AB2"},
       {"AB1", "AB2", "AB3", "AB4"}},
      {"cut by whole characters",
       6,
       {"Z\xC3\xBCric", "Z\xC3\xBCric", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
       {"Z\xC3\xBCric", "Z\xC3\xBCri2", "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xE6\x97\xA5"
        "2"}},
      {"no cut while name and counter fit", 6, {"ABC", "ABC"}, {"ABC", "ABC2"}},
      {"a counter longer than the maximum stays whole",
       1,
       {"A", "A", "A", "A", "A", "A", "A", "A", "A", "A"},
       {"A", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"every counter range at a tiny maximum", 3, thousand, counted},
      {"empty names", 0, {"", "", ""}, {"", "2", "3"}},
      {"line ends compared as a reader sees them",
       0,
       {"a\r\nb", "A\nB", "a\rb"},
       {"a\r\nb", "A\nB2", "a\rb3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a new store, or names from earlier rows would count as taken.
    UniqueNames names;
    std::vector<std::string> given;
    for (std::string name : c.names) {
      const std::string before = name;
      const bool changed = MakeNameUnique(names, name, c.maxLength);
      // The return value must agree with whether the string, which is edited in place, really
      // differs.
      EXPECT_EQ(changed, name != before);
      given.push_back(name);
    }
    EXPECT_EQ(given, c.expected);
  }
}

// Names are found by a 32-bit hash; among this many, some pairs share one
// (with the standard library's hash of today, twelve pairs of the names and
// seven of the waypoints), and the stored names tell them apart.
TEST(MakeNameUnique, NamesThatShareAHashStayApart) {
  // By the birthday estimate, 300000 names form about 45 billion pairs; over 2^32 hash values that
  // makes roughly ten shared hashes. A much smaller count could pass without a single one.
  constexpr int kCount = 300000;
  UniqueNames names;
  for (int i = 0; i < kCount; ++i) {
    std::string name = "n" + std::to_string(i);
    const std::string before = name;
    // The names are all different, so any change would mean that an equal hash was taken for an
    // equal name.
    ASSERT_FALSE(MakeNameUnique(names, name, 0)) << before << " became " << name;
  }
  // Waypoints of different original names that get one new name: each gets
  // the next counter, none the name of another.
  UniqueNames same;
  for (int i = 1; i <= kCount; ++i) {
    std::string name = "x";
    // The last argument identifies the waypoint by its original name. These differ in each round,
    // so none may be recognized as a waypoint seen before and handed its earlier name.
    MakeNameUnique(same, name, 0, "GC" + std::to_string(i));
    ASSERT_EQ(name, i == 1 ? "x" : "x" + std::to_string(i)) << "GC" << i;
  }
}

TEST(ReadRewriteSettings, UniqueNamesOnlyWithYes) {
  // The whole value is compared without regard to case, so `Yes please` does not count, nor do
  // other usual words for true.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"Yes", true}, {"yes", true}, {"YES", true},         {"true", false},
      {"1", false},  {"On", false}, {"Yes please", false}, {std::nullopt, false},
  };
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value.value_or("(no key)"));
    Settings settings;
    if (value) settings.emplace_back("waypoint_UNIQUE", *value);
    // The temporary context lives until the end of this full expression, so the flag is read while
    // any views into its settings are still valid.
    EXPECT_EQ(ReadRewriteSettings(Context(settings).settings).uniqueNames, on);
  }
}

TEST(WriteFormattedTags, UniqueNamesBeforeTheDescription) {
  struct Case {
    const char* label;
    Settings settings;
    std::vector<std::string> names;  // escaped, as in the document
    std::vector<std::string> expected;
  };
  // In the first case `W123456` and `W123457` are both cut to `W12345`, so the second becomes
  // `W12342`, and its description already shows that name. In the second case a repeated
  // `GC123456` gets `W12345` back, while `GC12345` is another waypoint and takes the next free
  // counter, 3. Two empty names are not treated as the same waypoint: the second becomes `W2`.
  const Case cases[] = {
      {"formatted and cut names (no type: prefix W)",
       {{"Waypoint_Format", "%C%I"}, {"Waypoint_Max_Length", "6"}, {"Desc_Format", "%I %N"}},
       {"GC123456", "GC123457", "GC123458"},
       {"<name>W12345</name><desc>W12345 Mill</desc>",
        "<name>W12342</name><desc>W12342 Mill</desc>",
        "<name>W12343</name><desc>W12343 Mill</desc>"}},
      {"the same waypoint again keeps its name; another one with its name is numbered",
       {{"Waypoint_Format", "%C%I"}, {"Waypoint_Max_Length", "6"}},
       {"GC123456", "GC123457", "GC123456", "GC12345", "", "", "GC123457"},
       {"<name>W12345</name><desc></desc>", "<name>W12342</name><desc></desc>",
        "<name>W12345</name><desc></desc>", "<name>W12343</name><desc></desc>",
        "<name>W</name><desc></desc>", "<name>W2</name><desc></desc>",
        "<name>W12342</name><desc></desc>"}},
      {"names without a format take part, escaped",
       {{"Desc_Format", "%I %N"}},
       {"A&amp;B", "a&amp;b", "x"},
       {"<name>A&amp;B</name><desc>A&amp;B Mill</desc>",
        "<name>a&amp;b2</name><desc>a&amp;b2 Mill</desc>", "<name>x</name><desc>x Mill</desc>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = c.settings;
    settings.emplace_back("Waypoint_Unique", "Yes");
    std::string gpx = "<gpx>";
    for (const std::string& name : c.names) {
      gpx += "<wpt><name>" + name + "</name><desc></desc><urlname>Mill</urlname></wpt>";
    }
    // The extra waypoint at the end has no name element and is checked after the loop, hence the
    // count of one more than the names.
    auto records = ParseWaypoints(gpx + "<wpt><desc></desc></wpt></gpx>");
    ASSERT_EQ(records.size(), c.names.size() + 1);
    RewriteContext context = Context(settings);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      WriteFormattedTags(records[i], context);
      // Comparing the full text also shows that the element behind the two edits is still intact.
      EXPECT_EQ(records[i].rawText, "<wpt>" + c.expected[i] + "<urlname>Mill</urlname></wpt>");
    }
    // A waypoint without a name element gets none.
    WriteFormattedTags(records.back(), context);
    EXPECT_EQ(records.back().rawText.find("<name>"), std::string::npos);
  }
}

}  // namespace
}  // namespace trailmark
