// Hostile input and failing surroundings: entity bombs, deep nesting, memory
// limits, foreign encodings, truncated documents and outputs that cannot be
// written. Every run of the program here is bounded in CPU time, so a hang
// fails the test instead of stalling the suite.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run.hpp"
#include "test_util.hpp"
#include "waypoint.hpp"

namespace trailmark {
namespace {

using test::ReadFile;
using test::RunOptions;
using test::RunResult;
using test::TempDir;

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::uint64_t kCpuSeconds = 20;

RunOptions Bounded() {
  RunOptions options;
  options.cpuSecondsLimit = kCpuSeconds;
#ifndef TRAILMARK_UNDER_ASAN
  // The sanitizer runtime reserves terabytes of address space, so only the
  // plain build can also bound memory this way.
  options.addressSpaceLimit = std::uint64_t{512} << 20;
#endif
  return options;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string_view::npos;
       pos = text.find(what, pos + what.size())) {
    ++n;
  }
  return n;
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// ---- entity bombs and deep nesting -------------------------------------------

// Ten levels of entities, each holding ten references to the one below: a
// billion copies of "lol" when fully expanded. The reference stands on line 15.
std::string EntityBomb(std::string_view body) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY lol0 \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"" +
           Repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">\n";
  }
  doc += "]>\n<gpx>\n";
  doc += body;
  doc += "\n</gpx>\n";
  return doc;
}

TEST(Fault, EntityBombEndsWithParseError) {
  const struct {
    const char* label;
    std::string body;
  } rows[] = {
      {"in text outside waypoints", "<desc>&lol9;</desc>"},
      {"in a waypoint name", "<wpt lat=\"1\" lon=\"2\"><name>&lol9;</name></wpt>"},
      {"in an attribute value", "<wpt lat=\"&lol9;\" lon=\"2\"></wpt>"},
  };
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %N%I\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string input = dir.Write("in.gpx", EntityBomb(row.body));
    const auto r = test::Run({settings, input}, Bounded());
    EXPECT_EQ(r.status, 6);
    if (kParserLacksDtdFixes) {
      // Refused at the subset, before a declaration is read.
      EXPECT_EQ(r.err, test::InternalSubsetRefusal(2));
      EXPECT_EQ(r.out, kDeclaration);
      continue;
    }
    EXPECT_EQ(r.err,
              "Parse error at line 15:\n"
              "limit on input amplification factor (from DTD and entities) breached\n");
    // Expat counts the bytes its entities expand to and enforces its
    // amplification limit from 8 MiB of them on: how much of the expansion
    // is written before the parse stops depends on the expat version, but
    // never that much.
    EXPECT_TRUE(r.out.starts_with(kDeclaration));
    EXPECT_LT(r.out.size(), std::size_t{8} << 20);
  }
}

TEST(Fault, DeepNestingPassesThrough) {
  const std::string open = Repeat("<a>", 100000);
  const std::string close = Repeat("</a>", 100000);
  const struct {
    const char* label;
    std::string doc;
    std::string err;
  } rows[] = {
      {"outside waypoints", "<gpx>" + open + "x" + close + "</gpx>", "holds no waypoints\n"},
      {"inside a waypoint",
       "<gpx><wpt lat=\"1\" lon=\"2\">" + open + "<name>GC1</name>" + close + "</wpt></gpx>", ""},
  };
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string input = dir.Write("in.gpx", row.doc);
    const auto r = test::Run({settings, input}, Bounded());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, row.err.empty() ? "" : "Warning: " + input + " " + row.err);
    // No line end anywhere in the input, so both framing line ends are CR LF.
    EXPECT_EQ(r.out, std::string(kDeclaration) + "\r\n" + row.doc + "\r\n");
  }
}

struct InProcessRun {
  std::optional<ParseFailure> failure;
  std::string out;
};

// One run as the program makes it, on `document` from memory and with the
// output kept in memory.
InProcessRun RunInProcess(const SettingsList& settings, std::string_view document) {
  RewriteContext context{SettingsList(settings)};
  const FilePtr output = test::TempStream();
  const FilePtr input = test::InputStream(document);
  InProcessRun run;
  {
    StreamSink sink(output.get());
    run.failure = TryRunDocument(context, FileByteSource(input.get()), sink);
  }
  run.out = test::StreamText(output.get());
  return run;
}

// ---- memory exhaustion --------------------------------------------------------

// Memory runs out in the program's own strings or inside the parser: either
// way the run ends with the memory failure.
TEST(Fault, WaypointLargerThanMemoryLimit) {
  if (const char* why = test::NoAddressSpaceLimit()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  struct Row {
    const char* label;
    std::string document;
    std::uint64_t megabytes;
  };
  const Row rows[] = {
      {"a waypoint's text",
       "<gpx><wpt><desc>" + std::string(32u << 20, 'x') + "</desc></wpt></gpx>", 24},
      // Enough for the parser's read buffer, not for the attribute's copy.
      {"an attribute the parser holds whole",
       "<gpx><wpt a=\"" + std::string(4u << 20, 'x') + "\"></wpt></gpx>", 22},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string input = dir.Write("big.gpx", row.document);
    RunOptions options;
    options.addressSpaceLimit = row.megabytes << 20;
    options.cpuSecondsLimit = kCpuSeconds;
    const auto r = test::Run({settings, input}, options);
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, "Unable to allocate memory!\n");
    // What came before the waypoint stays written; none of the waypoint does.
    EXPECT_EQ(r.out, std::string(kDeclaration) + "\r\n<gpx>");
  }
}

// A waypoint of megabytes costs a small multiple of its own size: it runs
// under address-space limits far below what a fixed large buffer would take,
// and a 20 MB one under less than three times its size, as plain string
// growth allows.
TEST(Fault, LargeWaypointsRunUnderModestAddressSpaceLimits) {
  if (const char* why = test::NoAddressSpaceLimit()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string settingsText = "Waypoint_Format = %C%I\nDesc_Format = %N by %P, %L\n";
  const std::string settingsPath = dir.Write("s.ini", settingsText);
  SettingsList settings;
  WriteDefaultSettings(settings);
  ReadSettings(settings, settingsPath.c_str());
  const std::string log =
      "<groundspeak:log id=\"1\"><groundspeak:type>Found it</groundspeak:type>"
      "<groundspeak:text encoded=\"False\">" +
      std::string(100, 'x') + " &amp; thanks</groundspeak:text></groundspeak:log>\n";
  for (const std::size_t megabytes : {1u, 10u, 20u}) {
    const std::string document =
        "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>GC1A2B</name><urlname>Mill</urlname>"
        "<sym>Geocache</sym><groundspeak:cache available=\"True\"><groundspeak:placed_by>Anna"
        "</groundspeak:placed_by><groundspeak:type>Traditional Cache</groundspeak:type>"
        "<groundspeak:logs>\n" +
        Repeat(log, (megabytes << 20) / log.size()) +
        "</groundspeak:logs></groundspeak:cache></wpt>\n<wpt><name>GC3</name></wpt>\n</gpx>\n";
    const InProcessRun expected = RunInProcess(settings, document);
    ASSERT_FALSE(expected.failure);
    ASSERT_NE(expected.out.find("<name>T1A2B</name>"), std::string::npos);
    const std::string input = dir.Write("big.gpx", document);
    for (const std::uint64_t limit : {std::uint64_t{megabytes < 20 ? 70u : 64u} << 20,
                                      std::uint64_t{megabytes < 20 ? 120u : 80u} << 20}) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB under " + std::to_string(limit >> 20) + " MiB");
      RunOptions options;
      options.addressSpaceLimit = limit;
      options.cpuSecondsLimit = kCpuSeconds;
      const auto r = test::Run({settingsPath, input}, options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == expected.out);
    }
  }
}

// ---- encodings ----------------------------------------------------------------

// Code points of UTF-8 text below U+10000 (all this file's texts are).
std::vector<char32_t> CodePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if (c < 0xE0) {
      out.push_back(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
      i += 2;
    } else {
      out.push_back(((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                    (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu));
      i += 3;
    }
  }
  return out;
}

std::string Utf16(std::string_view utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char32_t cp : CodePoints(utf8)) {
    const char hi = static_cast<char>(cp >> 8);
    const char lo = static_cast<char>(cp & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Latin1(std::string_view utf8) {
  std::string out;
  for (char32_t cp : CodePoints(utf8)) out.push_back(static_cast<char>(cp));
  return out;
}

std::string EncodedDocument(std::string_view encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
         "\"?>\n"
         "<gpx creator=\"Zoë\">\n"
         "  <desc>Grüße aus Zürich &amp; Genève</desc>\n"
         "  <wpt lat=\"47.3\" lon=\"8.5\">\n"
         "    <name>GC1A2B</name>\n"
         "    <urlname>Café Crème</urlname>\n"
         "    <groundspeak:cache available=\"True\">\n"
         "      <groundspeak:name>Café Crème</groundspeak:name>\n"
         "      <groundspeak:owner>Zoë</groundspeak:owner>\n"
         "      <groundspeak:type>Traditional Cache</groundspeak:type>\n"
         "    </groundspeak:cache>\n"
         "  </wpt>\n"
         "</gpx>\n";
}

TEST(Fault, ForeignEncodingsComeOutAsUtf8) {
  TempDir dir;
  const std::string settings =
      dir.Write("s.ini", "Waypoint_Format = %C%I\nDesc_Format = %N von %O\n");
  const auto utf8 =
      test::Run({settings, dir.Write("utf8.gpx", EncodedDocument("UTF-8"))}, Bounded());
  ASSERT_EQ(utf8.status, 0);
  ASSERT_NE(utf8.out.find("<gpx creator=\"Zoë\">\n  <desc>Grüße aus Zürich &amp; Genève</desc>"),
            std::string::npos);
  ASSERT_NE(utf8.out.find("<groundspeak:name>Café Crème von Zoë</groundspeak:name>"),
            std::string::npos);

  const struct {
    const char* label;
    std::string bytes;
  } rows[] = {
      {"UTF-16 little-endian", Utf16(EncodedDocument("UTF-16"), false)},
      {"UTF-16 big-endian", Utf16(EncodedDocument("UTF-16"), true)},
      {"ISO-8859-1", Latin1(EncodedDocument("ISO-8859-1"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto r = test::Run({settings, dir.Write("in.gpx", row.bytes)}, Bounded());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, utf8.out);
  }
}

TEST(Fault, UnknownEncodingIsParseError) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const auto r = test::Run({settings, dir.Write("in.gpx", EncodedDocument("KOI8-R"))}, Bounded());
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "Parse error at line 1:\nunknown encoding\n");
  EXPECT_EQ(r.out, kDeclaration);
}

// ---- truncated documents --------------------------------------------------------

std::size_t WaypointStarts(std::string_view text) {
  return Count(text, "<wpt ") + Count(text, "<wpt>");
}

TEST(Fault, TruncatedDocumentAtEveryByte) {
  const std::string document = ReadFile(TRAILMARK_SOURCE_DIR "/examples/sample.gpx");
  ASSERT_GT(document.size(), 1000u);
  SettingsList settings;
  WriteDefaultSettings(settings);
  ReadSettings(settings, TRAILMARK_SOURCE_DIR "/examples/handheld.ini");

  const InProcessRun whole = RunInProcess(settings, document);
  ASSERT_FALSE(whole.failure);
  ASSERT_EQ(WaypointStarts(whole.out), WaypointStarts(document));
  const std::size_t rootEnd = document.find("</gpx>") + 6;
  const std::string_view wholeBody =
      std::string_view(whole.out).substr(0, whole.out.size() - 1);  // less the final line end

  for (std::size_t cut = 0; cut <= document.size(); ++cut) {
    const std::string_view prefix = std::string_view(document).substr(0, cut);
    const InProcessRun run = RunInProcess(settings, prefix);
    if (cut >= rootEnd) {
      ASSERT_FALSE(run.failure) << "cut at " << cut;
      ASSERT_EQ(run.out, whole.out) << "cut at " << cut;
      continue;
    }
    ASSERT_TRUE(run.failure) << "cut at " << cut;
    ASSERT_EQ(run.failure->status, ExitStatus::kParseError) << "cut at " << cut;
    ASSERT_TRUE(run.failure->message.starts_with("Parse error at line ")) << "cut at " << cut;
    // Output streams in document order, so a cut run writes a prefix of the
    // whole run's output, and exactly the waypoints whose end tag it read.
    ASSERT_TRUE(wholeBody.starts_with(run.out)) << "cut at " << cut;
    ASSERT_EQ(WaypointStarts(run.out), Count(prefix, "</wpt>")) << "cut at " << cut;
    ASSERT_EQ(Count(run.out, "</wpt>"), Count(prefix, "</wpt>")) << "cut at " << cut;
  }
}

TEST(Fault, TruncatedDocumentRunsOfTheProgram) {
  const std::string document = ReadFile(TRAILMARK_SOURCE_DIR "/examples/sample.gpx");
  const std::string settingsPath = TRAILMARK_SOURCE_DIR "/examples/handheld.ini";
  SettingsList settings;
  WriteDefaultSettings(settings);
  ReadSettings(settings, settingsPath.c_str());
  const std::size_t firstEnd = document.find("</wpt>") + 6;
  const struct {
    const char* label;
    std::size_t cut;
    int status;
  } rows[] = {
      {"inside the first waypoint", firstEnd - 20, 6},
      {"right after the first waypoint", firstEnd, 6},
      {"inside the closing root tag", document.find("</gpx>") + 3, 6},
      {"after the root element", document.find("</gpx>") + 6, 0},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string input = dir.Write("cut.gpx", document.substr(0, row.cut));
    const auto r = test::Run({settingsPath, input}, Bounded());
    const InProcessRun expected = RunInProcess(settings, document.substr(0, row.cut));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, expected.failure ? expected.failure->message : "");
    EXPECT_EQ(r.out, expected.out);
  }
}

// ---- settings lines at the length limit ------------------------------------------

// Found by the format fuzzer: a settings line longer than the line limit was
// cut inside a multi-byte character, so a valid UTF-8 settings file gave a
// value, and then a name, that was not valid UTF-8.
TEST(Fault, LongSettingsLineKeepsCharactersWhole) {
  const std::string key = "Traditional_Prefix = ";
  const struct {
    const char* label;
    std::string character;
    std::size_t bytesBeforeLimit;  // of the character, before the line limit
  } rows[] = {
      {"2-byte character, 1 byte before", "\xC3\xA9", 1},
      {"3-byte character, 1 byte before", "\xE2\x82\xAC", 1},
      {"3-byte character, 2 bytes before", "\xE2\x82\xAC", 2},
      {"4-byte character, 3 bytes before", "\xF0\x9F\x8C\xB2", 3},
      {"character ending at the limit", "\xC3\xA9", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string head(kMaxSettingsLine - key.size() - row.bytesBeforeLimit, 'a');
    const std::string text = key + head + row.character + "Tail = ok\n";
    SettingsList settings;
    EXPECT_TRUE(ReadSettingsStream(settings, test::InputStream(text).get()));
    EXPECT_EQ(GetSetting(settings, "Traditional_Prefix"), head + row.character);
    // The rest of the physical line is the next line.
    EXPECT_EQ(GetSetting(settings, "Tail"), "ok");
  }
}

// ---- inputs that cannot be read --------------------------------------------------

// A read that fails names the document as a parse error does: the file
// among several inputs, an archive's member always, a file read alone not.
TEST(Fault, ReadErrorsNameTheDocumentAsParseErrorsDo) {
  const ByteSource failing{[](void*, char*, std::size_t, std::optional<ParseFailure>& failure) {
                             failure = ReadFailure();
                             return std::size_t{0};
                           },
                           nullptr};
  const ArchiveMember member{0, "q.gpx", true};
  const struct {
    const char* label;
    InputDocument document;
    bool severalInputs;
    std::string err;
  } rows[] = {
      {"a file read alone", {nullptr, "b.gpx", failing}, false, "Read error\n"},
      {"a file among several", {nullptr, "b.gpx", failing}, true, "b.gpx: Read error\n"},
      {"an archive's member",
       {&member, "q.zip, member q.gpx", failing},
       false,
       "q.zip, member q.gpx: Read error\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RewriteContext context{SettingsList()};
    const FilePtr output = test::TempStream();
    StreamSink sink(output.get());
    const auto failure = RunInputDocument(context, row.document, sink, row.severalInputs);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, ExitStatus::kReadError);
    EXPECT_EQ(failure->message, row.err);
  }
}

// ---- outputs that cannot be written ----------------------------------------------

TEST(Fault, UnwritableOutput) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string input = TRAILMARK_SOURCE_DIR "/examples/sample.gpx";
  const std::string missing = dir.File("no-such-dir/out.gpx");
  RunOptions toFull = Bounded();
  toFull.stdoutPath = "/dev/full";
  RunOptions closed = Bounded();
  closed.closeStdout = true;
  RunOptions closedWithStdin = closed;
  closedWithStdin.input = ReadFile(input);
  const struct {
    const char* label;
    std::vector<std::string> args;
    RunOptions options;
    int status;
    std::string err;
  } rows[] = {
      {"full device as standard output", {settings, input}, toFull, 7, "Error writing output\n"},
      {"full device as output file",
       {settings, input, "/dev/full"},
       Bounded(),
       7,
       "Error writing output file: /dev/full\nNo space left on device\n"},
      {"closed standard output", {settings, input}, closed, 7, "Error writing output\n"},
      {"closed standard output, input on standard input",
       {settings},
       closedWithStdin,
       7,
       "Error writing output\n"},
      {"output in a missing directory",
       {settings, input, missing},
       Bounded(),
       4,
       "Error opening output file: " + missing + "\nNo such file or directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Windows has no device that is always full; node starts a program
    // whose standard output is closed with it open on /dev/null.
    if (test::kWindows && (row.options.stdoutPath || row.args.back() == "/dev/full")) continue;
    if (test::kWeb && row.options.closeStdout) continue;
    const auto r = test::Run(row.args, row.options);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
  }
}

}  // namespace
}  // namespace trailmark
