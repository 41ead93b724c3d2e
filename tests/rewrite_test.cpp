// The rewriting of a finished waypoint: cache-type words, symbols and the
// four rewritten texts.
#include "rewrite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "waypoint_fixture.hpp"

namespace trailmark {
namespace {

using namespace fixture;  // NOLINT(google-build-using-namespace)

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

}  // namespace
}  // namespace trailmark
