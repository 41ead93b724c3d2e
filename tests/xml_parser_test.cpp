// The parser as the program makes it: what it may hold, counted for each
// parser apart, and its refusal of an internal DTD subset.
#include "xml_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_util.hpp"

namespace trailmark {
namespace {

constexpr std::size_t kLimit = std::size_t{1} << 20;

// Hands `bytes` to `parser` in chunks of 64 KiB, the last one final when
// `final` is; returns whether the parser took them all.
bool Feed(XmlParser& parser, std::string_view bytes, bool final = true) {
  constexpr std::size_t kChunk = 65536;
  do {
    const std::size_t size = bytes.size() < kChunk ? bytes.size() : kChunk;
    void* buffer = parser.GetBuffer(static_cast<int>(size));
    if (buffer == nullptr) return false;
    bytes.copy(static_cast<char*>(buffer), size);
    bytes.remove_prefix(size);
    if (parser.ParseBuffer(static_cast<int>(size), final && bytes.empty()) == XML_STATUS_ERROR) {
      return false;
    }
  } while (!bytes.empty());
  return true;
}

// A document whose one attribute value of `size` bytes the parser holds
// whole, about four times over at its peak.
std::string LongAttribute(std::size_t size) {
  return "<gpx a=\"" + std::string(size, 'x') + "\"></gpx>";
}

ParserLimits Within(std::size_t memory) {
  ParserLimits limits;
  limits.memory = memory;
  return limits;
}

// Each parser counts what it holds against its own limit, whichever other
// parsers exist at the time of its calls.
TEST(XmlParser, EachCountsAgainstItsOwnLimit) {
  const std::string element = "<a b=\"" + std::string(kLimit, 'x') + "\"/>";
  XmlParser small(Within(kLimit));
  ASSERT_NE(small.get(), nullptr);
  ASSERT_TRUE(Feed(small, "<gpx>", false));
  {
    XmlParser large(Within(8 * kLimit));
    ASSERT_TRUE(Feed(large, "<gpx>", false));
    EXPECT_FALSE(Feed(small, element, false));
    EXPECT_TRUE(small.MemoryRefused());
    EXPECT_EQ(XML_GetErrorCode(small.get()), XML_ERROR_NO_MEMORY);
    EXPECT_TRUE(Feed(large, element + "</gpx>"));
    EXPECT_FALSE(large.MemoryRefused());
  }
  // The blocks the small one holds still count against it when it ends.
}

// A parser read from a handler of another: the other's allocations after
// it count against the other again.
TEST(XmlParser, AParserReadInAHandlerOfAnother) {
  struct Inner {
    bool read = false;
    bool refused = true;
  } inner;
  XmlParser outer(Within(8 * kLimit));
  XML_SetUserData(outer.get(), &inner);
  XML_SetStartElementHandler(outer.get(), [](void* data, const XML_Char*, const XML_Char**) {
    auto& seen = *static_cast<Inner*>(data);
    if (seen.read) return;
    seen.read = true;
    XmlParser parser(Within(kLimit / 4));
    seen.refused = !Feed(parser, LongAttribute(kLimit)) && parser.MemoryRefused();
  });
  EXPECT_TRUE(Feed(outer, "<gpx><a/>" + LongAttribute(kLimit) + "</gpx>"));
  EXPECT_TRUE(inner.read);
  EXPECT_TRUE(inner.refused);
  EXPECT_FALSE(outer.MemoryRefused());
}

TEST(XmlParser, ParseErrorText) {
  struct Row {
    const char* label;
    std::string_view document;
    bool refuseInternalSubset;
    std::string text;
  };
  const std::string_view subset = "<?xml version=\"1.0\"?>\n\n<!DOCTYPE d [<!ENTITY e \"x\">]><d/>";
  const Row rows[] = {
      {"a mismatched tag", "<a>\n<b></a>", false, "Parse error at line 2:\nmismatched tag\n"},
      {"an internal subset refused", subset, true, test::InternalSubsetRefusal(3)},
      {"refused before an error of the document after it",
       "<!DOCTYPE d [<!ENTITY e \"x\">]>\n<d>&f;</d>", true, test::InternalSubsetRefusal(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const auto separator : {std::optional<XML_Char>(), std::optional<XML_Char>('\n')}) {
      SCOPED_TRACE(separator ? "namespaces" : "no namespaces");
      ParserLimits limits;
      limits.refuseInternalSubset = row.refuseInternalSubset;
      XmlParser parser(limits, separator);
      EXPECT_FALSE(Feed(parser, row.document));
      EXPECT_EQ(parser.ParseErrorText(), row.text);
      EXPECT_FALSE(parser.MemoryRefused());
    }
  }
  // Read where internal subsets are not refused.
  ParserLimits reading;
  reading.refuseInternalSubset = false;
  XmlParser parser(reading, '\n');
  EXPECT_TRUE(Feed(parser, subset));
}

TEST(XmlParser, NoParserWithinTooSmallALimit) {
  const XmlParser parser(Within(0));
  EXPECT_EQ(parser.get(), nullptr);
  EXPECT_TRUE(parser.MemoryRefused());
}

}  // namespace
}  // namespace trailmark
