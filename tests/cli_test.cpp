// The program as a user runs it: arguments, statuses, messages and the
// framing of the output document.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::ReadFile;
using test::RunOptions;
using test::TempDir;
using namespace std::string_literals;

const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The usage an argument error prints before what was wrong.
const std::string kUsage =
    "trailmark - Part of trailkit 1.2\n"
    "Error:  Incorrect arguments\n"
    "    trailmark settings.ini   (reads file from stdin, writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx   (writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx output.gpx\n"
    "    trailmark -t DIR settings.ini INPUT...\n"
    "    trailmark -o FILE settings.ini INPUT...\n"
    "    trailmark --receiver[=ROOT] [-o NAME] settings.ini INPUT...\n"
    "    trailmark --check settings.ini\n"
    "    trailmark --preview settings.ini [INPUT...]\n"
    "    trailmark --receivers\n"
    "    trailmark --help\n"
    "    trailmark --version\n";

const std::string kInput = "<gpx>\n<name>x</name>\n</gpx>\n";

RunOptions Stdin(const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
  return options;
}

RunOptions Limited(std::uint64_t addressSpace) {
  RunOptions options;
  options.addressSpaceLimit = addressSpace;
  return options;
}

// A command line that names no run prints the usage and what was wrong,
// ends with status 1 and opens nothing: an unknown option is no settings
// file.
TEST(Cli, ArgumentErrorsSayWhatWasWrong) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string input = dir.Write("in.gpx", kInput);
  const std::string out = dir.File("out.gpx");
  struct Row {
    std::vector<std::string> args;
    std::string reason;
  };
  const Row rows[] = {
      {{}, "The settings file is missing."},
      {{settings, input, out, dir.File("extra.gpx")},
       "Too many arguments: " + dir.File("extra.gpx") +
           "; without -t or -o a run takes the settings file, an input and an output."},
      {{"-x", settings}, "Unknown option: -x (a file of that name is given as ./-x or after --)"},
      {{settings, input, "--frobnicate"},
       "Unknown option: --frobnicate (a file of that name is given as ./--frobnicate or after "
       "--)"},
      {{"--target-directory"}, "-t needs a folder."},
      {{"--target-directory=", settings, input}, "-t needs a folder."},
      {{"-t", dir.path().string(), settings},
       "No input follows the settings file; -t needs at least one."},
      {{"-o", dir.File("all.zip")}, "The settings file is missing."},
      {{"-o", dir.File("a.zip"), "-t", dir.path().string(), settings, input},
       "-o and -t cannot be given together."},
      {{"-t", dir.path().string(), "-t", dir.path().string(), settings, input},
       "-t is given twice."},
      {{"--check"}, "The settings file is missing."},
      {{"--check", settings, input},
       "Too many arguments: " + input + "; --check takes the settings file alone."},
      {{"--check", "-t", dir.path().string(), settings},
       "--check and -t cannot be given together."},
      {{"--preview"}, "The settings file is missing."},
      {{"--help", "x.gpx"}, "Too many arguments: x.gpx; --help takes no file."},
      {{"none.ini", "--version"}, "Too many arguments: none.ini; --version takes no file."},
      {{"--receivers", "/media"}, "Too many arguments: /media; --receivers takes no file."},
      {{"--check", "--preview", settings}, "--check and --preview cannot be given together."},
  };
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& arg : row.args) label += arg + " ";
    SCOPED_TRACE(label);
    const auto result = test::Run(row.args, Stdin(kInput));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kUsage + row.reason + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // An -o output named as none of its kinds keeps its message of its own.
  const std::string kml = dir.File("out.kml");
  const auto unnamed = test::Run({"-o", kml, settings, input});
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_EQ(unnamed.err, "Error: the output of -o is named .gpx, .ggz or .zip: " + kml + "\n");
  EXPECT_FALSE(std::filesystem::exists(kml));
}

// The options as GNU tools take them: a value after a blank or attached,
// options before, among or after the files, `--` ending them, so that a
// settings file named like an option is read as one; `-` alone names a
// file.
TEST(Cli, OptionsAsGnuToolsTakeThem) {
  TempDir dir;
  const std::string settings = dir.Write("-x.ini", "Waypoint_Format = %C%I\n");
  const std::string input = dir.Write("in.gpx", "<gpx><wpt><name>GC12</name></wpt></gpx>");
  const auto expected = test::Run({"--", settings, input});
  ASSERT_EQ(expected.status, 0) << expected.err;
  EXPECT_NE(expected.out.find("<name>W12</name>"), std::string::npos);
  const std::string t = dir.File("t");
  const std::string zip = dir.File("all.zip");
  const std::vector<std::string> rows[] = {
      {"-t", t, "--", settings, input},
      {"-t" + t, "--", settings, input},
      {"--target-directory", t, "--", settings, input},
      {"--target-directory=" + t, "--", settings, input},
      {settings, input, "-t", t},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove_all(t);
    std::filesystem::create_directory(t);
    const auto result = test::Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(t + "/in.gpx"), expected.out);
  }
  for (const auto& args : {std::vector<std::string>{"--output", zip, "--", settings, input},
                           {"-o" + zip, "--", settings, input}}) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove(zip);
    const auto result = test::Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(zip));
  }
  // Named as the folder holds them, a file whose name starts with `-` is
  // given after `--` or with `./`; `-` is a file's name, here a missing
  // one, as it always was.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto afterDashes = test::Run({"--", "-x.ini", "in.gpx"});
  const auto dotted = test::Run({"./-x.ini", "in.gpx"});
  const auto dash = test::Run({"--", "-x.ini", "-"});
  std::filesystem::current_path(before);
  EXPECT_EQ(afterDashes.out, expected.out);
  EXPECT_EQ(dotted.out, expected.out);
  EXPECT_EQ(dash.status, 3);
  EXPECT_EQ(dash.err, "Error opening input file: -\nNo such file or directory\n");
}

TEST(Cli, SettingsFailuresComeFirst) {
  TempDir dir;
  const std::string missing = dir.File("missing.ini");
  const std::string output = dir.File("out.gpx");
  // A missing settings file is reported even though the input is missing
  // too, and no output file is created.
  auto result = test::Run({missing, dir.File("missing.gpx"), output});
  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.err,
            "Error opening settings file: " + missing + "\nNo such file or directory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(output));

  result = test::Run({missing}, Stdin(kInput));
  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.err,
            "Error opening settings file: " + missing + "\nNo such file or directory\n");
  EXPECT_EQ(result.out, "");

  // A folder is said to be one, on every system (it opens on POSIX, not on
  // Windows).
  const std::string directory = dir.path().string();
  result = test::Run({directory, dir.Write("in.gpx", kInput), output});
  EXPECT_EQ(result.status, 10);
  EXPECT_EQ(result.err,
            "Error opening settings file: " + directory + "\nIt is a folder, not a file\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The settings file forgotten, the first input is taken for it: a run, the
// preview and every output form refuse it before anything is written.
TEST(Cli, AFileOfAnotherKindNamedAsSettingsIsRefused) {
  TempDir dir;
  const std::string pq1 = dir.Write("pq1.zip", test::MakeZip({{"1.gpx", kInput}}));
  const std::string pq2 = dir.Write("pq2.zip", test::MakeZip({{"2.gpx", kInput}}));
  const std::string a = dir.Write("a.gpx", kInput);
  const std::string b = dir.Write("b.gpx", kInput);
  const std::string image = dir.Write("map.png", "\x89PNG\r\n\x1A\n"s + std::string(8, '\0'));
  const std::string target = dir.File("target");
  std::filesystem::create_directory(target);
  const std::string tail =
      ", not a settings file; a run takes the settings file first: trailmark settings.ini "
      "gpxfile.gpx\n";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {"-t with two pocket queries",
       {"-t", target, pq1, pq2},
       pq1 + ":1: this is a zip archive" + tail},
      {"two documents and an output",
       {a, b, dir.File("x.gpx")},
       a + ":1: this is an XML document" + tail},
      {"an archive and an output",
       {pq1, pq2, dir.File("x.zip")},
       pq1 + ":1: this is a zip archive" + tail},
      {"a GGZ of two documents",
       {"-o", dir.File("x.ggz"), a, b},
       a + ":1: this is an XML document" + tail},
      {"an image", {image, a}, image + ":1: this is binary data" + tail},
      {"the preview", {"--preview", pq1, pq2}, pq1 + ":1: this is a zip archive" + tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = test::Run(row.args);
    EXPECT_EQ(result.status, 14);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(target));
    for (const char* output : {"x.gpx", "x.zip", "x.ggz"}) {
      EXPECT_FALSE(std::filesystem::exists(dir.File(output))) << output;
    }
  }
}

TEST(Cli, MissingInputLeavesAnExistingOutputUntouched) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string missing = dir.File("missing.gpx");
  const std::string output = dir.Write("out.gpx", "keep me");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named output" : "standard output");
    const auto result =
        named ? test::Run({settings, missing, output}) : test::Run({settings, missing});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "Error opening input file: " + missing + "\nNo such file or directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(output), "keep me");
  }
}

TEST(Cli, OutputThatCannotBeOpened) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string input = dir.Write("in.gpx", kInput);
  const std::pair<std::string, std::string> rows[] = {
      {dir.File("no-such-dir/out.gpx"), "No such file or directory"},
      {dir.path().string(), "It is a folder, not a file"}};
  for (const auto& [output, reason] : rows) {
    SCOPED_TRACE(output);
    const auto result = test::Run({settings, input, output});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "Error opening output file: " + output + "\n" + reason + "\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Cli, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string input = dir.Write("in.gpx", kInput);
  test::CreateHardLink(input, dir.File("hardlink.gpx"));
  std::filesystem::create_directory(dir.File("sub"));
  std::vector<std::string> outputs = {
      input,
      dir.File("hardlink.gpx"),
      dir.File("sub/../in.gpx"),
  };
  if (test::kWindows) {
    // Names that are the same file only on Windows: another case, and
    // backslashes with a `.` step.
    outputs.push_back(dir.File("IN.GPX"));
    outputs.push_back(dir.path().string() + "\\.\\in.gpx");
  } else {
    // A symbolic link needs a privilege on Windows.
    std::filesystem::create_symlink(input, dir.File("symlink.gpx"));
    outputs.push_back(dir.File("symlink.gpx"));
  }
  for (const auto& output : outputs) {
    SCOPED_TRACE(output);
    const auto result = test::Run({settings, input, output});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err,
              "Error opening output file: " + output + "\nThe output file is the input file.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(input), kInput);
  }
  // Named the other way round, through the link as the input.
  auto result = test::Run({settings, dir.File("hardlink.gpx"), input});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(ReadFile(input), kInput);
}

TEST(Cli, FailedWritesEndWithStatus7) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string input = dir.Write("in.gpx", kInput);
  // More than any output buffer holds, so the failure shows while writing.
  const std::string large = dir.Write("large.gpx", "<gpx>" + std::string(300000, 'a') + "</gpx>");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<std::string> stdoutPath;
    bool closeStdout;
  };
  const Row rows[] = {
      {"named /dev/full", {settings, input, "/dev/full"}, {}, {}, false},
      {"named /dev/full, large output", {settings, large, "/dev/full"}, {}, {}, false},
      {"standard output is /dev/full", {settings, input}, {}, "/dev/full", false},
      {"standard output is /dev/full, reading standard input",
       {settings},
       kInput,
       "/dev/full",
       false},
      {"standard output is /dev/full, large output", {settings, large}, {}, "/dev/full", false},
      {"standard output closed", {settings, input}, {}, {}, true},
      {"standard output closed, reading standard input", {settings}, kInput, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Windows has no device that is always full; node starts a program
    // whose standard output is closed with it open on /dev/null.
    if (test::kWindows && (row.stdoutPath || row.args.back() == "/dev/full")) continue;
    if (test::kWeb && row.closeStdout) continue;
    RunOptions options;
    options.input = row.input;
    options.stdoutPath = row.stdoutPath;
    options.closeStdout = row.closeStdout;
    const auto result = test::Run(row.args, options);
    EXPECT_EQ(result.status, 7);
    // A named file is named, with the system's reason; standard output
    // is the output.
    EXPECT_EQ(result.err, row.args.back() == "/dev/full"
                              ? "Error writing output file: /dev/full\nNo space left on device\n"
                              : "Error writing output\n");
  }
}

// A folder, a missing file and one that may not be read are refused before
// anything is written, each with the system's reason (a folder in the same
// words on every system).
TEST(Cli, InputsThatCannotBeReadSayWhy) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string folder = dir.path().string();
  const std::string missing = dir.File("missing.gpx");
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Row> rows = {
      {"a folder",
       {settings, folder},
       "Error opening input file: " + folder + "\nIt is a folder, not a file\n"},
      {"a folder also as the output",
       {settings, folder, folder},
       "Error opening input file: " + folder + "\nIt is a folder, not a file\n"},
      {"a missing file among several",
       {"-t", folder, settings, dir.Write("a.gpx", kInput), missing},
       "Error opening input file: " + missing + "\nNo such file or directory\n"},
  };
#ifndef _WIN32
  // The superuser reads every file.
  if (::geteuid() != 0) {
    const std::string secret = dir.Write("secret.gpx", kInput);
    std::filesystem::permissions(secret, std::filesystem::perms::none);
    rows.push_back({"a file that may not be read",
                    {settings, secret},
                    "Error opening input file: " + secret + "\nPermission denied\n"});
  }
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = test::Run(row.args);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(Cli, MemoryExhaustionEndsWithStatus20) {
  if (const char* why = test::NoAddressSpaceLimit()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "Waypoint_Format = %C%I\n");
  constexpr std::uint64_t kLimit = std::uint64_t{16} << 20;
  // The limit lets the program run on a small document ...
  const auto small = test::Run({settings, dir.Write("small.gpx", kInput)}, Limited(kLimit));
  ASSERT_EQ(small.status, 0) << small.err;
  // ... but not hold a waypoint twice as large as the limit.
  const std::string huge =
      dir.Write("huge.gpx", "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>GC1</name><desc>" +
                                std::string(32 << 20, 'a') + "</desc></wpt>\n</gpx>\n");
  const auto result = test::Run({settings, huge}, Limited(kLimit));
  EXPECT_EQ(result.status, 20);
  EXPECT_EQ(result.err, "Unable to allocate memory!\n");
}

// An input without waypoints is written as it is, and the run says so on
// standard error once it has succeeded, its status unchanged; a run that
// fails says only why.
TEST(Cli, AnInputWithoutWaypointsIsNamedInAWarning) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string caches =
      dir.Write("caches.gpx",
                "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\"><wpt lat=\"1\" lon=\"2\">"
                "<name>GC1</name></wpt></gpx>\n");
  const std::string track = dir.Write(
      "track.gpx",
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/0\"><trk><name>t</name></trk></gpx>\n");
  const std::string broken = dir.Write("broken.gpx", "<gpx>\n");
  const std::string warning = "Warning: " + track + " holds no waypoints\n";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"one document", {settings, track, dir.File("out.gpx")}, 0, warning},
      {"GPX files", {"-t", dir.path().string() + "/t", settings, caches, track}, 0, warning},
      {"a GGZ", {"-o", dir.File("all.ggz"), settings, caches, track}, 0, warning},
      {"waypoints in every input", {"-t", dir.path().string() + "/t", settings, caches}, 0, ""},
      {"a run that fails",
       {"-t", dir.path().string() + "/t", settings, track, broken},
       6,
       broken + ": Parse error at line 2:\nno element found\n"},
  };
  std::filesystem::create_directory(dir.path() / "t");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = test::Run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
  }
}

TEST(Cli, FramingWithTheDetectedLineEnd) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const std::string text(5000, 'a');
  struct Row {
    const char* label;
    std::string input;
    std::string output;
  };
  const Row rows[] = {
      {"LF", "<gpx></gpx>\n", kDeclaration + "\n<gpx></gpx>\n"},
      {"LF after a declaration of the input's own",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<gpx></gpx>\n",
       kDeclaration + "\n<gpx></gpx>\n"},
      {"no line end", "<gpx></gpx>", kDeclaration + "\r\n<gpx></gpx>\r\n"},
      {"CR LF", "<gpx>\r\n</gpx>\r\n", kDeclaration + "\r\n<gpx>\n</gpx>\r\n"},
      {"CR", "<gpx>\r</gpx>\r", kDeclaration + "\r<gpx>\n</gpx>\r"},
      {"first line end in a later chunk", "<gpx>" + text + "\n</gpx>",
       kDeclaration + "\r\n<gpx>" + text + "\n</gpx>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = test::Run({settings}, Stdin(row.input));
    EXPECT_EQ(result.status, 0);
    // A document of no waypoint is written as it is, and the run says so.
    EXPECT_EQ(result.err, "Warning: standard input holds no waypoints\n");
    EXPECT_EQ(result.out, row.output);
  }
}

TEST(Cli, ParseErrorsKeepWhatWasWritten) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  auto result = test::Run({settings}, Stdin(""));
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(result.out, kDeclaration);
  EXPECT_EQ(result.out.size(), 38u);
  EXPECT_EQ(result.err, "Parse error at line 1:\nno element found\n");

  const std::string output = dir.Write("out.gpx", "old content that is longer than the new");
  result = test::Run({settings, dir.Write("bad.gpx", "<gpx>\n<a>\n</gpx>\n"), output});
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(result.err, "Parse error at line 3:\nmismatched tag\n");
  EXPECT_EQ(ReadFile(output), kDeclaration + "\n<gpx>\n<a>\n");
}

TEST(Cli, TheThreeFormsGiveTheSameDocument) {
  TempDir dir;
  const std::string source = TRAILMARK_SOURCE_DIR;
  const std::string settings = source + "/examples/handheld.ini";
  const std::string input = source + "/examples/sample.gpx";

  const auto piped = test::Run({settings}, Stdin(ReadFile(input)));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.substr(0, kDeclaration.size()), kDeclaration);
  EXPECT_NE(piped.out.find("<wpt"), std::string::npos);

  const auto named = test::Run({settings, input});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, piped.out);

  // A new output file and an existing longer one end up the same.
  const std::string outputs[] = {dir.File("new.gpx"),
                                 dir.Write("old.gpx", std::string(piped.out.size() * 2, '#'))};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output);
    const auto result = test::Run({settings, input, output});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(output), piped.out);
  }
}

// Standard input and output carry bytes as they are: no CR is added before
// an LF, none is taken from a CR LF, and Ctrl-Z ends nothing (the text mode
// of Windows' C library would do all three).
TEST(Cli, StandardStreamsCarryBytesAsTheyAre) {
  TempDir dir;
  const std::string settings = dir.Write("settings.ini", "");
  const struct {
    const char* label;
    std::string input;
    int status;
    std::string out;
    std::string err;
  } rows[] = {
      {"CR LF", "<gpx>\r\n<name>a</name>\r\n</gpx>\r\n", 0,
       kDeclaration + "\r\n<gpx>\n<name>a</name>\n</gpx>\r\n",
       "Warning: standard input holds no waypoints\n"},
      {"LF", "<gpx>\n<name>a</name>\n</gpx>\n", 0,
       kDeclaration + "\n<gpx>\n<name>a</name>\n</gpx>\n",
       "Warning: standard input holds no waypoints\n"},
      {"Ctrl-Z inside the document", "<gpx>\n\x1A</gpx>\n", 6, kDeclaration + "\n<gpx>\n",
       "Parse error at line 2:\nnot well-formed (invalid token)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto result = test::Run({settings}, Stdin(row.input));
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
}

// Names outside ASCII, as UTF-8 on the command line: settings, input and
// output open by them, and messages carry them as they were given.
TEST(Cli, FileNamesOutsideAscii) {
  TempDir dir;
  const std::string source = TRAILMARK_SOURCE_DIR;
  const std::string sample = ReadFile(source + "/examples/sample.gpx");
  const std::string settings =
      dir.Write("R\xC3\xA9glages.ini", ReadFile(source + "/examples/car.ini"));
  const auto expected = test::Run({source + "/examples/car.ini", source + "/examples/sample.gpx"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string names[] = {"Z\xC3\xBCrich.gpx", "\xE6\x9D\xB1\xE4\xBA\xAC.gpx",
                               "caf\xC3\xA9 \xF0\x9F\x8C\xB2.gpx"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string input = dir.Write(name, sample);
    const auto toStdout = test::Run({settings, input});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, expected.out);
    const std::string output = dir.File("out-" + name);
    const auto toFile = test::Run({settings, input, output});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(ReadFile(output), expected.out);
    // Another spelling of the same name is still the input.
    const auto same = test::Run({settings, input, dir.path().string() + "/./" + name});
    EXPECT_EQ(same.status, 4);
    const std::string missing = dir.File("missing-" + name);
    const auto absent = test::Run({settings, missing});
    EXPECT_EQ(absent.status, 3);
    EXPECT_EQ(absent.err, "Error opening input file: " + missing + "\nNo such file or directory\n");
  }
  const auto check = test::Run({"--check", settings});
  EXPECT_EQ(check.status, 0) << check.out;
  const auto preview = test::Run({"--preview", settings, dir.File(names[1])});
  EXPECT_EQ(preview.status, 0) << preview.err;
}

}  // namespace
}  // namespace trailmark
