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

TEST(MemStr, AppendStringOfNullChangesNothingAndOfEmptyMakesPresent) {
  std::optional<std::string> p;
  AppendString(p, nullptr);
  EXPECT_EQ(p, std::nullopt);
  AppendString(p, "");
  EXPECT_EQ(p, "");
  AppendString(p, "GC1A2B");
  AppendString(p, nullptr);
  EXPECT_EQ(p, "GC1A2B");
}

TEST(MemStr, LowercaseStringFoldsOnlyAsciiCapitals) {
  // The neighbours of `A`-`Z` (`@`, `[`) and bytes above 0x7F, such as the
  // 0xFF marker and UTF-8 capitals, stay as they are.
  std::string s = "@AZ[az`{ Waypoint_FORMAT \xC3\x84\xFF";
  LowercaseString(s);
  EXPECT_EQ(s, "@az[az`{ waypoint_format \xC3\x84\xFF");
}

TEST(MemStr, StringReplaceScansOnceFromTheLeft) {
  struct Row {
    const char* label;
    std::string text;
    std::string find;
    std::string replacement;
    std::string expected;
    std::int32_t count;
  };
  const Row rows[] = {
      {"matches never overlap", "aaa", "aa", "b", "ba", 1},
      {"every occurrence is replaced", "a-b-c", "-", "--", "a--b--c", 2},
      {"inserted text is not scanned again", "aaa", "a", "aa", "aaaaaa", 3},
      {"replacement may be empty", "x&amp;y&amp;", "&amp;", "", "xy", 2},
      {"matches at both ends", "abXab", "ab", "Z", "ZXZ", 2},
      {"no match leaves the text", "abc", "abd", "Q", "abc", 0},
      {"an empty find never matches", "abc", "", "Q", "abc", 0},
      {"a find longer than the text", "ab", "abc", "Q", "ab", 0},
      {"an empty text", "", "a", "b", "", 0},
      {"a partial match at the end", "aab", "abc", "Q", "aab", 0},
      {"bytes are compared as bytes", "\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9", "e",
       "e\xFF"
       "e",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string p = row.text;
    EXPECT_EQ(StringReplace(p, row.find, row.replacement), row.count);
    EXPECT_EQ(p, row.expected);
  }
}

TEST(MemStr, EscapingExamples) {
  struct Row {
    std::string plain;
    std::string escaped;
  };
  const Row rows[] = {
      {R"(a<b & "c")", R"(a&lt;b &amp; &quot;c&quot;)"},
      {"&'<>\"", "&amp;&apos;&lt;&gt;&quot;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"Z\xC3\xBCrich \xFF", "Z\xC3\xBCrich \xFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    std::string p = row.plain;
    HTMLEscapeString(p);
    EXPECT_EQ(p, row.escaped);
    HTMLUnescapeString(p);
    EXPECT_EQ(p, row.plain);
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
      // Incomplete, unknown and differently cased entities stay as written.
      {"&am &amp &lt &AMP; &#38; &nbsp;", "&am &amp &lt &AMP; &#38; &nbsp;"},
      {"&&amp;;", "&&;"},
      {"&&&lt;", "&&<"},
      {"&", "&"},
      {"x&amp", "x&amp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.escaped);
    std::string p = row.escaped;
    HTMLUnescapeString(p);
    EXPECT_EQ(p, row.plain);
  }
}

TEST(MemStr, EscapingAMissingStringLeavesItMissing) {
  std::optional<std::string> p;
  HTMLEscapeString(p);
  EXPECT_EQ(p, std::nullopt);
  HTMLUnescapeString(p);
  EXPECT_EQ(p, std::nullopt);
  p = "";
  HTMLEscapeString(p);
  EXPECT_EQ(p, "");
  p = "<";
  HTMLEscapeString(p);
  EXPECT_EQ(p, "&lt;");
  HTMLUnescapeString(p);
  EXPECT_EQ(p, "<");
}

// ---- the one-pass escaping against the five replacements -------------------

constexpr std::array<std::string_view, 5> kCharacters = {"&", "<", ">", "\"", "'"};
constexpr std::array<std::string_view, 5> kEntities = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

std::string ReferenceEscape(std::string p) {
  for (std::size_t i = 0; i < kCharacters.size(); ++i)
    StringReplace(p, kCharacters[i], kEntities[i]);
  return p;
}

std::string ReferenceUnescape(std::string p) {
  for (std::size_t i = kEntities.size(); i-- > 0;) StringReplace(p, kEntities[i], kCharacters[i]);
  return p;
}

// Random texts built from the special characters, the letters of the
// entities, whole entities and their fragments, so that near-misses and
// entities that touch or nest are frequent.
std::string RandomText(std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {
      "&",    ";",      "<",      ">",    "\"",   "'",    "a",  "m",        "p",
      "l",    "t",      "g",      "q",    "u",    "o",    "s",  "&amp;",    "&lt;",
      "&gt;", "&quot;", "&apos;", "&am",  "&amp", "amp;", "&a", "&l",       "&lt",
      "t;",   "&q",     "quot",   "&apo", "pos;", "&&",   " ",  "\xC3\xA9", "\xFF"};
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

    std::string escaped = text;
    HTMLEscapeString(escaped);
    ASSERT_EQ(escaped, ReferenceEscape(text));
    std::string unescaped = text;
    HTMLUnescapeString(unescaped);
    ASSERT_EQ(unescaped, ReferenceUnescape(text));

    // The appending forms behave the same behind text already present.
    std::string appended = "&lt";
    AppendEscaped(appended, text);
    ASSERT_EQ(appended, "&lt" + ReferenceEscape(text));
    appended = "&";
    AppendUnescaped(appended, text);
    ASSERT_EQ(appended, "&" + ReferenceUnescape(text));

    // Unescaping undoes escaping exactly.
    HTMLUnescapeString(escaped);
    ASSERT_EQ(escaped, text);
  }
}

}  // namespace
}  // namespace trailmark
