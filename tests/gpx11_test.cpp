// GPX 1.1 documents: the same caches in the 1.1 layout (cache data inside the
// waypoint's `extensions`, `link` in place of `urlname`) must give the same
// rewritten texts as in their GPX 1.0 form.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.hpp"
#include "test_util.hpp"

namespace trailmark {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = TRAILMARK_SOURCE_DIR;

// ---- the rewritten texts -----------------------------------------------------

/// The four texts the program writes into each waypoint, one line per
/// waypoint: `name`, `desc` and `sym` of the waypoint and the cache's
/// `groundspeak:name`, whether the cache stands in the waypoint or in its
/// `extensions`.
struct Texts {
  std::vector<std::string> waypoints;
  std::vector<std::string> open;  // names of the open elements
  std::size_t waypointDepth = 0;  // depth of the open `wpt`, 0 outside one
  std::string name, desc, cacheName, sym;

  std::string* Target() {
    if (waypointDepth == 0) return nullptr;
    const std::size_t below = open.size() - waypointDepth;
    const std::string& element = open.back();
    if (below == 1) {
      if (element == "name") return &name;
      if (element == "desc") return &desc;
      if (element == "sym") return &sym;
      return nullptr;
    }
    if (element != "groundspeak:name" || open[open.size() - 2] != "groundspeak:cache") {
      return nullptr;
    }
    if (below == 2 || (below == 3 && open[open.size() - 3] == "extensions")) return &cacheName;
    return nullptr;
  }
};

void XMLCALL OnTextsStart(void* userData, const XML_Char* name, const XML_Char**) {
  auto& t = *static_cast<Texts*>(userData);
  t.open.emplace_back(name);
  if (t.waypointDepth == 0 && t.open.back() == "wpt") {
    t.waypointDepth = t.open.size();
    t.name = t.desc = t.cacheName = t.sym = "";
  }
}

void XMLCALL OnTextsEnd(void* userData, const XML_Char*) {
  auto& t = *static_cast<Texts*>(userData);
  if (t.open.size() == t.waypointDepth) {
    t.waypoints.push_back("name=" + t.name + " | desc=" + t.desc +
                          " | groundspeak:name=" + t.cacheName + " | sym=" + t.sym);
    t.waypointDepth = 0;
  }
  t.open.pop_back();
}

void XMLCALL OnTextsData(void* userData, const XML_Char* data, int length) {
  auto& t = *static_cast<Texts*>(userData);
  if (std::string* target = t.Target()) target->append(data, static_cast<std::size_t>(length));
}

std::vector<std::string> RewrittenTexts(const std::string& document) {
  Texts t;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &t);
  XML_SetElementHandler(parser, OnTextsStart, OnTextsEnd);
  XML_SetCharacterDataHandler(parser, OnTextsData);
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  EXPECT_TRUE(ok) << "the output is not well-formed";
  return t.waypoints;
}

/// Runs the program on `gpx1` and on `gpx11` with `settings` and expects the
/// same rewritten texts, waypoint by waypoint.
void ExpectSameTexts(const std::string& settings, const std::string& gpx1,
                     const std::string& gpx11) {
  SCOPED_TRACE(fs::path(settings).filename().string());
  test::RunOptions in1;
  in1.input = gpx1;
  test::RunOptions in11;
  in11.input = gpx11;
  const test::RunResult r1 = test::Run({settings}, in1);
  const test::RunResult r11 = test::Run({settings}, in11);
  ASSERT_EQ(0, r1.status) << r1.err;
  ASSERT_EQ(0, r11.status) << r11.err;
  const std::vector<std::string> expected = RewrittenTexts(r1.out);
  const std::vector<std::string> actual = RewrittenTexts(r11.out);
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The first difference is enough to go on.
    ASSERT_EQ(expected[i], actual[i]) << "waypoint " << i;
  }
}

// ---- GPX 1.0 to the 1.1 layout -----------------------------------------------

/// One change of the document: the bytes [from, to) become `text`.
struct Edit {
  std::size_t from;
  std::size_t to;
  std::string text;
};

struct Converter {
  XML_Parser parser = nullptr;
  std::string_view document;
  std::vector<Edit> edits;
  std::vector<std::string> open;
  std::size_t waypointDepth = 0;
  std::size_t tagStart = 0;   // where the start tag of the open cache or urlname began
  std::size_t tagLength = 0;  // and its length
  std::string movedCaches;    // the caches of the open waypoint, to go to its end
  std::size_t caches = 0;
  std::size_t urlNames = 0;

  std::size_t Index() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
  std::size_t Count() const { return static_cast<std::size_t>(XML_GetCurrentByteCount(parser)); }
  bool InWaypointChild() const { return waypointDepth != 0 && open.size() == waypointDepth + 1; }
};

void XMLCALL OnConvertStart(void* userData, const XML_Char* name, const XML_Char**) {
  auto& c = *static_cast<Converter*>(userData);
  c.open.emplace_back(name);
  if (c.waypointDepth == 0 && c.open.back() == "wpt") c.waypointDepth = c.open.size();
  if (c.InWaypointChild() && (c.open.back() == "groundspeak:cache" || c.open.back() == "urlname")) {
    c.tagStart = c.Index();
    c.tagLength = c.Count();
  }
}

void XMLCALL OnConvertEnd(void* userData, const XML_Char*) {
  auto& c = *static_cast<Converter*>(userData);
  // An empty-element tag reports its end with no bytes of its own.
  const std::size_t end = c.Count() == 0 ? c.tagStart + c.tagLength : c.Index() + c.Count();
  if (c.InWaypointChild() && c.open.back() == "groundspeak:cache") {
    c.movedCaches.append(c.document.substr(c.tagStart, end - c.tagStart));
    c.edits.push_back({c.tagStart, end, ""});
    ++c.caches;
  } else if (c.InWaypointChild() && c.open.back() == "urlname") {
    const std::string link = R"(<link href="https://coord.info/"><text>)";
    ++c.urlNames;
    if (c.Count() == 0) {
      c.edits.push_back({c.tagStart, end, link + "</text></link>"});
    } else {
      c.edits.push_back({c.tagStart, c.tagStart + c.tagLength, link});
      c.edits.push_back({c.Index(), end, "</text></link>"});
    }
  } else if (c.open.size() == c.waypointDepth) {
    if (!c.movedCaches.empty()) {
      c.edits.push_back({c.Index(), c.Index(), "<extensions>" + c.movedCaches + "</extensions>"});
    }
    c.movedCaches.clear();
    c.waypointDepth = 0;
  }
  c.open.pop_back();
}

struct Converted {
  bool wellFormed = false;
  std::string document;
  std::size_t caches = 0;    // caches moved
  std::size_t urlNames = 0;  // urlname elements turned into links
};

/// A GPX 1.0 document in the GPX 1.1 layout: each `groundspeak:cache` of a
/// waypoint moves into an `extensions` element at the end of the waypoint,
/// each `urlname` of a waypoint becomes a `link` with that `text`; all other
/// bytes stay as they are.
Converted ToGpx11Layout(std::string_view document) {
  Converter c;
  c.document = document;
  c.parser = XML_ParserCreate(nullptr);
  XML_SetUserData(c.parser, &c);
  XML_SetElementHandler(c.parser, OnConvertStart, OnConvertEnd);
  Converted result;
  result.wellFormed =
      XML_Parse(c.parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(c.parser);
  if (!result.wellFormed) return result;
  std::stable_sort(c.edits.begin(), c.edits.end(),
                   [](const Edit& a, const Edit& b) { return a.from < b.from; });
  std::size_t at = 0;
  for (const Edit& e : c.edits) {
    result.document.append(document.substr(at, e.from - at)).append(e.text);
    at = e.to;
  }
  result.document.append(document.substr(at));
  result.caches = c.caches;
  result.urlNames = c.urlNames;
  return result;
}

/// Settings whose formats use every format code.
std::string EveryCodeSettings(const test::TempDir& dir) {
  std::string codes;
  for (char c = 'A'; c <= 'z'; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && IsFormatCode(c)) codes += std::string("%") + c + " ";
  }
  return dir.Write("every-code.ini", "Waypoint_Format = " + codes + "%%\n" + "Desc_Format = " +
                                         codes + "%N0 %H0\n" + "Desc_Max_Length = 160\n");
}

std::vector<std::string> ExampleSettings() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "examples")) {
    if (entry.path().extension() == ".ini") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Gpx11, FixtureGivesTheTextsOfItsGpx10Form) {
  // tests/gpx11/pocket-query.gpx holds the caches of the garmin golden case
  // as a geocache manager exports them: an extension block of its own first
  // in each waypoint's `extensions`, then the cache; `link` for `url` and
  // `urlname`.
  const std::string gpx1 = test::ReadFile((kSourceDir / "tests/golden/garmin/input.gpx").string());
  const std::string gpx11 = test::ReadFile((kSourceDir / "tests/gpx11/pocket-query.gpx").string());
  const std::vector<std::string> settings = ExampleSettings();
  ASSERT_FALSE(settings.empty());
  for (const std::string& file : settings) ExpectSameTexts(file, gpx1, gpx11);
}

/// Converts each GPX 1.0 file of `files` that has cache data and expects the
/// same texts from both forms with garmin.ini and with every format code.
/// Returns how many files were converted.
std::size_t CheckConvertedFiles(std::vector<fs::path> files) {
  std::sort(files.begin(), files.end());
  const test::TempDir dir;
  const std::string settings[] = {(kSourceDir / "examples/garmin.ini").string(),
                                  EveryCodeSettings(dir)};
  std::size_t converted = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string gpx1 = test::ReadFile(file.string());
    const Converted gpx11 = ToGpx11Layout(gpx1);
    // GPX 1.1 files and files without cache data have nothing to convert;
    // the cut-off file of the corpus is not well-formed.
    if (gpx11.caches == 0) continue;
    ++converted;
    const Converted again = ToGpx11Layout(gpx11.document);
    EXPECT_TRUE(again.wellFormed);
    EXPECT_EQ(0u, again.caches + again.urlNames) << "the converted file still has GPX 1.0 parts";
    for (const std::string& s : settings) ExpectSameTexts(s, gpx1, gpx11.document);
  }
  return converted;
}

TEST(Gpx11, ConvertedProjectFilesGiveTheSameTexts) {
  std::vector<fs::path> files = {kSourceDir / "examples/sample.gpx"};
  for (const auto& entry : fs::directory_iterator(kSourceDir / "tests/golden")) {
    files.push_back(entry.path() / "input.gpx");
  }
  EXPECT_EQ(files.size(), CheckConvertedFiles(files));
}

TEST(Gpx11, ConvertedCorpusFilesGiveTheSameTexts) {
  const auto corpus = test::PublicCorpus();
  if (!corpus) {
    GTEST_SKIP() << "the public corpus folder is absent: " << TRAILMARK_PUBLIC_CORPUS;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*corpus)) {
    if (entry.path().extension() == ".gpx") files.push_back(entry.path());
  }
  // Most real files carry cache data in the GPX 1.0 layout.
  EXPECT_GT(CheckConvertedFiles(files), files.size() / 2);
}

}  // namespace
}  // namespace trailmark
