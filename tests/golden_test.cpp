// The program run whole: the golden cases in tests/golden and the Garmin
// example settings over the public pocket queries.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace trailmark::test {
namespace {

namespace fs = std::filesystem;

// Runs the program through test::Run and judges it by exit status, standard error and output, with
// an expat parse as a check apart from the byte comparison. Golden cases are found on disk:
// GoldenCases lists the folders, each name becomes a test parameter, and the test body builds its
// paths from that name, so a new folder needs no code here. The end-to-end tests use inline input
// or the Garmin settings, and the corpus test skips itself when there is no corpus. Golden and
// example paths start at TRAILMARK_SOURCE_DIR, so they don't depend on how the working directory
// is set.
const fs::path kSourceDir = TRAILMARK_SOURCE_DIR;

// Whether expat accepts `xml` as a whole document; the reason when not.
testing::AssertionResult WellFormed(const std::string& xml) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  // The final 1 marks this as the last piece of input, so a document that stops inside an open
  // element counts as an error.
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  std::string reason;
  if (!ok) {
    // The error code and line belong to the parser, so they must be read before it is freed.
    reason = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  if (ok) return testing::AssertionSuccess();
  return testing::AssertionFailure() << reason;
}

// Each folder holds settings.ini, input.gpx and expected.gpx: the program
// run on them ends with status 0, writes nothing to standard error and
// writes expected.gpx byte for byte.
std::vector<std::string> GoldenCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "tests" / "golden")) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

RunOptions Piped(const std::string& input) {
  RunOptions options;
  options.input = input;
  return options;
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, OutputMatches) {
  const fs::path dir = kSourceDir / "tests" / "golden" / GetParam();
  const std::string settings = (dir / "settings.ini").string();
  const std::string input = (dir / "input.gpx").string();
  const std::string expected = ReadFile((dir / "expected.gpx").string());
  ASSERT_FALSE(expected.empty());

  const RunResult named = test::Run({settings, input});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, expected);
  EXPECT_TRUE(WellFormed(named.out));

  // As a pipe stage the program writes the same document.
  const RunResult piped = test::Run({settings}, Piped(ReadFile(input)));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(GoldenCases()),
                         [](const testing::TestParamInfo<std::string>& row) {
                           // GoogleTest allows no hyphen in a test name, so folder a-b runs as
                           // a_b. Two folders that differ only in this character would get the
                           // same name.
                           std::string name = row.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(EndToEnd, DescriptionWithMarkupStaysWellFormed) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Desc_Format = %N & <%S>\n");
  // Only the text before the first child, "a", gives way to the new description; <b>c</b> and "d"
  // stay. The waypoint has no sym, so %S leaves nothing between the escaped angle brackets.
  const RunResult r = test::Run({settings}, Piped("<gpx><wpt lat=\"1\"><desc>a<b>c</b>d</desc>"
                                                  "<urlname>Old Mill</urlname></wpt></gpx>\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx><wpt lat=\"1\"><desc>Old Mill &amp; &lt;&gt;<b>c</b>d</desc>"
            "<urlname>Old Mill</urlname></wpt></gpx>\n");
  EXPECT_TRUE(WellFormed(r.out));
}

TEST(EndToEnd, GarminSettingsHoldNoStrayEntries) {
  // Comment lines must not hold `=`, or they would become settings.
  const std::string text = ReadFile((kSourceDir / "examples" / "garmin.ini").string());
  ASSERT_FALSE(text.empty());
  std::size_t start = 0;
  while (start < text.size()) {
    // On a last line without a newline, find returns npos and min cuts it to the text size; start
    // then passes the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    SCOPED_TRACE(line);
    if (line.starts_with("#")) {
      EXPECT_EQ(line.find('='), std::string::npos);
    }
    start = end + 1;
  }
}

TEST(EndToEnd, GarminSettingsOverThePublicCorpus) {
  const auto corpus = PublicCorpus();
  if (!corpus) {
    GTEST_SKIP() << "no public corpus beside this checkout";
  }
  const std::string settings = (kSourceDir / "examples" / "garmin.ini").string();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*corpus)) {
    if (entry.path().extension() == ".gpx") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  // Without this, a corpus folder holding no .gpx files would pass with nothing run.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const RunResult r = test::Run({settings, file.string()});
    if (file.filename() == "cgeo-gc31j2h_err.gpx") {
      // The file ends inside its first waypoint.
      EXPECT_EQ(r.status, 6);
      EXPECT_EQ(r.err, "Parse error at line 18:\nno element found\n");
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(WellFormed(r.out));
  }
}

}  // namespace
}  // namespace trailmark::test
