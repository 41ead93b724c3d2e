#include "mem_str.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace trailmark {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(MemStr, AppendStringNKeepsMissingApartFromEmpty) {
  struct Row {
    const char* label;
    std::optional<std::string> start;
    const char* src;
    std::int32_t n;
    std::optional<std::string> expected;
  };
  static const char kWithNul[] = "ab\0cd";
  const Row rows[] = {
      {"null source leaves a missing string missing", std::nullopt, nullptr, 5, std::nullopt},
      {"null source leaves a present string as it is", "xy", nullptr, 5, "xy"},
      {"zero bytes of an empty source make a missing string empty", std::nullopt, "", 0, ""},
      {"zero bytes of a longer source make a missing string empty", std::nullopt, "abc", 0, ""},
      {"at most n bytes are taken", std::nullopt, "abcdef", 3, "abc"},
      {"a short source ends at its terminator", "x", "ab", 10, "xab"},
      {"a NUL inside the count stops the copy", "x", kWithNul, 5, "xab"},
      {"an empty source leaves a present string as it is", "xy", "", 4, "xy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::optional<std::string> p = row.start;
    AppendStringN(p, row.src, row.n);
    EXPECT_EQ(p, row.expected);
  }
}

TEST(MemStr, LowercaseStringFoldsOnlyAsciiCapitals) {
  // The neighbours of `A`-`Z` (`@`, `[`) and bytes above 0x7F, such as the
  // 0xFF marker and UTF-8 capitals, stay as they are.
  std::string s = "@AZ[az`{ Waypoint_FORMAT \xC3\x84\xFF";
  LowercaseString(s);
  EXPECT_EQ(s, "@az[az`{ waypoint_format \xC3\x84\xFF");
}

// The one case folding of names and suffixes: only `A`-`Z`, so a UTF-8
// capital or the 0xFF marker never equals anything but itself.
// XML blanks are space, TAB, CR and LF; a settings line's are space and TAB
// only. Neither holds a NUL byte, a vertical tab, a form feed or a
// no-break space.
TEST(MemStr, BlanksAndTrimming) {
  struct Row {
    std::string text;
    std::string_view xmlTrimmed;
    bool xmlBlank;
    std::string_view lineTrimmedEnd;
    /// Whether IsEscapedBlankText takes it for blanks.
    bool escapedBlank;
  };
  const Row rows[] = {
      {"", "", true, "", true},
      {" \t\r\n", "", true, " \t\r\n", true},
      {"\r\n GC12 \t", "GC12", false, "\r\n GC12", false},
      {"a b", "a b", false, "a b", false},
      {"x\r\n", "x", false, "x\r\n", false},
      {"\v\f x \0"s, "\v\f x \0"sv, false, "\v\f x \0"sv, false},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", false, "\xC2\xA0x\xC2\xA0", false},
      {"&#13;\n  &#13;", "&#13;\n  &#13;", false, "&#13;\n  &#13;", true},
      {" &#13", "&#13", false, " &#13", false},
      {" &#10;", "&#10;", false, " &#10;", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(TrimmedBlanks(row.text), row.xmlTrimmed);
    EXPECT_EQ(IsXmlBlankText(row.text), row.xmlBlank);
    EXPECT_EQ(IsEscapedBlankText(row.text), row.escapedBlank);
    EXPECT_EQ(TrimLineBlanksEnd(row.text), row.lineTrimmedEnd);
  }
}

TEST(MemStr, FoldedComparisons) {
  struct Row {
    std::string_view text;
    std::string_view other;
    bool equal;
    bool starts;
    bool ends;
  };
  const Row rows[] = {
      {"Pq.GPX", "pq.gpx", true, true, true},
      {"x.Gpx", ".gpx", false, false, true},
      {"Waypoint_Parking", "WAYPOINT_", false, true, false},
      {"\xC3\x84.gpx", "\xC3\xA4.gpx", false, false, false},
      {"gpx", ".gpx", false, false, false},
      {"", "", true, true, true},
      {"[.gpx", "{.gpx", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(EqualsFolded(row.text, row.other), row.equal);
    EXPECT_EQ(StartsWithFolded(row.text, row.other), row.starts);
    EXPECT_EQ(EndsWithFolded(row.text, row.other), row.ends);
  }
  EXPECT_EQ(Folded("Waypoint_FORMAT \xC3\x84"), "waypoint_format \xC3\x84");
}

TEST(MemStr, EscapingExamples) {
  struct Row {
    std::string plain;
    std::string escaped;
    // The character data form also writes a CR as a reference.
    std::string escapedText;
  };
  const Row rows[] = {
      {R"(a<b & "c")", R"(a&lt;b &amp; &quot;c&quot;)", R"(a&lt;b &amp; &quot;c&quot;)"},
      {"&'<>\"", "&amp;&apos;&lt;&gt;&quot;", "&amp;&apos;&lt;&gt;&quot;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"", "", ""},
      {"Z\xC3\xBCrich \xFF", "Z\xC3\xBCrich \xFF", "Z\xC3\xBCrich \xFF"},
      {"a\rb\r\n\tc", "a\rb\r\n\tc", "a&#13;b&#13;\n\tc"},
      {"a long run without any special byte\r", "a long run without any special byte\r",
       "a long run without any special byte&#13;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    std::string escaped;
    AppendEscaped(escaped, row.plain);
    EXPECT_EQ(escaped, row.escaped);
    std::string text;
    AppendEscapedText(text, row.plain);
    EXPECT_EQ(text, row.escapedText);
    std::string plain;
    AppendUnescaped(plain, escaped);
    EXPECT_EQ(plain, row.plain);
  }
}

TEST(MemStr, UnescapingExamples) {
  struct Row {
    std::string escaped;
    std::string plain;
  };
  const Row rows[] = {
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&lt;b&gt; &quot;&apos;", "<b> \"'"},
      {"a&#13;b&amp;#13;", "a\rb&#13;"},
      // Incomplete, unknown and differently cased entities stay as written.
      {"&am &amp &lt &AMP; &#38; &#13 &#xD; &nbsp;", "&am &amp &lt &AMP; &#38; &#13 &#xD; &nbsp;"},
      {"&&amp;;", "&&;"},
      {"&&&lt;", "&&<"},
      {"&", "&"},
      {"x&amp", "x&amp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.escaped);
    std::string p;
    AppendUnescaped(p, row.escaped);
    EXPECT_EQ(p, row.plain);
  }
}

// ---- the one-pass escaping against the five replacements -------------------

constexpr std::array<std::string_view, 5> kCharacters = {"&", "<", ">", "\"", "'"};
constexpr std::array<std::string_view, 5> kEntities = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

// Replaces every occurrence of `find`, scanning once from the left and never
// rescanning inserted text.
std::string Replaced(const std::string& p, std::string_view find, std::string_view replacement) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t pos = p.find(find); pos != std::string::npos; pos = p.find(find, done)) {
    out.append(p, done, pos - done).append(replacement);
    done = pos + find.size();
  }
  return out.append(p, done);
}

std::string ReferenceEscape(std::string p) {
  for (std::size_t i = 0; i < kCharacters.size(); ++i)
    p = Replaced(p, kCharacters[i], kEntities[i]);
  return p;
}

std::string ReferenceUnescape(std::string p) {
  p = Replaced(p, "&#13;", "\r");
  for (std::size_t i = kEntities.size(); i-- > 0;) p = Replaced(p, kEntities[i], kCharacters[i]);
  return p;
}

// Random texts built from the special characters, the letters of the
// entities, whole entities and their fragments, so that near-misses and
// entities that touch or nest are frequent.
std::string RandomText(std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {
      "&",     ";",        "<",
      ">",     "\"",       "'",
      "a",     "m",        "p",
      "l",     "t",        "g",
      "q",     "u",        "o",
      "s",     "&amp;",    "&lt;",
      "&gt;",  "&quot;",   "&apos;",
      "&am",   "&amp",     "amp;",
      "&a",    "&l",       "&lt",
      "t;",    "&q",       "quot",
      "&apo",  "pos;",     "&&",
      " ",     "\xC3\xA9", "\xFF",
      "\r",    "\n",       "long enough to fill sixteen bytes",
      "&#13;", "&#1",      "#13;"};
  constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string text;
  const std::size_t length = rng() % 24;
  for (std::size_t i = 0; i < length; ++i) text.append(kPieces[rng() % kPieceCount]);
  return text;
}

TEST(MemStr, OnePassEscapingEqualsTheFiveReplacements) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(rng);
    SCOPED_TRACE("text: " + text);

    // Behind text already present, which must not take part.
    std::string escaped = "&lt";
    AppendEscaped(escaped, text);
    ASSERT_EQ(escaped, "&lt" + ReferenceEscape(text));
    std::string escapedText = "\r";
    AppendEscapedText(escapedText, text);
    ASSERT_EQ(escapedText, "\r" + Replaced(ReferenceEscape(text), "\r", "&#13;"));
    std::string unescaped = "&";
    AppendUnescaped(unescaped, text);
    ASSERT_EQ(unescaped, "&" + ReferenceUnescape(text));

    // Unescaping undoes escaping exactly.
    std::string back;
    AppendUnescaped(back, std::string_view(escaped).substr(3));
    ASSERT_EQ(back, text);
    back.clear();
    AppendUnescaped(back, std::string_view(escapedText).substr(1));
    ASSERT_EQ(back, text);
  }
}

}  // namespace
}  // namespace trailmark
