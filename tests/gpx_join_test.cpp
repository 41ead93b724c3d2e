/*
 * Runs the program over several GPX inputs with one output, then compares its exit status, its
 * error text and the bytes left on disk with what a join must give. Document builds small inputs
 * and MakeZip packs them into archives; Names, KindOf and WellFormedWithNamespaces take a result
 * apart again by text search, archive listing and expat. The larger tests are tables whose rows
 * share one temporary directory, so files are rewritten from row to row and each result is read
 * right after its run. HeldText is tested directly, writing into an Output that lives in memory.
 * The tests on real data skip when the corpus or gpsbabel is absent.
 */
#include "gpx_join.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::MakeZip;
using test::ReadFile;
using test::TempDir;

// A GPX 1.0 document of waypoints named `names`, one a line.
std::string Document(const std::vector<std::string>& names, std::string_view head = "",
                     std::string_view root = R"(<gpx version="1.0" creator="t">)") {
  // `head` goes in verbatim between the root's start tag and the first waypoint. `root` must be a
  // complete gpx start tag, because the end tag is fixed.
  std::string gpx = "<?xml version=\"1.0\"?>\n" + std::string(root) + "\n" + std::string(head);
  // Names are inserted as markup, not escaped, so a caller must pass text that is already valid
  // XML content.
  for (const std::string& name : names) gpx += "  <wpt>\n    <name>" + name + "</name>\n  </wpt>\n";
  return gpx + "</gpx>\n";
}

// The waypoint names of a written document, in order.
std::vector<std::string> Names(const std::string& gpx) {
  std::vector<std::string> names;
  for (std::size_t at = gpx.find("<wpt"); at != std::string::npos; at = gpx.find("<wpt", at + 4)) {
    // The character after the four of "<wpt" must end the tag name. This passes over longer
    // element names that begin the same way, and also "<wpt/>", which holds no name.
    if (gpx[at + 4] != ' ' && gpx[at + 4] != '>') continue;
    const std::size_t end = gpx.find("</wpt>", at);
    const std::size_t name = gpx.find("<name>", at);
    // A waypoint without a name is skipped: the next "<name>" then lies past its "</wpt>" or is
    // not found at all. The 6 is the length of "<name>": with the tag at 10 and "</name>" at 19,
    // the text is the 19 - 10 - 6 = 3 characters from 16 on.
    if (name < end) names.push_back(gpx.substr(name + 6, gpx.find("</name>", name) - name - 6));
  }
  return names;
}

// What kind of file the program wrote: "GPX", "zip" or "GGZ".
std::string KindOf(const std::string& bytes) {
  // Only the exact declaration the program writes counts as GPX, so a document that starts in
  // another way comes out as "unknown".
  if (bytes.starts_with(kDeclaration)) return "GPX";
  if (!bytes.starts_with("PK")) return "unknown";
  // A GGZ is a zip archive too and starts with the same "PK", so only a member under index/ tells
  // the two apart.
  for (const test::ZipMember& m : test::ReadZip(bytes)) {
    if (m.name.starts_with("index/")) return "GGZ";
  }
  return "zip";
}

// True when `gpx` is well-formed with every prefix of its names bound, as a
// reader that follows namespaces takes it.
bool WellFormedWithNamespaces(const std::string& gpx) {
  // The NS variant makes expat reject a prefix that no element in scope declares; a parser from
  // XML_ParserCreate would accept it. The separator only shapes names given to handlers, and none
  // are set.
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  // The final 1 marks the end of the input, so a document cut off before its root closes fails
  // instead of waiting for more.
  const bool ok = XML_Parse(parser, gpx.data(), static_cast<int>(gpx.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// Keeps what is written to it.
class StringOutput final : public Output {
 public:
  // Writing cannot be refused here, so a WriteTo that returns false has failed on the side of
  // HeldText.
  bool Write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::optional<ParseFailure> Commit() override { return std::nullopt; }
  void Discard() override {}
  // Grows over successive writes and is not reset, which lets a test compare the sum of several
  // WriteTo calls.
  std::string text;
};

// The sizes sit on both sides of the limit: nothing, exactly what memory holds, one byte more, and
// several times as much with an odd remainder.
TEST(HeldText, HoldsTextInMemoryAndBeyondInAFile) {
  for (const std::size_t size : {std::size_t{0}, HeldText::kHeldInMemory,
                                 HeldText::kHeldInMemory + 1, 3 * HeldText::kHeldInMemory + 17}) {
    SCOPED_TRACE(size);
    HeldText held;
    std::string text;
    // Running numbers ("0,1,2,...") make a piece that is lost, repeated or out of place show up in
    // the comparison, which one repeated character would not. The loop may overshoot, and the
    // resize cuts the text to the exact size.
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
    text.resize(size);
    // In pieces of every length, so that one piece takes the text past
    // what memory holds.
    for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 2 + 1) {
      // The pieces are 1, 3, 7, 15 and so on bytes long, starting at 0, 1, 4 and 11; substr
      // shortens the last one to what is left. For size 0 the loop does not run, so WriteTo is
      // also tried on a holder that was given nothing.
      ASSERT_TRUE(held.Append(std::string_view(text).substr(at, piece)));
    }
    EXPECT_EQ(held.Empty(), size == 0);
    StringOutput out;
    ASSERT_TRUE(held.WriteTo(out));
    // WriteTo hands the text over and leaves the holder empty, which is what makes the second
    // round below possible.
    EXPECT_TRUE(held.Empty());
    // Held again after it was written, from nothing.
    ASSERT_TRUE(held.Append("tail"));
    ASSERT_TRUE(held.WriteTo(out));
    // Had the first text stayed in the holder, it would appear a second time before "tail".
    EXPECT_EQ(out.text, text + "tail");
  }
}

// An output named .gpx gets one GPX document of every document of the
// input; .zip and .ggz keep their kinds.
TEST(GpxJoin, AnOutputsNameGivesItsKind) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %I\n");
  // The additional waypoints stand before the caches in the archive, yet `query` expects the
  // caches first: a join that kept the archive's order would fail. The text file must be passed
  // over without a message.
  const std::string zip = dir.Write("pq.zip", MakeZip({{"q-wpts.gpx", Document({"PK1", "PK2"})},
                                                       {"q.gpx", Document({"GC1", "GC2"})},
                                                       {"readme.txt", "not a document"}}));
  const std::string one = dir.Write("one.zip", MakeZip({{"q.gpx", Document({"GC1"})}}));
  const std::string a = dir.Write("a.gpx", Document({"GA1"}));
  const std::string b = dir.Write("b.gpx", Document({"GB1", "GB2"}));
  // %I takes the GC off a code.
  const std::vector<std::string> query = {"1", "2", "PK1", "PK2"};
  // `args` is the whole command line and `output` the name to read back from the directory.
  // `names` is compared for GPX results only, so the zip and GGZ rows leave it empty.
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string output;
    std::string kind;
    std::vector<std::string> names;
  };
  // Both ways to name an output are covered: as the last argument after a single input, and with
  // -o or --output=, where everything after the settings is an input. In the mixed row the names
  // follow the order of the arguments, the archive's before GA1.
  const Row rows[] = {
      {"a zip to out.gpx", {settings, zip, dir.File("out.gpx")}, "out.gpx", "GPX", query},
      {"a zip to OUT.GPX", {settings, zip, dir.File("OUT.GPX")}, "OUT.GPX", "GPX", query},
      {"-o all.gpx over two GPX files",
       {"-o", dir.File("all.gpx"), settings, a, b},
       "all.gpx",
       "GPX",
       {"GA1", "GB1", "GB2"}},
      {"-o all.gpx over a pocket query",
       {"-o", dir.File("pq.gpx"), settings, zip},
       "pq.gpx",
       "GPX",
       query},
      {"-o all.gpx over a file and a pocket query",
       {"--output=" + dir.File("mixed.gpx"), settings, zip, a},
       "mixed.gpx",
       "GPX",
       {"1", "2", "PK1", "PK2", "GA1"}},
      {"a zip of one document to one.gpx",
       {settings, one, dir.File("one.gpx")},
       "one.gpx",
       "GPX",
       {"1"}},
      {"a zip to out.zip", {settings, zip, dir.File("out.zip")}, "out.zip", "zip", {}},
      {"a zip to out.ggz", {settings, zip, dir.File("out.ggz")}, "out.ggz", "GGZ", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto r = test::Run(row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Success must also be silent, so skipping readme.txt may not produce a warning.
    EXPECT_EQ(r.err, "");
    const std::string written = ReadFile(dir.File(row.output));
    EXPECT_EQ(KindOf(written), row.kind);
    if (row.kind == "GPX") {
      EXPECT_EQ(Names(written), row.names);
      EXPECT_TRUE(WellFormedWithNamespaces(written));
    }
  }
  // The one document of an archive is written as that document alone is.
  const std::string member = dir.Write("q.gpx", Document({"GC1"}));
  // Relies on the row above that wrote one.gpx, so it has to come after the loop. Without an
  // output argument the program writes to standard output, which serves as the reference.
  EXPECT_EQ(ReadFile(dir.File("one.gpx")), test::Run({settings, member}).out);
}

// A plain document to a .gpx output is written as it always was: the bytes
// the program writes to standard output, in whatever form the output is
// named.
TEST(GpxJoin, APlainDocumentIsWrittenAsItWas) {
  TempDir dir;
  const std::string source = TRAILMARK_SOURCE_DIR;
  const std::string settings = source + "/examples/handheld.ini";
  const std::string sample = source + "/examples/sample.gpx";
  // CRLF input beside the sample, so that line ends treated differently on the way to a file and
  // to standard output would show.
  const std::string crlf =
      dir.Write("crlf.gpx",
                "<?xml version=\"1.0\"?>\r\n<gpx version=\"1.0\">\r\n  <wpt>\r\n    "
                "<name>GC1</name>\r\n  </wpt>\r\n</gpx>\r\n");
  for (const std::string& input : {sample, crlf}) {
    const auto expected = test::Run({settings, input});
    // Stops the test here, since a failed reference run would leave nothing meaningful to compare
    // with.
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{settings, input, dir.File("out.gpx")},
          std::vector<std::string>{settings, input, dir.File("OUT.GPX")},
          std::vector<std::string>{"-o", dir.File("out.gpx"), settings, input}}) {
      SCOPED_TRACE(args[0] + " " + input);
      // The output path is the second argument after -o and the third one otherwise.
      const std::string output = args[0] == "-o" ? args[1] : args[2];
      const auto r = test::Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(output), expected.out);
    }
  }
}

// The joined document of a pocket query, byte for byte: the caches'
// declaration, root and metadata, their waypoints, then the additional
// waypoints (their metadata left out), then the caches' end; one set of
// unique names across both.
TEST(GpxJoin, APocketQueryJoinedByteForByte) {
  TempDir dir;
  // Both GC1 and PK1 lead to the number 1 under %i. GC1 is named first and keeps it, so PK1 comes
  // out as 12; with a separate set of names for each member it would be 1 again.
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %i\nWaypoint_Unique = Yes\n");
  // The creator and the document name differ from those of the caches, so anything taken from the
  // wrong document is visible in the result.
  const std::string waypoints =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" creator=\"w\">\n  <name>Waypoints</name>\n"
      "  <wpt lat=\"1\" lon=\"2\">\n    <name>PK1</name>\n  </wpt>\n</gpx>\n";
  // This declaration says utf-8 in lower case while the expected output says UTF-8: the program
  // writes its own declaration instead of copying this one.
  const std::string caches =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<gpx version=\"1.0\" creator=\"c\">\n"
      "  <name>Caches</name>\n  <wpt lat=\"1\" lon=\"2\">\n    <name>GC1</name>\n  </wpt>\n"
      "  <wpt lat=\"3\" lon=\"4\">\n    <name>GC2</name>\n  </wpt>\n</gpx>\n";
  const std::string zip =
      dir.Write("pq.zip", MakeZip({{"7-wpts.gpx", waypoints}, {"7.gpx", caches}}));
  const auto r = test::Run({settings, zip, dir.File("out.gpx")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.gpx")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.0\" creator=\"c\">\n"
            "  <name>Caches</name>\n  <wpt lat=\"1\" lon=\"2\">\n    <name>1</name>\n  </wpt>\n"
            "  <wpt lat=\"3\" lon=\"4\">\n    <name>2</name>\n  </wpt>\n"
            "  <wpt lat=\"1\" lon=\"2\">\n    <name>12</name>\n  </wpt>\n</gpx>\n");
}

// What the first document frames the join with, and what a later one
// brings: its waypoints with the blanks before them, the namespaces its
// root declares for them, the first document's line ends.
TEST(GpxJoin, WhatEachDocumentGives) {
  TempDir dir;
  // `joined` leaves out the declaration and the last line end, which the comparison below adds for
  // every row.
  struct Row {
    const char* label;
    std::string settings;
    std::string first;
    std::string second;
    std::string joined;
  };
  // 3 << 19 is 1,572,864 characters. The track follows the first document's waypoints, so all of
  // it has to be kept back until the second document's waypoints are written.
  const std::string track = "<trk><name>" + std::string(3 << 19, 't') + "</name></trk>";
  // In the namespace row the second root declares x and groundspeak. The first root already binds
  // x to the same URI, so only groundspeak is added to the waypoint, and the waypoint that
  // declares its own groundspeak keeps that one. The last row shows that versions are compared
  // after conversion: with GPX_Version = 1.0 the 1.1 waypoint's link becomes url and urlname, and
  // the two documents fit together.
  const Row rows[] = {
      {"the first document's routes and tracks stay at its end, however long", "",
       "<gpx version=\"1.0\"><wpt><name>A</name></wpt>\n" + track + "\n</gpx>",
       "<gpx version=\"1.0\"><metadata><name>m</name></metadata>\n <wpt><name>B</name></wpt>"
       "\n</gpx>",
       "<gpx version=\"1.0\"><wpt><name>A</name></wpt>\n <wpt><name>B</name></wpt>\n" + track +
           "\n</gpx>"},
      {"a first document without waypoints", "",
       "<gpx version=\"1.0\">\n  <name>n</name>\n</gpx>\n",
       "<gpx version=\"1.0\">\n  <wpt><name>B</name></wpt>\n  <wpt><name>C</name></wpt>\n</gpx>",
       "<gpx version=\"1.0\">\n  <name>n</name>\n  <wpt><name>B</name></wpt>\n  "
       "<wpt><name>C</name></wpt>\n</gpx>"},
      {"a later document without waypoints", "",
       "<gpx version=\"1.0\"><wpt><name>A</name></wpt></gpx>",
       "<gpx version=\"1.0\"><name>n</name></gpx>",
       "<gpx version=\"1.0\"><wpt><name>A</name></wpt></gpx>"},
      {"a first document of a track: the waypoints where GPX puts them, before it", "",
       "<gpx version=\"1.0\">\n  <name>n</name>\n  <trk><name>t</name></trk>\n</gpx>\n",
       "<gpx version=\"1.0\">\n  <wpt><name>B</name></wpt>\n</gpx>",
       "<gpx version=\"1.0\">\n  <name>n</name>\n  <wpt><name>B</name></wpt>\n  "
       "<trk><name>t</name></trk>\n</gpx>"},
      {"a first GPX 1.1 document of a route, however long, and its extensions", "",
       "<gpx version=\"1.1\"><metadata><name>m</name></metadata><rte><name>" +
           std::string(3 << 19, 'r') +
           "</name></rte><extensions><x:a xmlns:x=\"urn:x\"></x:a></extensions></gpx>",
       "<gpx version=\"1.1\"><wpt><name>B</name></wpt></gpx>",
       "<gpx version=\"1.1\"><metadata><name>m</name></metadata><wpt><name>B</name></wpt>"
       "<rte><name>" +
           std::string(3 << 19, 'r') +
           "</name></rte><extensions><x:a xmlns:x=\"urn:x\"></x:a></extensions></gpx>"},
      {"the namespaces a later root declares for its waypoints", "",
       "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" xmlns:x=\"urn:x\">"
       "<wpt><name>A</name></wpt></gpx>",
       "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" xmlns:x=\"urn:x\" "
       "xmlns:groundspeak=\"urn:g\"><wpt lat=\"1\"><groundspeak:cache/></wpt>"
       "<wpt xmlns:groundspeak=\"urn:own\"><groundspeak:cache/></wpt></gpx>",
       "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\" xmlns:x=\"urn:x\">"
       "<wpt><name>A</name></wpt><wpt lat=\"1\" xmlns:groundspeak=\"urn:g\">"
       "<groundspeak:cache></groundspeak:cache></wpt><wpt xmlns:groundspeak=\"urn:own\">"
       "<groundspeak:cache></groundspeak:cache></wpt></gpx>"},
      {"a GPX 1.1 document in the GPX 1.0 layout", "GPX_Version = 1.0\n",
       "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\">"
       "<wpt><name>A</name></wpt></gpx>",
       "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt><name>B</name>"
       "<link href=\"u\"><text>t</text></link></wpt></gpx>",
       "<gpx version=\"1.0\" xmlns=\"http://www.topografix.com/GPX/1/0\">"
       "<wpt><name>A</name></wpt><wpt><name>B</name><url>u</url><urlname>t</urlname></wpt>"
       "</gpx>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string settings = dir.Write("s.ini", row.settings);
    const auto r = test::Run({"-o", dir.File("all.gpx"), settings, dir.Write("1.gpx", row.first),
                              dir.Write("2.gpx", row.second)});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string joined = ReadFile(dir.File("all.gpx"));
    // The first document decides the line end, and one without any gets CRLF. The row whose second
    // document has no waypoints is such a case: its declaration and its end are both followed by
    // "\r\n".
    const std::string lineEnd = row.first.find('\n') != std::string::npos ? "\n" : "\r\n";
    // Exactly one line end closes the output, whether the first document ended with one, as in the
    // second row, or not, as in the first.
    EXPECT_EQ(joined, std::string(kDeclaration) + lineEnd + row.joined + lineEnd);
    EXPECT_TRUE(WellFormedWithNamespaces(joined));
  }
}

// The line ends of the joined document are the first document's, also
// where a later document's waypoints insert one with %n.
TEST(GpxJoin, TheFirstDocumentsLineEnds) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %I%n\n");
  // Puts the line end before the waypoint, after it and after the root, so each kind reaches the
  // program both between elements and at the end of the input.
  const auto document = [](std::string_view end, std::string_view name) {
    std::string gpx = "<gpx version=\"1.0\">";
    gpx.append(end).append("<wpt><name>").append(name).append("</name></wpt>");
    return gpx.append(end).append("</gpx>").append(end);
  };
  for (const std::string_view first : {"\n", "\r\n", "\r"}) {
    for (const std::string_view second : {"\n", "\r\n", "\r"}) {
      // PrintToString shows the control characters as escapes; raw ones would garble the trace.
      SCOPED_TRACE(testing::PrintToString(std::string(first) + "|" + std::string(second)));
      const auto r = test::Run({"-o", dir.File("all.gpx"), settings,
                                dir.Write("1.gpx", document(first, "GCA")),
                                dir.Write("2.gpx", document(second, "GCB"))});
      EXPECT_EQ(r.status, 0) << r.err;
      // Line ends in text reach the reader as LF whatever the input had.
      const std::string end(first);
      // Only what the program itself adds follows the first document: the end of the declaration,
      // the %n in both names and the last line end. With CRLF first and LF second, B is still
      // followed by CRLF, while the blanks between elements are a bare LF in all nine pairs.
      EXPECT_EQ(ReadFile(dir.File("all.gpx")),
                std::string(kDeclaration) + end + "<gpx version=\"1.0\">\n<wpt><name>A" + end +
                    "</name></wpt>\n<wpt><name>B" + end + "</name></wpt>\n</gpx>" + end);
    }
  }
}

// A document that one GPX document cannot hold beside the first is refused
// by its name before anything is written: the output keeps what it held and
// no temporary file stays.
TEST(GpxJoin, DocumentsThatCannotBeJoinedAreRefused) {
  TempDir dir;
  const std::string first = Document({"GC1"});
  // The member of the other version stands first in the archive, but the expected message measures
  // it against q.gpx, since the caches open the join.
  const std::string query = dir.Write(
      "pq.zip",
      MakeZip({{"q-wpts.gpx", Document({"PK1"}, "", "<gpx version=\"1.1\">")}, {"q.gpx", first}}));
  const std::string a = dir.Write("a.gpx", first);
  const std::string b = dir.File("b.gpx");
  std::string track = Document({"GC2"});
  // Placed just before the end tag, the track follows the waypoint, which selects the "after its
  // first waypoint" message.
  track.insert(track.find("</gpx>"), "  <trk><name>t</name></trk>\n");
  struct Row {
    const char* label;
    std::string settings;
    /// The document after a.gpx, b.gpx; none: the pocket query alone.
    std::string second;
    std::string err;
  };
  const std::string tail =
      "; a GPX document joined from several keeps only the waypoints of every document but the "
      "first\n";
  const std::string after = " after its first waypoint" + tail;
  const std::string beforeAny = " before any waypoint" + tail;
  const std::string versions = ": a GPX document joined from several holds one version\n";
  // Expected only where the setting would help: when 1.1 meets 1.0 and the settings do not ask for
  // it yet. The rows with the setting already on, or with a document that has no version, go
  // without it.
  const std::string hint = "GPX_Version = 1.0 in the settings writes both in the GPX 1.0 layout\n";
  // Metadata before the first waypoint is dropped, not refused, so in the row with a document name
  // and a track only <trk> is reported. The same holds for the opening <extensions> tag: it passes
  // as something before the waypoints, and the refusal comes at </extensions>, once a waypoint has
  // been seen.
  const Row rows[] = {
      {"another version", "", Document({"GC2"}, "", R"(<gpx version="1.1" creator="t">)"),
       b + ": Error: the document is GPX 1.1 and " + a + " is GPX 1.0" + versions + hint},
      {"another version, the GPX 1.0 layout already asked for", "GPX_Version = 1.0\n",
       Document({"GC2"}, "", R"(<gpx version="1.2">)"),
       b + ": Error: the document is GPX 1.2 and " + a + " is GPX 1.0" + versions},
      {"no version", "", "<gpx><wpt/></gpx>",
       b + ": Error: the document has no GPX version and " + a + " is GPX 1.0" + versions},
      {"a pocket query's member of another version", "", "",
       query + ", member q-wpts.gpx: Error: the document is GPX 1.1 and " + query +
           ", member q.gpx is GPX 1.0" + versions + hint},
      {"a track in the second document", "", track,
       b + ": Error: the document holds <trk>" + after},
      {"a route between its waypoints", "", "<gpx version=\"1.0\"><wpt/><rte/><wpt/></gpx>",
       b + ": Error: the document holds <rte>" + after},
      {"text after its first waypoint", "", "<gpx version=\"1.0\"><wpt/> x </gpx>",
       b + ": Error: the document holds text" + after},
      {"its waypoints inside another element", "",
       "<gpx version=\"1.0\"><extensions><wpt/>\n</extensions></gpx>",
       b + ": Error: the document holds </extensions>" + after},
      {"a document of a track, its metadata left out", "",
       "<gpx version=\"1.0\">\n  <name>n</name>\n  <trk><name>t</name></trk>\n</gpx>\n",
       b + ": Error: the document holds <trk>" + beforeAny},
      {"a route before its first waypoint", "", "<gpx version=\"1.0\"><rte/><wpt/></gpx>",
       b + ": Error: the document holds <rte>" + beforeAny},
      {"text before its first waypoint", "", "<gpx version=\"1.0\"> x <wpt/></gpx>",
       b + ": Error: the document holds text" + beforeAny},
  };
  // Existing content makes an output that was emptied or replaced differ from one left alone.
  const std::string old = "the output as it was\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string settings = dir.Write("s.ini", row.settings);
    const std::string output = dir.Write("all.gpx", old);
    std::vector<std::string> args = {settings, query, output};
    if (!row.second.empty()) args = {"-o", output, settings, a, dir.Write("b.gpx", row.second)};
    // Taken after the settings, the old output and the inputs are in place, so any difference
    // afterwards comes from the run itself.
    const auto before = test::FilesIn(dir.path());
    const auto r = test::Run(args);
    // 17 is the status of a refused join; an output that is also an input ends with 4 instead.
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(output), old);
    EXPECT_EQ(test::FilesIn(dir.path()), before);
  }
}

// A destination that is written where it stands, a symbolic link, gets the
// joined document only once it is complete: a refused document leaves the
// file it leads to as it was.
TEST(GpxJoin, ALinkedDestinationKeepsItsFileOnARefusal) {
  if (test::kWindows) GTEST_SKIP() << "symbolic links need rights a Windows user may not have";
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string target = dir.Write("target.gpx", "kept\n");
  std::filesystem::create_symlink(target, dir.File("link.gpx"));
  const std::string a = dir.Write("a.gpx", Document({"GC1"}));
  const std::string b = dir.Write("b.gpx", Document({"GC2"}, "", R"(<gpx version="1.1">)"));
  auto r = test::Run({"-o", dir.File("link.gpx"), settings, a, b});
  EXPECT_EQ(r.status, 17);
  EXPECT_EQ(ReadFile(target), "kept\n");
  // The full listing would reveal a temporary file left beside the link or its target.
  EXPECT_EQ(test::FilesIn(dir.path()),
            (std::vector<std::string>{"a.gpx", "b.gpx", "link.gpx", "s.ini", "target.gpx"}));
  // The same input may be given twice. Without Waypoint_Unique in the settings its name simply
  // appears twice.
  r = test::Run({"-o", dir.File("link.gpx"), settings, a, a});
  EXPECT_EQ(r.status, 0) << r.err;
  // Renaming a finished file over the destination would turn the link into a regular file; the
  // content has to go through it into the target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.gpx")));
  EXPECT_EQ(Names(ReadFile(target)), (std::vector<std::string>{"GC1", "GC1"}));
}

// The output is the second input, which would be overwritten before or while it is read. The
// refusal must leave its content untouched.
TEST(GpxJoin, AnOutputThatIsAnInputIsRefused) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string a = dir.Write("a.gpx", Document({"GC1"}));
  const std::string b = dir.Write("b.gpx", Document({"GC2"}));
  const auto r = test::Run({"-o", b, settings, a, b});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error opening output file: " + b + "\nThe output file is the input file.\n");
  EXPECT_EQ(ReadFile(b), Document({"GC2"}));
}

// The two files of a real pocket query.
struct RealQuery {
  // Both members are paths in UTF-8, not contents: they are passed as program arguments and to
  // ReadFile.
  std::string caches;
  std::string waypoints;
};

// Empty when there is no corpus, and callers must then skip. Whether the two files exist in the
// corpus is not checked here.
std::optional<RealQuery> RealPocketQuery() {
  const auto corpus = test::PublicCorpus();
  if (!corpus) return std::nullopt;
  return RealQuery{test::Utf8Of(*corpus / "cachebox3-6004539_HomeZone.gpx"),
                   test::Utf8Of(*corpus / "cachebox3-6004539_HomeZone-wpts.gpx")};
}

// A real pocket query's two files joined, as files and as the zip they come
// in: every waypoint once, with the names a run over both gives them, in a
// document a parser that follows namespaces reads.
TEST(GpxJoin, ARealPocketQueryJoined) {
  const auto query = RealPocketQuery();
  if (!query) GTEST_SKIP() << "the public corpus is not beside the checkout";
  TempDir dir;
  const std::string settings =
      dir.Write("s.ini", "Waypoint_Format = %C%I\nWaypoint_Unique = Yes\n");
  // The waypoints go in first and the member names lack the prefix of the files on disk, so equal
  // output below shows that neither the archive's order nor these names affect the join.
  const std::string zip =
      dir.Write("6004539.zip", MakeZip({{"6004539_HomeZone-wpts.gpx", ReadFile(query->waypoints)},
                                        {"6004539_HomeZone.gpx", ReadFile(query->caches)}}));
  const std::string each = dir.File("each.gpx");
  const std::string whole = dir.File("whole.gpx");
  ASSERT_EQ(test::Run({"-o", each, settings, query->caches, query->waypoints}).status, 0);
  ASSERT_EQ(test::Run({settings, zip, whole}).status, 0);
  const std::string joined = ReadFile(each);
  // With both results identical, the checks on `joined` below hold for the archive as well.
  EXPECT_EQ(ReadFile(whole), joined);
  EXPECT_TRUE(WellFormedWithNamespaces(joined));

  // The names the run gives the two files one after the other, into a
  // folder, are the names of the joined document.
  TempDir target;
  // One run over both files, not two, so that the unique names are chosen across both just as they
  // are in the join.
  ASSERT_EQ(
      test::Run({"-t", target.path().string(), settings, query->caches, query->waypoints}).status,
      0);
  std::vector<std::string> expected =
      Names(ReadFile(target.File("cachebox3-6004539_HomeZone.gpx")));
  const auto more = Names(ReadFile(target.File("cachebox3-6004539_HomeZone-wpts.gpx")));
  // The fixed counts keep the comparison from passing on two empty lists, should Names find
  // nothing in any of the files.
  EXPECT_EQ(expected.size(), 500u);
  EXPECT_EQ(more.size(), 183u);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(Names(joined), expected);
  // A set drops duplicates, so equal sizes mean that no name occurs twice among the 683.
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), expected.size());
}

// gpsbabel reads every waypoint of the joined pocket query.
TEST(GpxJoin, GpsbabelReadsTheJoinedPocketQuery) {
  if (test::kWindows || test::kWeb) GTEST_SKIP() << "gpsbabel is a program of the build machine";
  // The shell's "command -v" fails for a program it cannot find; its output is discarded, as only
  // the status matters.
  if (std::system("command -v gpsbabel > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gpsbabel is not installed";
  }
  const auto query = RealPocketQuery();
  if (!query) GTEST_SKIP() << "the public corpus is not beside the checkout";
  TempDir dir;
  const std::string settings =
      dir.Write("s.ini", "Waypoint_Format = %C%I\nWaypoint_Unique = Yes\n");
  const std::string joined = dir.File("joined.gpx");
  ASSERT_EQ(test::Run({"-o", joined, settings, query->caches, query->waypoints}).status, 0);
  // gpsbabel writes back every waypoint its reader took.
  const std::string seen = dir.File("seen.gpx");
  // The single quotes keep paths with spaces whole in the shell command.
  ASSERT_EQ(0,
            std::system(("gpsbabel -i gpx -f '" + joined + "' -o gpx -F '" + seen + "'").c_str()));
  std::vector<std::string> read = Names(ReadFile(seen));
  std::vector<std::string> written = Names(ReadFile(joined));
  // 500 caches and 183 additional waypoints; this also rules out a match between two empty lists.
  EXPECT_EQ(written.size(), 683u);
  // Sorting leaves the order gpsbabel writes in out of the comparison, while a waypoint lost or
  // doubled still makes the lists differ.
  std::sort(read.begin(), read.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(read, written);
}

}  // namespace
}  // namespace trailmark
