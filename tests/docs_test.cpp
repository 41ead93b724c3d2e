// What a user reads and runs first: the README's examples, the example
// settings, --help, --version and the installed layout.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ini_settings.hpp"
#include "test_util.hpp"

namespace trailmark {
namespace {

using test::ReadFile;

using test::TempDir;

namespace fs = std::filesystem;

const fs::path kSource = TRAILMARK_SOURCE_DIR;

// ---- the README's examples ---------------------------------------------------

struct ReadmeBlock {
  int line = 0;          // line of the opening fence
  std::string info;      // the fence's info string
  std::string fileName;  // from a `<!-- file: NAME -->` line just before it
  std::string body;
};

std::vector<ReadmeBlock> FencedBlocks(const std::string& text) {
  std::vector<ReadmeBlock> blocks;
  std::istringstream in(text);
  std::string line;
  std::string pendingFile;
  int number = 0;
  ReadmeBlock* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open) {
      if (line == "```") {
        open = nullptr;
      } else {
        open->body += line + "\n";
      }
      continue;
    }
    if (line.starts_with("```")) {
      blocks.push_back({number, line.substr(3), pendingFile, ""});
      open = &blocks.back();
      pendingFile.clear();
      continue;
    }
    const std::string marker = "<!-- file: ";
    if (line.starts_with(marker) && line.ends_with(" -->")) {
      pendingFile = line.substr(marker.size(), line.size() - marker.size() - 4);
    } else if (!line.empty()) {
      pendingFile.clear();
    }
  }
  return blocks;
}

// Every `console` block runs its `$` lines in one shell, after the files of
// the blocks above it were written, and prints exactly its other lines.
TEST(Readme, ExamplesPrintWhatTheReadmeShows) {
  if (test::kWindows) GTEST_SKIP() << "the examples are POSIX shell sessions";
  const std::vector<ReadmeBlock> blocks = FencedBlocks(ReadFile((kSource / "README.md").string()));
  TempDir dir;
  fs::create_directory_symlink(kSource / "examples", dir.path() / "examples");
  std::string path =
      "PATH='" + fs::path(test::ProgramPath()).parent_path().string() + "':\"$PATH\"\n";
  // The web build's program is a script for node, run by a shell function
  // of the program's name.
  if (test::kWeb) path += "trailmark() { " + test::ProgramShellWords() + " \"$@\"; }\n";
  int consoles = 0;
  int files = 0;
  for (const ReadmeBlock& block : blocks) {
    SCOPED_TRACE("README.md:" + std::to_string(block.line));
    if (!block.fileName.empty()) {
      dir.Write(block.fileName, block.body);
      ++files;
    }
    if (block.info != "console") continue;
    ++consoles;
    std::string script = path;
    std::string expected;
    std::istringstream lines(block.body);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("$ ")) {
        script += line.substr(2) + "\n";
      } else {
        expected += line + "\n";
      }
    }
    const test::RunResult result = test::Shell(dir.path(), script);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_GE(consoles, 5);
  EXPECT_GE(files, 5);
}

// The two set-up commands stay first, as the README's quick start.
TEST(Readme, StartsWithTheSetUpCommands) {
  const std::vector<ReadmeBlock> blocks = FencedBlocks(ReadFile((kSource / "README.md").string()));
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].info, "sh");
  EXPECT_EQ(blocks[0].body,
            "scripts/install-deps && cmake --preset default && cmake --build --preset default && "
            "build/default/src/trailmark examples/handheld.ini examples/sample.gpx\n");
  EXPECT_EQ(blocks[1].info, "sh");
  EXPECT_EQ(blocks[1].body, "scripts/install-deps && cmake --workflow --preset default\n");
}

// ---- the example settings ----------------------------------------------------

constexpr const char* kExamples[] = {"handheld", "oldgps", "car", "garmin"};

// Each example rewrites the caches file of the sample pocket query and its
// additional waypoints as examples/rewritten/ shows them.
TEST(Examples, RewriteTheSampleAsCheckedIn) {
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    const std::string ini = (kSource / "examples" / (std::string(name) + ".ini")).string();
    for (const char* input : {"sample.gpx", "sample-wpts.gpx"}) {
      SCOPED_TRACE(input);
      const auto result = test::Run({ini, (kSource / "examples" / input).string()});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, ReadFile((kSource / "examples/rewritten" / name / input).string()));
    }

    const auto check = test::Run({"--check", ini});
    EXPECT_EQ(check.out, ini + ": no problems found\n");
    EXPECT_EQ(check.status, 0);

    // Comments are `#` lines without `=`; every other line is a setting.
    std::istringstream lines(ReadFile(ini));
    int comments = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#")) {
        EXPECT_EQ(line.find('='), std::string::npos) << line;
        ++comments;
      } else {
        EXPECT_NE(line.find(" = "), std::string::npos) << line;
      }
    }
    EXPECT_GE(comments, 3);
  }
}

// The additional waypoints of a real pocket query keep the two characters
// of their kind (`PK`, `01`, `R2`) with every example, and few share a name
// (the older receiver's six characters gave 21 shared names over 97
// waypoints before the examples had Additional_ keys).
TEST(Examples, KeepTheKindOfAdditionalWaypoints) {
  const fs::path wpts = fs::path(TRAILMARK_PUBLIC_CORPUS) / "cachebox3-6004539_HomeZone-wpts.gpx";
  if (!fs::exists(wpts)) GTEST_SKIP() << "no public corpus beside this checkout";
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    const std::string ini = (kSource / "examples" / (std::string(name) + ".ini")).string();
    const auto result = test::Run({"--preview", ini, wpts.string()});
    ASSERT_EQ(result.status, 0);
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);  // the headings
    int rows = 0;
    while (std::getline(lines, line) && !line.ends_with(" waypoints")) {
      std::istringstream words(line);
      std::string oldName;
      std::string newName;
      words >> oldName >> newName;
      EXPECT_EQ(newName.substr(0, 2), oldName.substr(0, 2)) << line;
      ++rows;
    }
    EXPECT_EQ(rows, 183);
    std::getline(lines, line);
    const bool few = line == "no name is given to more than one waypoint" || std::stoi(line) <= 7;
    EXPECT_TRUE(few) << line;
  }
}

// The texts a run wrote into one waypoint, and what it is.
struct WrittenWaypoint {
  std::string name;
  std::string desc;
  std::string sym;
  std::string type;
  bool cache = false;  // holds a groundspeak:cache
};

// The waypoints of the GPX document `xml`, as expat reads them.
std::vector<WrittenWaypoint> WaypointsOf(const std::string& xml) {
  struct State {
    std::vector<WrittenWaypoint> waypoints;
    int depth = 0;                // of the open elements inside the wpt, 0 outside one
    std::string* text = nullptr;  // the child of the wpt being read
  } state;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* element, const XML_Char**) {
        auto& s = *static_cast<State*>(data);
        const std::string_view name = element;
        if (s.depth == 0) {
          if (name == "wpt") {
            s.waypoints.emplace_back();
            s.depth = 1;
          }
          return;
        }
        WrittenWaypoint& w = s.waypoints.back();
        if (name == "groundspeak:cache") w.cache = true;
        if (s.depth == 1) {
          s.text = name == "name"   ? &w.name
                   : name == "desc" ? &w.desc
                   : name == "sym"  ? &w.sym
                   : name == "type" ? &w.type
                                    : nullptr;
        }
        ++s.depth;
      },
      [](void* data, const XML_Char*) {
        auto& s = *static_cast<State*>(data);
        if (s.depth > 0) --s.depth;
        s.text = nullptr;
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    if (s.text != nullptr) s.text->append(text, static_cast<std::size_t>(length));
  });
  const bool ok =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
  XML_ParserFree(parser);
  EXPECT_TRUE(ok);
  return state.waypoints;
}

// True when `text` holds an opening parenthesis with nothing after it but
// blanks, up to its end or up to another one: what a cut leaves of "(Teil 2)".
bool HasDanglingParenthesis(std::string_view text) {
  for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    const std::size_t next = text.find_first_not_of(' ', at + 1);
    if (next == std::string_view::npos || text[next] == '(') return true;
  }
  return false;
}

// Each example over every document of the public corpus keeps what its
// comments promise: names and descriptions within their lengths and
// signs, no parenthesis left open by a cut, a type letter for every cache,
// and, from garmin.ini, a symbol of its own for every additional waypoint of
// a cache (221 of 519 kept the download's symbol in real downloads before it
// knew Physical Stage and Virtual Stage).
TEST(Examples, KeepTheirPromisesOverTheCorpus) {
  const auto corpus = test::PublicCorpus();
  if (!corpus) GTEST_SKIP() << "no public corpus beside this checkout";
  std::vector<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(*corpus)) {
    // The one malformed file ends inside its first waypoint.
    if (entry.path().extension() == ".gpx" && entry.path().filename() != "cgeo-gc31j2h_err.gpx") {
      inputs.push_back(entry.path().string());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  constexpr std::string_view kLettersDigitsBlanksDotsDashes =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .-";
  struct Promise {
    const char* example;
    std::size_t nameBytes;
    std::string_view nameSigns;  // empty: any
    std::size_t descBytes;       // 0: no limit
    bool asciiDescs;
    bool symbolForEveryKind;  // of the additional waypoints of a cache
  };
  const Promise promises[] = {
      {"garmin", 8, kLettersDigitsBlanksDotsDashes, 60, false, true},
      {"handheld", 14, "", 50, false, false},
      {"oldgps", 6, kLettersDigitsBlanksDotsDashes, 20, true, false},
      {"car", 24, "", 0, false, false},
  };
  for (const Promise& promise : promises) {
    SCOPED_TRACE(promise.example);
    const std::string ini =
        (kSource / "examples" / (std::string(promise.example) + ".ini")).string();
    std::set<std::string> values;
    std::istringstream lines(ReadFile(ini));
    for (std::string line; std::getline(lines, line);) {
      if (const auto entry = ParseSettingLine(line)) values.emplace(entry->second);
    }

    TempDir target;
    std::vector<std::string> args = {"-t", target.path().string(), ini};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto run = test::Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t additional = 0;
    for (const std::string& input : inputs) {
      const std::string file = fs::path(input).filename().string();
      for (const WrittenWaypoint& w : WaypointsOf(ReadFile(target.File(file)))) {
        SCOPED_TRACE(file + ": " + w.name);
        EXPECT_LE(w.name.size(), promise.nameBytes);
        if (!promise.nameSigns.empty()) {
          EXPECT_EQ(w.name.find_first_not_of(promise.nameSigns), std::string::npos);
        }
        if (promise.descBytes > 0) {
          EXPECT_LE(w.desc.size(), promise.descBytes) << w.desc;
        }
        if (promise.asciiDescs) {
          EXPECT_TRUE(std::all_of(w.desc.begin(), w.desc.end(), [](char c) {
            return c >= ' ' && c <= '~';
          })) << w.desc;
        }
        EXPECT_FALSE(HasDanglingParenthesis(w.desc)) << w.desc;
        if (!w.cache && w.type.starts_with("Waypoint|")) {
          ++additional;
          if (promise.symbolForEveryKind) {
            EXPECT_EQ(values.count(w.sym), 1u) << w.type;
          }
        }
      }
    }
    EXPECT_GT(additional, 100u);

    std::vector<std::string> preview = {"--preview", ini};
    preview.insert(preview.end(), inputs.begin(), inputs.end());
    const auto shown = test::Run(preview);
    ASSERT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out.find(" no type letter"), std::string::npos)
        << shown.out.substr(shown.out.rfind(" waypoints\n"));
  }
}

// ---- --help and --version ----------------------------------------------------

TEST(Options, HelpAndVersion) {
  const auto version = test::Run({"--version"});
  EXPECT_EQ(version.out, "trailmark - Part of trailkit 1.2\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);

  const auto help = test::Run({"--help"});
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("trailmark - Part of trailkit 1.2\n")) << help.out;
  // The usage lines are those the argument error lists, every form.
  const auto usage = test::Run({});
  const std::size_t from = usage.err.find("    trailmark");
  const std::size_t to = usage.err.rfind('\n', usage.err.size() - 2) + 1;  // the reason's line
  const std::string lines = usage.err.substr(from, to - from);
  EXPECT_NE(help.out.find("Usage:\n" + lines + "Options:\n"), std::string::npos) << help.out;
  EXPECT_TRUE(lines.ends_with("    trailmark --help\n    trailmark --version\n")) << lines;
  for (const char* option :
       {"-t DIR, --target-directory=DIR\n", "-o FILE, --output=FILE\n", "--receiver[=ROOT] ",
        "--check settings.ini ", "--help ", "--version "}) {
    EXPECT_NE(help.out.find("\n    " + std::string(option)), std::string::npos) << option;
  }
  // The manual is named as the system has it: no `man` on Windows or for
  // the program run by node, whose packages hold it as HTML beside it.
  const std::string manual =
      test::kWindows ? "\nThe manual trailmark.html, beside trailmark.exe, lists the settings, "
                       "format\ncodes, symbol keys and exit statuses.\n"
      : test::kWeb   ? "\nThe manual trailmark.html, beside trailmark.js, lists the settings, "
                       "format\ncodes, symbol keys and exit statuses.\n"
                     : "\nThe manual page trailmark(1) lists the settings, format codes, symbol "
                       "keys and\nexit statuses.\n";
  EXPECT_TRUE(help.out.ends_with(manual)) << help.out;
  const std::string preview = "    trailmark --preview settings.ini [INPUT...]\n";
  EXPECT_NE(help.out.find("    trailmark --check settings.ini\n" + preview +
                          "    trailmark --receivers\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("\n    --preview settings.ini [INPUT...]\n"), std::string::npos);
  EXPECT_NE(help.out.find("\n    --receivers            list the Garmin receivers"),
            std::string::npos);
}

TEST(Options, FailedWritesEndWithStatus7) {
  if (test::kWindows) GTEST_SKIP() << "needs /dev/full, a device Windows does not have";
  TempDir dir;
  const std::string ini = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"},
        {"--version"},
        {"--check", ini},
        {"--preview", ini, (kSource / "examples" / "sample.gpx").string()}}) {
    SCOPED_TRACE(args[0]);
    test::RunOptions options;
    options.stdoutPath = "/dev/full";
    const auto result = test::Run(args, options);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.err, "Error writing output\n");
  }
}

// ---- scripts/install-deps ----------------------------------------------------

// The script against stand-ins for the package tools, cmake and clang: it
// asks for the runtime of the clang that is installed and refuses a cmake
// older than the build needs, without installing anything.
TEST(InstallDeps, ClangRuntimeAndCmakeVersion) {
  if (test::kWindows) GTEST_SKIP() << "install-deps is a shell script of the build machine";
  struct Row {
    const char* label;
    std::string cmakeVersion;
    std::string clangVersion;  // empty: no clang installed
    int status;
    std::string out;      // what the script prints
    std::string runtime;  // the runtime package asked about
  };
  const Row rows[] = {
      {"clang 16 and a new cmake", "3.25.1", "Debian clang version 16.0.6 (15)", 0,
       "install-deps: nothing is missing (24 packages checked)\n", "libclang-rt-16-dev"},
      {"no clang yet: the default runtime of the default clang", "3.31.6", "", 0,
       "install-deps: nothing is missing (24 packages checked)\n", "libclang-rt-dev"},
      {"an older cmake", "3.18.4", "Debian clang version 14.0.6", 1,
       "install-deps: cmake 3.18.4 is installed; trailmark needs cmake 3.25 or later (Debian 12 "
       "has 3.25): install a newer cmake first\n",
       "libclang-rt-14-dev"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir bin;
    const std::string log = bin.File("asked");
    bin.Write("dpkg-query",
              "#!/bin/sh\necho \"$3\" >> '" + log + "'\nprintf 'install ok installed'\n");
    bin.Write("apt-get", "#!/bin/sh\nexit 99\n");
    bin.Write("cmake", "#!/bin/sh\necho 'cmake version " + row.cmakeVersion + "'\n");
    if (!row.clangVersion.empty()) {
      bin.Write("clang", "#!/bin/sh\necho '" + row.clangVersion + "'\n");
    }
    // Everything else the script runs, from the system; no clang of it.
    std::string tools;
    for (const char* tool : {"sed", "sort", "head", "grep", "id", "printf", "env", "bash"}) {
      tools += "ln -s \"$(command -v " + std::string(tool) + ")\" '" + bin.path().string() + "/" +
               tool + "'\n";
    }
    ASSERT_EQ(test::Shell(bin.path(), "chmod +x dpkg-query apt-get cmake " +
                                          std::string(row.clangVersion.empty() ? "" : "clang ") +
                                          "\n" + tools)
                  .status,
              0);
    const auto result =
        test::Shell(kSource, "PATH='" + bin.path().string() + "' bash scripts/install-deps --ci");
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    const std::string asked = ReadFile(log);
    EXPECT_NE(asked.find("\n" + row.runtime + "\n"), std::string::npos) << asked;
    if (row.runtime != "libclang-rt-14-dev") {
      EXPECT_EQ(asked.find("libclang-rt-14-dev"), std::string::npos) << asked;
    }
  }
}

// ---- the installed layout ----------------------------------------------------

TEST(Install, PutsProgramManualAndExamplesUnderThePrefix) {
  if (test::kWindows) GTEST_SKIP() << "cmake --install runs on the build machine, not under Wine";
  if (test::kWeb) GTEST_SKIP() << "the web build installs the folder of its zip file";
  TempDir prefix;
  const std::string command = std::string("'") + TRAILMARK_CMAKE_COMMAND + "' --install '" +
                              TRAILMARK_BUILD_DIR + "' --prefix '" + prefix.path().string() +
                              "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* file :
       {"bin/trailmark", "share/man/man1/trailmark.1", "share/doc/trailmark/README.md",
        "share/doc/trailmark/LICENSE", "share/doc/trailmark/examples/handheld.ini",
        "share/doc/trailmark/examples/oldgps.ini", "share/doc/trailmark/examples/car.ini",
        "share/doc/trailmark/examples/sample.gpx"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / file)) << file;
  }
  EXPECT_EQ(ReadFile((prefix.path() / "share/man/man1/trailmark.1").string()),
            ReadFile((kSource / "man/trailmark.1").string()));

  // The installed program runs on the installed example.
  const fs::path doc = prefix.path() / "share/doc/trailmark/examples";
  const auto result = test::Shell(
      doc, "'" + (prefix.path() / "bin/trailmark").string() + "' handheld.ini sample.gpx");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, ReadFile((kSource / "examples/rewritten/handheld/sample.gpx").string()));
}

TEST(Install, DebianPackageHoldsTheSameFilesAndPassesLintian) {
  if (test::kWindows) GTEST_SKIP() << "the Windows build is packed as a zip file";
  if (test::kWeb) GTEST_SKIP() << "the web build is packed as a zip file";
  if (std::system("command -v dpkg-deb > /dev/null") != 0) GTEST_SKIP() << "no dpkg-deb";
  TempDir out;
  const std::string cpack = std::string("cd '") + TRAILMARK_BUILD_DIR + "' && '" +
                            TRAILMARK_CPACK_COMMAND + "' -G DEB -B '" + out.path().string() +
                            "' > /dev/null && dpkg-deb -c '" + out.path().string() +
                            "'/trailmark_*.deb";
  const auto result = test::Shell(out.path(), cpack);
  ASSERT_EQ(result.status, 0) << result.out;
  // The manual page and the changelog compressed, as Debian wants them,
  // and the copyright file with the licences of what is linked in.
  for (const char* file :
       {"./usr/bin/trailmark", "./usr/share/man/man1/trailmark.1.gz",
        "./usr/share/doc/trailmark/copyright", "./usr/share/doc/trailmark/changelog.gz",
        "./usr/share/doc/trailmark/README.md", "./usr/share/doc/trailmark/examples/handheld.ini"}) {
    EXPECT_NE(result.out.find(std::string(" ") + file + "\n"), std::string::npos) << file;
  }
  const auto manual = test::Shell(out.path(),
                                  "dpkg-deb --fsys-tarfile trailmark_*.deb | tar -xOf - "
                                  "./usr/share/man/man1/trailmark.1.gz | gzip -dc");
  EXPECT_EQ(manual.out, ReadFile((kSource / "man/trailmark.1").string()));

  if (std::system("command -v lintian > /dev/null") != 0) GTEST_SKIP() << "no lintian";
  // Errors and warnings only; lintian's notes on root and pedantic hints pass.
  const auto lintian = test::Shell(out.path(), "lintian trailmark_*.deb 2>/dev/null");
  std::istringstream lines(lintian.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
  EXPECT_EQ(lintian.status, 0) << lintian.out;
}

}  // namespace
}  // namespace trailmark
