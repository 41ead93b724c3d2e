// The whole-character rules, as the format language applies them.
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "waypoint_fixture.hpp"

namespace trailmark {
namespace {

using namespace fixture;  // NOLINT(google-build-using-namespace)

// ---- UTF-8 -----------------------------------------------------------------

// `ä`, `ö`, `é` take two bytes, `€` three and the emoji four.
const std::string kUtf8Name = "M\xC3\xBChle \xE2\x82\xAC\xF0\x9F\x98\x80 Caf\xC3\xA9";

// The longest prefix of `s` of at most `n` bytes that ends between characters.
std::string WholePrefix(const std::string& s, std::size_t n) {
  // A length past the end is clamped, so the whole text comes back. Bytes of the form 10xxxxxx
  // continue a character, and a cut landing on one steps back to the lead byte: for kUtf8Name and
  // n = 2 the cut falls inside the ü, so the prefix is M alone.
  std::size_t end = std::min(n, s.size());
  while (end > 0 && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

TEST(Utf8, CutsAtEveryBytePositionEndBetweenCharacters) {
  Wpt w;
  w.urlName = kUtf8Name;
  const WaypointRecord record = Parse(w);
  // kUtf8Name has 20 bytes, so the last round, 21, has nothing to cut. The count starts at 1
  // because %N0 is the shrinking form, tried on its own further down.
  for (std::size_t n = 1; n <= kUtf8Name.size() + 1; ++n) {
    SCOPED_TRACE(n);
    const std::string count = std::to_string(n);
    // The length suffix.
    const std::string suffixCut = Assemble(record, Context({}), "%N" + count, FormatName::kDesc);
    EXPECT_TRUE(IsValidUtf8(suffixCut));
    EXPECT_EQ(suffixCut, WholePrefix(kUtf8Name, n));
    // The final cut to the maximum length.
    RewriteContext limited = Context({{"Desc_Max_Length", count}});
    const std::string maxCut = Assemble(record, limited, "%N", FormatName::kDesc);
    EXPECT_TRUE(IsValidUtf8(maxCut));
    EXPECT_EQ(maxCut, WholePrefix(kUtf8Name, n));
    // The shrinking walk, then the final cut.
    const std::string shrunk = Assemble(record, limited, "%N0", FormatName::kDesc);
    EXPECT_TRUE(IsValidUtf8(shrunk));
    EXPECT_LE(shrunk.size(), n);
    EXPECT_EQ(shrunk, WholePrefix(kUtf8Name, n));
    // How two shrinking pieces share the limit is left open here; the result only has to be valid
    // UTF-8 and fit in n bytes.
    const std::string twoPieces = Assemble(record, limited, "%N0/%N0", FormatName::kDesc);
    EXPECT_TRUE(IsValidUtf8(twoPieces)) << Visible(twoPieces);
    EXPECT_LE(twoPieces.size(), n);
    // The whole waypoint stays a well-formed document.
    WaypointRecord rewritten = record;
    WriteFormattedTags(rewritten, Context({{"Waypoint_Format", "%N" + count},
                                           {"Desc_Format", "%N0 %N0"},
                                           {"Desc_Max_Length", count}}));
    // expat refuses a document with a split character, so this also catches a bad cut in the tags
    // whose text is not compared here.
    EXPECT_TRUE(IsWellFormed(rewritten.rawText)) << rewritten.rawText;
  }
}

// The limit counts bytes, but whole characters are removed. T and its blank take 2 bytes and the
// name 9. A limit of 7 leaves 5 for the name, where the ü would end at byte 6, so it goes entirely
// and the result has 6 bytes.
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
  // ASCII letters pass without being in the set, other characters have to be listed. é and ä share
  // the lead byte C3, so a filter working by bytes would keep half of the é.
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
    // Without a set nothing is written over the defaults, which let every character through.
    if (c.allowed) settings.emplace_back("Desc_Allowed_Chars", *c.allowed);
    const std::string out = Expand(w, settings, "%N", FormatName::kDesc);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(Utf8, CodesTakeAndBlankWholeCharacters) {
  // Literals are split after a hex escape because a following digit or letter from A to F would be
  // read as part of it. The p rows write one blank per byte, not per character: é gives two, so
  // the text keeps its 6 bytes. A null change leaves the default waypoint.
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
  // Initials are one byte per log type, so the É would leave a lone lead byte; it is dropped, and
  // the second log still gives its F.
  const std::string out = Expand(w, {}, "%L");
  EXPECT_TRUE(IsValidUtf8(out)) << Visible(out);
  EXPECT_EQ(out, "F");
}

}  // namespace
}  // namespace trailmark
