// Every real pocket query of the public corpus goes through the built program;
// its output must be well-formed and say what the input said, apart from the
// text of the four elements the program rewrites in each waypoint.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.hpp"

namespace trailmark {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// The file whose authors cut it off: the program stops at the parse error.
constexpr std::string_view kCutOffFile = "cgeo-gc31j2h_err.gpx";
constexpr std::string_view kCutOffMessage = "Parse error at line 18:\nno element found\n";

/// A document as a parser reports it: start tags with their attributes, end
/// tags and character data, adjacent pieces of character data merged.
/// Character data directly inside the elements rewritten in each waypoint
/// (`name`, `desc` and `sym` under `wpt`, `groundspeak:name` under its
/// `groundspeak:cache`, which stands in the waypoint or in its `extensions`)
/// is left out.
struct Events {
  /// Leave out the character data of the waypoint names only, and collect
  /// it in `names`, one entry per `name` element of a waypoint.
  bool onlyNames = false;
  std::vector<std::string> names;
  std::vector<std::string> list;
  std::string text;               // character data not yet ended by a tag
  std::vector<std::string> open;  // names of the open elements
  std::size_t waypointDepth = 0;  // depth of the open waypoint's `wpt`, 0 outside
  bool wellFormed = false;
  std::string error;

  void EndText() {
    if (!text.empty()) list.push_back("text " + text);
    text.clear();
  }
  bool InWaypointName() const {
    return waypointDepth != 0 && open.size() == waypointDepth + 1 && open.back() == "name";
  }
  bool InRewrittenElement() const {
    if (waypointDepth == 0) return false;
    if (onlyNames || InWaypointName()) return InWaypointName();
    const std::size_t depth = open.size();
    const std::string& name = open.back();
    if (depth == waypointDepth + 1) return name == "desc" || name == "sym";
    if (name != "groundspeak:name" || depth < waypointDepth + 2 ||
        open[depth - 2] != "groundspeak:cache") {
      return false;
    }
    return depth == waypointDepth + 2 ||
           (depth == waypointDepth + 3 && open[depth - 3] == "extensions");
  }
};

void XMLCALL OnStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& e = *static_cast<Events*>(userData);
  e.EndText();
  std::string event = "start " + std::string(name);
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    event += " [" + std::string(a[0]) + "=" + a[1] + "]";
  }
  e.list.push_back(event);
  e.open.emplace_back(name);
  if (e.waypointDepth == 0 && e.open.back() == "wpt") e.waypointDepth = e.open.size();
  if (e.InWaypointName()) e.names.emplace_back();
}

void XMLCALL OnEnd(void* userData, const XML_Char* name) {
  auto& e = *static_cast<Events*>(userData);
  e.EndText();
  e.list.push_back("end " + std::string(name));
  if (e.open.size() == e.waypointDepth) e.waypointDepth = 0;
  e.open.pop_back();
}

void XMLCALL OnText(void* userData, const XML_Char* data, int length) {
  auto& e = *static_cast<Events*>(userData);
  const std::string_view text(data, static_cast<std::size_t>(length));
  if (e.InWaypointName()) e.names.back().append(text);
  if (!e.InRewrittenElement()) e.text.append(text);
}

/// Parses `document` whole; after a parse error the events up to it remain,
/// without the character data the error cut off.
Events ParseEvents(std::string_view document, bool onlyNames = false) {
  Events e;
  e.onlyNames = onlyNames;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &e);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  e.wellFormed =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  if (!e.wellFormed) {
    e.error = "Parse error at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ":\n" +
              XML_ErrorString(XML_GetErrorCode(parser)) + "\n";
  }
  XML_ParserFree(parser);
  if (e.wellFormed) e.EndText();
  return e;
}

/// Where two event lists first differ, for a short failure message.
std::string FirstDifference(const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual) {
  const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto show = [](auto it, auto end) {
    return it == end ? std::string("(end)") : "'" + it->substr(0, 300) + "'";
  };
  return "event " + std::to_string(e - expected.begin()) + ": input has " +
         show(e, expected.end()) + ", output has " + show(a, actual.end());
}

/// The .gpx files of the public corpus in name order; empty when it is absent.
std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  const auto corpus = test::PublicCorpus();
  if (!corpus) return files;
  for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gpx") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void CheckCorpus(const std::string& settings) {
  if (!test::PublicCorpus()) {
    GTEST_SKIP() << "the public corpus folder is absent: " << TRAILMARK_PUBLIC_CORPUS;
  }
  const std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no .gpx file in " << TRAILMARK_PUBLIC_CORPUS;

  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const bool cutOff = file.filename() == kCutOffFile;
    const test::RunResult r = test::Run({settings, file.string()});
    const Events input = ParseEvents(test::ReadFile(file.string()));
    ASSERT_EQ(!cutOff, input.wellFormed) << input.error;
    ASSERT_TRUE(r.out.starts_with(kDeclaration));
    const Events output = ParseEvents(r.out);
    if (cutOff) {
      EXPECT_EQ(6, r.status);
      EXPECT_EQ(kCutOffMessage, r.err);
      EXPECT_EQ(input.error, r.err);
      // The output stops before the error, inside the waypoint it cut off.
      EXPECT_FALSE(output.wellFormed);
      ASSERT_LE(output.list.size(), input.list.size());
      EXPECT_TRUE(std::equal(output.list.begin(), output.list.end(), input.list.begin()))
          << FirstDifference(input.list, output.list);
      continue;
    }
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(output.wellFormed) << output.error;
    EXPECT_TRUE(input.list == output.list) << FirstDifference(input.list, output.list);
  }
}

TEST(Corpus, PassesThroughWithEmptySettings) {
  test::TempDir dir;
  CheckCorpus(dir.Write("empty.ini", ""));
}

TEST(Corpus, PassesThroughWithHandheldSettings) {
  // In the layout of the input, so that every element compares with the
  // input's: the example writes GPX 1.1 files in the GPX 1.0 layout, which
  // gpx11_test and layout_test compare.
  test::TempDir dir;
  const std::string example =
      test::ReadFile(std::string(TRAILMARK_SOURCE_DIR) + "/examples/handheld.ini");
  CheckCorpus(dir.Write("handheld.ini", example + "GPX_Version = Input\n"));
}

std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Names of 6 characters give many repeats; with Waypoint_Unique the names of
// every output differ, each is the one it had without the key unless an
// earlier waypoint has that, each fits the maximum length, and nothing else
// of the document changes. A waypoint the document lists again (the same
// original name, the same name without the key) gets the name it got first.
TEST(Corpus, UniqueNamesWithOldGpsSettings) {
  if (!test::PublicCorpus()) {
    GTEST_SKIP() << "the public corpus folder is absent: " << TRAILMARK_PUBLIC_CORPUS;
  }
  const std::string plain = std::string(TRAILMARK_SOURCE_DIR) + "/examples/oldgps.ini";
  test::TempDir dir;
  const std::string unique =
      dir.Write("unique.ini", test::ReadFile(plain) + "Waypoint_Unique = Yes\n");
  std::size_t renamed = 0;
  std::size_t again = 0;
  for (const auto& file : CorpusFiles()) {
    if (file.filename() == kCutOffFile) continue;
    SCOPED_TRACE(file.filename().string());
    const test::RunResult without = test::Run({plain, file.string()});
    const test::RunResult with = test::Run({unique, file.string()});
    ASSERT_EQ(without.status, 0);
    ASSERT_EQ(with.status, 0);
    EXPECT_EQ(with.err, "");
    const Events original = ParseEvents(test::ReadFile(file.string()), true);
    const Events before = ParseEvents(without.out, true);
    const Events after = ParseEvents(with.out, true);
    ASSERT_TRUE(after.wellFormed) << after.error;
    EXPECT_TRUE(before.list == after.list) << FirstDifference(before.list, after.list);
    ASSERT_EQ(before.names.size(), after.names.size());
    ASSERT_EQ(original.names.size(), after.names.size());
    std::set<std::string> given;
    std::map<std::pair<std::string, std::string>, std::string> first;
    for (std::size_t i = 0; i < after.names.size(); ++i) {
      SCOPED_TRACE(original.names[i] + ": " + before.names[i] + " -> " + after.names[i]);
      if (!original.names[i].empty()) {
        const auto [earlier, added] =
            first.emplace(std::pair(original.names[i], Folded(before.names[i])), after.names[i]);
        if (!added) {
          EXPECT_EQ(after.names[i], earlier->second);
          ++again;
          continue;
        }
      }
      if (given.count(Folded(before.names[i])) == 0) {
        EXPECT_EQ(after.names[i], before.names[i]);
      } else {
        EXPECT_NE(after.names[i], before.names[i]);
        ++renamed;
      }
      EXPECT_TRUE(given.insert(Folded(after.names[i])).second);
      EXPECT_LE(after.names[i].size(), 6u);
    }
  }
  // The corpus holds repeats under these settings, and a waypoint listed
  // twice: the test sees both.
  EXPECT_GT(renamed, 0u);
  EXPECT_GT(again, 0u);
}

}  // namespace
}  // namespace trailmark
