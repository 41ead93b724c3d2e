// GPX 1.1 documents: the same caches in the 1.1 layout (cache data inside the
// waypoint's `extensions`, `link` in place of `urlname`) must give the same
// rewritten texts as in their GPX 1.0 form.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.hpp"
#include "layout.hpp"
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

// ---- the GPX 1.0 layout -------------------------------------------------------

/// A document as a tree: an element (`name`, attributes, children) or a
/// text (`name` empty).
struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<Node> children;
};

struct TreeBuilder {
  Node root;
  std::vector<Node*> open;
};

void XMLCALL OnTreeStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& b = *static_cast<TreeBuilder*>(userData);
  Node node{name, {}, {}, {}};
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    node.attributes.emplace_back(a[0], a[1]);
  }
  if (b.open.empty()) {
    b.root = std::move(node);
    b.open.push_back(&b.root);
  } else {
    b.open.back()->children.push_back(std::move(node));
    b.open.push_back(&b.open.back()->children.back());
  }
}

void XMLCALL OnTreeEnd(void* userData, const XML_Char*) {
  static_cast<TreeBuilder*>(userData)->open.pop_back();
}

void XMLCALL OnTreeText(void* userData, const XML_Char* data, int length) {
  auto& children = static_cast<TreeBuilder*>(userData)->open.back()->children;
  if (children.empty() || !children.back().name.empty()) children.emplace_back();
  children.back().text.append(data, static_cast<std::size_t>(length));
}

std::optional<Node> ParseTree(const std::string& document) {
  TreeBuilder b;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &b);
  XML_SetElementHandler(parser, OnTreeStart, OnTreeEnd);
  XML_SetCharacterDataHandler(parser, OnTreeText);
  const bool ok =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok) return std::nullopt;
  return b.root;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void AppendXml(const Node& node, std::string& out) {
  if (node.name.empty()) {
    // Line ends stay raw in text, as the document had them.
    for (const char c : node.text) out += c == '\n' ? std::string("\n") : Escaped({&c, 1});
    return;
  }
  out += "<" + node.name;
  for (const auto& [name, value] : node.attributes)
    out += " " + name + "=\"" + Escaped(value) + "\"";
  out += ">";
  for (const Node& child : node.children) AppendXml(child, out);
  out += "</" + node.name + ">";
}

bool IsBlankText(const Node& node) {
  return node.name.empty() && node.text.find_first_not_of(" \t\r\n") == std::string::npos;
}

/// One line per element (its path and attributes) and per text that is not
/// only blanks (its path and text), in document order.
void Lines(const Node& node, const std::string& path, std::vector<std::string>& lines) {
  if (node.name.empty()) {
    if (!IsBlankText(node)) lines.push_back(path + " = " + node.text);
    return;
  }
  const std::string here = path + "/" + node.name;
  std::string line = here;
  for (const auto& [name, value] : node.attributes) line += " " + name + "=" + value;
  lines.push_back(line);
  for (const Node& child : node.children) Lines(child, here, lines);
}

std::vector<std::string> ElementLines(const std::string& document) {
  std::vector<std::string> lines;
  const std::optional<Node> tree = ParseTree(document);
  EXPECT_TRUE(tree) << "the output is not well-formed";
  if (tree) Lines(*tree, "", lines);
  return lines;
}

Node Element(std::string name, std::vector<Node> children = {}) {
  return Node{std::move(name), {}, {}, std::move(children)};
}
Node Text(std::string text) {
  return Node{{}, {}, std::move(text), {}};
}

/// The text of the first child `name` of `node`, if any.
std::optional<std::string> ChildText(const Node& node, std::string_view name) {
  for (const Node& child : node.children) {
    if (child.name != name) continue;
    std::string text;
    for (const Node& t : child.children) text += t.text;
    return text;
  }
  return std::nullopt;
}

/// `url` and `urlname` of `node` as one `link` where the first of them
/// stood.
void LinkFromUrl(Node& node) {
  const std::optional<std::string> url = ChildText(node, "url");
  const std::optional<std::string> urlName = ChildText(node, "urlname");
  if (!url && !urlName) return;
  Node link = Element("link");
  if (url) link.attributes.emplace_back("href", *url);
  if (urlName) link.children.push_back(Element("text", {Text(*urlName)}));
  std::vector<Node> children;
  for (Node& child : node.children) {
    if (child.name != "url" && child.name != "urlname") {
      children.push_back(std::move(child));
    } else if (!link.name.empty()) {
      children.push_back(std::move(link));
      link.name.clear();
    }
  }
  node.children = std::move(children);
}

/// Each run of elements of other namespaces of `node` in an `extensions`
/// element of its own, where the run stood.
void WrapExtensions(Node& node) {
  std::vector<Node> children;
  std::optional<std::size_t> run;
  for (Node& child : node.children) {
    if (child.name.empty()) {
      children.push_back(std::move(child));
    } else if (child.name.find(':') == std::string::npos) {
      run.reset();
      children.push_back(std::move(child));
    } else {
      if (!run) {
        run = children.size();
        children.push_back(Element("extensions"));
      }
      children[*run].children.push_back(std::move(child));
    }
  }
  node.children = std::move(children);
}

void PointToGpx11(Node& point) {
  LinkFromUrl(point);
  WrapExtensions(point);
}

/// A GPX 1.0 document in the GPX 1.1 layout, as geocache managers write it:
/// the top-level elements in `metadata` (author and email as `author`, url
/// and urlname as `link`), url and urlname of waypoints, routes and tracks as
/// `link`, their elements of other namespaces in `extensions`, and the root
/// of GPX 1.1.
std::string ToGpx11(Node root) {
  for (auto& [name, value] : root.attributes) {
    if (name == "version") value = "1.1";
    if (name == "xmlns") value = std::string(kGpx11Namespace);
    if (name == "xsi:schemaLocation") {
      const std::string pair =
          std::string(kGpx10Namespace) + " http://www.topografix.com/GPX/1/0/gpx.xsd";
      if (const std::size_t at = value.find(pair); at != std::string::npos) {
        value.replace(at, pair.size(),
                      std::string(kGpx11Namespace) + " http://www.topografix.com/GPX/1/1/gpx.xsd");
      }
    }
  }
  Node metadata = Element("metadata");
  Node author = Element("author");
  const auto moved = [](const Node& child) {
    for (const char* name :
         {"name", "desc", "author", "email", "url", "urlname", "time", "keywords", "bounds"}) {
      if (child.name == name) return true;
    }
    return false;
  };
  if (const auto name = ChildText(root, "author"))
    author.children.push_back(Element("name", {Text(*name)}));
  if (const auto email = ChildText(root, "email")) {
    Node e = Element("email");
    e.attributes = {{"id", email->substr(0, email->find('@'))},
                    {"domain", email->substr(email->find('@') + 1)}};
    author.children.push_back(std::move(e));
  }
  Node urls = Element("urls");
  for (const Node& child : root.children) {
    if (child.name == "url" || child.name == "urlname") urls.children.push_back(child);
  }
  LinkFromUrl(urls);
  std::vector<Node> children;
  bool placed = false;
  for (Node& child : root.children) {
    if (!moved(child)) {
      if (child.name == "wpt") PointToGpx11(child);
      if (child.name == "rte" || child.name == "trk") {
        PointToGpx11(child);
        for (Node& part : child.children) {
          if (part.name == "rtept") PointToGpx11(part);
          for (Node& point : part.children) {
            if (point.name == "trkpt") PointToGpx11(point);
          }
        }
      }
      children.push_back(std::move(child));
      continue;
    }
    if (!placed) {
      children.push_back(Element("metadata"));
      placed = true;
    }
    if (child.name == "author" || child.name == "email") {
      if (!author.children.empty()) metadata.children.push_back(std::move(author));
      author.children.clear();
    } else if (child.name == "url" || child.name == "urlname") {
      if (!urls.children.empty()) metadata.children.push_back(std::move(urls.children.front()));
      urls.children.clear();
    } else {
      metadata.children.push_back(std::move(child));
    }
  }
  for (Node& child : children) {
    if (child.name == "metadata") child = std::move(metadata);
  }
  root.children = std::move(children);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  AppendXml(root, out);
  return out + "\n";
}

/// The GPX 1.0 documents of the project and of the corpus that hold caches.
std::vector<fs::path> PocketQueries() {
  std::vector<fs::path> files = {kSourceDir / "examples/sample.gpx",
                                 kSourceDir / "examples/sample-wpts.gpx"};
  for (const auto& entry : fs::directory_iterator(kSourceDir / "tests/golden")) {
    files.push_back(entry.path() / "input.gpx");
  }
  if (const auto corpus = test::PublicCorpus()) {
    for (const auto& entry : fs::directory_iterator(*corpus)) {
      if (entry.path().extension() == ".gpx") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Gpx11, PocketQueriesThroughGpx11AndBackKeepTheirElements) {
  const test::TempDir dir;
  const std::string plain = (kSourceDir / "examples/garmin.ini").string();
  const std::string gpx10 = dir.Write("gpx10.ini", test::ReadFile(plain) + "\nGPX_Version = 1.0\n");
  std::size_t converted = 0;
  std::size_t withCaches = 0;
  for (const fs::path& file : PocketQueries()) {
    SCOPED_TRACE(file.filename().string());
    const std::string document = test::ReadFile(file.string());
    const std::optional<Node> tree = ParseTree(document);
    // The cut-off file of the corpus is not well-formed; GPX 1.1 files are
    // in that layout already.
    if (!tree || tree->name != "gpx" || ChildText(*tree, "metadata")) continue;
    bool gpx11 = false;
    for (const auto& [name, value] : tree->attributes) gpx11 = gpx11 || value == "1.1";
    if (gpx11) continue;
    ++converted;
    test::RunOptions in10;
    in10.input = document;
    test::RunOptions in11;
    in11.input = ToGpx11(*tree);
    const test::RunResult r10 = test::Run({plain}, in10);
    const test::RunResult r11 = test::Run({gpx10}, in11);
    ASSERT_EQ(0, r10.status) << r10.err;
    ASSERT_EQ(0, r11.status) << r11.err;
    if (in11.input->find("<extensions>") != std::string::npos) ++withCaches;
    const std::vector<std::string> expected = ElementLines(r10.out);
    const std::vector<std::string> actual = ElementLines(r11.out);
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      // The first difference is enough to go on.
      ASSERT_EQ(expected[i], actual[i]) << "line " << i;
    }
    EXPECT_EQ(expected.size(), actual.size());
  }
  EXPECT_GT(converted, 5u);
  EXPECT_GT(withCaches, 5u);
}

/// What a reader sees of each cache of a document: the code (the
/// waypoint's `name`) and the difficulty, terrain, container and hint of its
/// `groundspeak:cache`, wherever in the waypoint it stands.
struct CacheFacts {
  std::map<std::string, std::string> caches;
  std::vector<std::string> open;
  std::size_t waypointDepth = 0;
  std::string code;
  std::map<std::string, std::string> fields;
  bool hasCache = false;
  std::string* text = nullptr;
};

void XMLCALL OnFactsStart(void* userData, const XML_Char* name, const XML_Char**) {
  auto& f = *static_cast<CacheFacts*>(userData);
  f.open.emplace_back(name);
  f.text = nullptr;
  if (f.waypointDepth == 0) {
    if (f.open.back() == "wpt") {
      f.waypointDepth = f.open.size();
      f.code.clear();
      f.fields.clear();
      f.hasCache = false;
    }
    return;
  }
  const std::string& element = f.open.back();
  if (element == "groundspeak:cache") f.hasCache = true;
  if (element == "name" && f.open.size() == f.waypointDepth + 1) f.text = &f.code;
  for (const char* field : {"groundspeak:difficulty", "groundspeak:terrain",
                            "groundspeak:container", "groundspeak:encoded_hints"}) {
    if (element == field && !f.fields.contains(element)) f.text = &f.fields[element];
  }
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

void XMLCALL OnFactsEnd(void* userData, const XML_Char*) {
  auto& f = *static_cast<CacheFacts*>(userData);
  f.text = nullptr;
  if (f.open.size() == f.waypointDepth) {
    if (f.hasCache) {
      std::string facts;
      for (const char* field : {"groundspeak:difficulty", "groundspeak:terrain",
                                "groundspeak:container", "groundspeak:encoded_hints"}) {
        facts += std::string(field) + "=" + Trimmed(f.fields[field]) + " ";
      }
      f.caches[Trimmed(f.code)] = facts;
    }
    f.waypointDepth = 0;
  }
  f.open.pop_back();
}

void XMLCALL OnFactsText(void* userData, const XML_Char* data, int length) {
  auto& f = *static_cast<CacheFacts*>(userData);
  if (f.text != nullptr) f.text->append(data, static_cast<std::size_t>(length));
}

std::map<std::string, std::string> ReadCacheFacts(const std::string& document) {
  CacheFacts f;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &f);
  XML_SetElementHandler(parser, OnFactsStart, OnFactsEnd);
  XML_SetCharacterDataHandler(parser, OnFactsText);
  EXPECT_EQ(XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1),
            XML_STATUS_OK);
  XML_ParserFree(parser);
  return f.caches;
}

TEST(Gpx11, AnyOtherLayoutValueKeepsTheInputsLayout) {
  std::vector<fs::path> files = {kSourceDir / "tests/gpx11/pocket-query.gpx"};
  if (const auto corpus = test::PublicCorpus()) {
    files.push_back(*corpus / "cgeo-gc3t1xg_gsak_110.gpx");
    files.push_back(*corpus / "gpsbabel-expertgps.gpx");
  }
  const test::TempDir dir;
  const std::string base = "Waypoint_Format = %C%I\n";
  const std::string plain = dir.Write("plain.ini", base);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const test::RunResult expected = test::Run({plain, file.string()});
    ASSERT_EQ(0, expected.status) << expected.err;
    for (const char* value : {"Input", "iNPUT", "1.1", "1", "1.0.0"}) {
      SCOPED_TRACE(value);
      const std::string settings = dir.Write("s.ini", base + "GPX_Version = " + value + "\n");
      const test::RunResult run = test::Run({settings, file.string()});
      EXPECT_EQ(0, run.status);
      EXPECT_EQ(expected.out, run.out);
    }
  }
}

// An app's extensions that hold elements of GPX's own namespace (`color`,
// `desc`, unprefixed) give the GPX 1.0 layout nothing: it has no place for
// them, and the waypoint's own `desc` is the one rewritten, as in the
// input's layout and in the preview.
TEST(Gpx11, ExtensionsInGpxsNamespaceAreNoFieldsOfTheWaypoint) {
  const test::TempDir dir;
  const std::string input = dir.Write(
      "app.gpx",
      "<gpx version=\"1.1\" creator=\"app\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "  <wpt lat=\"1\" lon=\"2\">\n    <name>GC1A2B</name>\n    <desc>Own</desc>\n"
      "    <extensions>\n      <color>red</color>\n      <desc>App note</desc>\n"
      "    </extensions>\n  </wpt>\n</gpx>\n");
  const std::string base = "Waypoint_Format = %C%I\nDesc_Format = New\n";
  const std::string gpx10 = dir.Write("gpx10.ini", base + "GPX_Version = 1.0\n");
  const test::RunResult run = test::Run({gpx10, input});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(run.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx version=\"1.0\" creator=\"app\" xmlns=\"http://www.topografix.com/GPX/1/0\">\n"
            "  <wpt lat=\"1\" lon=\"2\">\n    <name>W1A2B</name>\n    <desc>New</desc>\n"
            "  </wpt>\n</gpx>\n");
  const test::RunResult own = test::Run({dir.Write("own.ini", base), input});
  EXPECT_NE(own.out.find("<desc>New</desc>\n    <extensions>\n      <color>red</color>\n"
                         "      <desc>App note</desc>"),
            std::string::npos);
  const test::RunResult preview = test::Run({"--preview", gpx10, input});
  EXPECT_EQ(preview.out.substr(0, preview.out.find("\n1 waypoint")),
            "old name  new name  symbol  description\nGC1A2B    W1A2B             New");
}

TEST(Gpx11, Gpx10LayoutGivesGpsbabelTheCacheDataOfEveryCache) {
  if (test::kWindows) GTEST_SKIP() << "gpsbabel is a program of the build machine";
  if (std::system("command -v gpsbabel > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gpsbabel is not installed";
  }
  std::vector<fs::path> files = {kSourceDir / "tests/gpx11/pocket-query.gpx"};
  if (const auto corpus = test::PublicCorpus()) {
    for (const char* name :
         {"cgeo-gc3t1xg_gsak_110.gpx", "cachebox3-GSAK_1_1.gpx", "cgeo-lab_stary_prostejov.gpx"}) {
      files.push_back(*corpus / name);
    }
  }
  const test::TempDir dir;
  const std::string settings = dir.Write("gpx10.ini", "GPX_Version = 1.0\n");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string output = dir.File("out.gpx");
    const test::RunResult run = test::Run({settings, file.string(), output});
    ASSERT_EQ(0, run.status) << run.err;
    // gpsbabel writes back what its reader took as geocache data.
    const std::string seen = dir.File("seen.gpx");
    ASSERT_EQ(
        0,
        std::system(
            ("gpsbabel -i gpx -f '" + output + "' -o gpx,gpxver=1.0 -F '" + seen + "'").c_str()));
    const std::map<std::string, std::string> expected =
        ReadCacheFacts(test::ReadFile(file.string()));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, ReadCacheFacts(test::ReadFile(seen)));
  }
}

}  // namespace
}  // namespace trailmark
