// Zip archives through the built program: the output forms, one set of names
// per run, target directories, bad archives and replacing outputs only once
// they are complete. The archives are made from the public corpus's two
// pocket-query pairs, their additional waypoints first, as downloads have
// them.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::FilesIn;
using test::MakeZip;
using test::ReadFile;
using test::ReadZip;
using test::RunOptions;
using test::TempDir;
using test::ZipMember;

const std::string kSettings = std::string(TRAILMARK_SOURCE_DIR) + "/examples/oldgps.ini";

struct Pair {
  std::string caches;  // corpus file names
  std::string waypoints;
  std::string query;  // the member names' stem in a download
};
const Pair kPairs[] = {
    {"cachebox3-6004539_HomeZone.gpx", "cachebox3-6004539_HomeZone-wpts.gpx", "6004539_HomeZone"},
    {"cgeo-7545915.gpx", "cgeo-7545915-wpts.gpx", "7545915"},
};

std::string Corpus(const std::string& name) {
  return ReadFile((*test::PublicCorpus() / name).string());
}

// A download of `pair`: its additional waypoints, a file that is no GPX,
// then its caches.
std::vector<ZipMember> Download(const Pair& pair) {
  return {{pair.query + "-wpts.gpx", Corpus(pair.waypoints), 1767000000},
          {"readme.txt", "not a GPX document\n", 1767000100},
          {pair.query + ".gpx", Corpus(pair.caches), 1767000200}};
}

// The names of the waypoints of a document, in order.
std::vector<std::string> WaypointNames(const std::string& gpx) {
  std::vector<std::string> names;
  for (std::size_t at = gpx.find("<wpt"); at != std::string::npos; at = gpx.find("<wpt", at)) {
    const std::size_t end = gpx.find("</wpt>", at);
    if (gpx[at + 4] != ' ' && gpx[at + 4] != '>') {
      at += 4;
      continue;
    }
    const std::size_t name = gpx.find("<name>", at);
    if (name < end) {
      const std::size_t close = gpx.find("</name>", name);
      names.push_back(gpx.substr(name + 6, close - name - 6));
    }
    at = end;
  }
  return names;
}

#define SKIP_WITHOUT_CORPUS()                                                          \
  if (!test::PublicCorpus()) {                                                         \
    GTEST_SKIP() << "the public corpus folder is absent: " << TRAILMARK_PUBLIC_CORPUS; \
  }

// Every output form gives, for each GPX member, the bytes a run on that
// member alone gives, and copies the other members; the archives keep the
// members' order, names and times.
TEST(ArchiveRun, OutputFormsRewriteEachMemberAsAFile) {
  SKIP_WITHOUT_CORPUS();
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(pair.query);
    TempDir dir;
    const std::vector<ZipMember> download = Download(pair);
    const std::string zip = dir.Write("pq.zip", MakeZip(download));
    std::vector<ZipMember> expected = download;
    for (ZipMember& m : expected) {
      if (!m.name.ends_with(".gpx")) continue;
      const auto alone = test::Run({kSettings, dir.Write("alone.gpx", m.data)});
      ASSERT_EQ(alone.status, 0);
      m.data = alone.out;
    }

    struct Form {
      const char* label;
      std::vector<std::string> args;
      RunOptions options;
      std::string outputFile;  // where the archive goes, empty: standard output
    };
    RunOptions fromStdin;
    fromStdin.input = ReadFile(zip);
    const Form forms[] = {
        {"archive to archive", {kSettings, zip, dir.File("out.zip")}, {}, dir.File("out.zip")},
        {"archive to standard output", {kSettings, zip}, {}, ""},
        {"archive from standard input", {kSettings}, fromStdin, ""},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(form.label);
      const auto r = test::Run(form.args, form.options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      const std::string archive = form.outputFile.empty() ? r.out : ReadFile(form.outputFile);
      bool ok = false;
      EXPECT_EQ(ReadZip(archive, &ok), expected);
      EXPECT_TRUE(ok);
    }

    const std::string target = dir.File("target");
    std::filesystem::create_directory(target);
    const auto r = test::Run({"-t", target, kSettings, zip});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FilesIn(target),
              (std::vector<std::string>{pair.query + "-wpts.gpx", pair.query + ".gpx"}));
    EXPECT_EQ(ReadFile(target + "/" + expected[0].name), expected[0].data);
    EXPECT_EQ(ReadFile(target + "/" + expected[2].name), expected[2].data);
  }
}

// With Waypoint_Unique one set of names covers every member and every input:
// the caches get their names first, whatever the archive's order, the
// additional waypoints never take one of them, and the same caches in a
// second input keep the names they got in the first.
TEST(ArchiveRun, OneSetOfNamesPerRun) {
  SKIP_WITHOUT_CORPUS();
  TempDir dir;
  // The code without its first two letters: a cache and its parking spot
  // (GC31J2H, 0031J2H) share a name.
  const std::string settings = dir.Write(
      "unique.ini", "Waypoint_Format = %i\nWaypoint_Max_Length = 6\nWaypoint_Unique = Yes\n");
  std::size_t sharedBefore = 0;
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(pair.query);
    const std::string zip = dir.Write("pq.zip", MakeZip(Download(pair)));
    const std::string cachesFile = dir.Write("again.gpx", Corpus(pair.caches));
    const std::string target = dir.File("t-" + pair.query);
    std::filesystem::create_directory(target);
    const auto r = test::Run({"-t", target, settings, zip, cachesFile});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto aloneCaches = test::Run({settings, cachesFile});
    const auto aloneWaypoints = test::Run({settings, dir.Write("w.gpx", Corpus(pair.waypoints))});
    const auto caches = WaypointNames(ReadFile(target + "/" + pair.query + ".gpx"));
    const auto waypoints = WaypointNames(ReadFile(target + "/" + pair.query + "-wpts.gpx"));
    EXPECT_EQ(caches, WaypointNames(aloneCaches.out));
    EXPECT_EQ(WaypointNames(ReadFile(target + "/again.gpx")), caches);
    std::set<std::string> names(caches.begin(), caches.end());
    for (const std::string& name : waypoints) EXPECT_TRUE(names.insert(name).second) << name;

    // Each document on its own: the names both members give.
    std::set<std::string> apart(caches.begin(), caches.end());
    for (const std::string& name : WaypointNames(aloneWaypoints.out)) {
      sharedBefore += apart.count(name);
    }
  }
  // The pairs do share names when each document is named on its own.
  EXPECT_GT(sharedBefore, 0u);
}

// The same waypoint listed again keeps one name; another waypoint with the
// same new name is numbered.
TEST(ArchiveRun, TheSameWaypointAgainKeepsItsName) {
  TempDir dir;
  const std::string settings = dir.Write(
      "s.ini", "Waypoint_Format = %C%I\nWaypoint_Max_Length = 6\nWaypoint_Unique = Yes\n");
  const auto doc = [](const std::vector<std::string>& names) {
    std::string gpx = "<gpx>";
    for (const std::string& n : names) gpx += "<wpt><name>" + n + "</name></wpt>";
    return gpx + "</gpx>";
  };
  const std::string zip = dir.Write(
      "pq.zip", MakeZip({{"a.gpx", doc({"GC123456", "GC123457"})}, {"b.gpx", doc({"GC123456"})}}));
  const auto r = test::Run({"--preview", settings, zip});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "old name  new name  symbol  description\n"
            "a.gpx (in " +
                zip +
                ")\n"
                "GC123456  W12345\n"
                "GC123457  W12342\n"
                "b.gpx (in " +
                zip +
                ")\n"
                "GC123456  W12345\n"
                "3 waypoints\n"
                "no name is given to more than one waypoint\n"
                "every waypoint has a name\n");
  const std::string out = dir.File("out.zip");
  ASSERT_EQ(test::Run({settings, zip, out}).status, 0);
  const auto members = ReadZip(ReadFile(out));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(WaypointNames(members[0].data + members[1].data),
            (std::vector<std::string>{"W12345", "W12342", "W12345"}));
}

// The names of one run are the same whatever it writes: zip to zip (from a
// file or from standard input), -t and --preview read the documents in one
// order, the caches B.gpx and A.gpx before A-wpts.gpx, which stands first
// in the archive, and B.gpx, first of the two, keeps the name both want.
TEST(ArchiveRun, EveryFormReadsTheDocumentsInOneOrder) {
  TempDir dir;
  const std::string settings =
      dir.Write("s.ini", "Waypoint_Format = %i\nWaypoint_Max_Length = 3\nWaypoint_Unique = Yes\n");
  const auto doc = [](const std::string& name) {
    return "<gpx><wpt><name>" + name + "</name></wpt></gpx>";
  };
  const std::string zip = dir.Write(
      "pq.zip",
      MakeZip({{"A-wpts.gpx", doc("PK999")}, {"B.gpx", doc("GC123")}, {"A.gpx", doc("GD123")}}));
  const std::map<std::string, std::vector<std::string>> expected = {
      {"A-wpts.gpx", {"999"}}, {"B.gpx", {"123"}}, {"A.gpx", {"122"}}};
  const auto namesIn = [&](const std::string& archive) {
    std::map<std::string, std::vector<std::string>> names;
    std::vector<std::string> order;
    for (const ZipMember& m : ReadZip(archive)) {
      names[m.name] = WaypointNames(m.data);
      order.push_back(m.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A-wpts.gpx", "B.gpx", "A.gpx"}));
    return names;
  };

  const auto copied = test::Run({settings, zip, dir.File("out.zip")});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(namesIn(ReadFile(dir.File("out.zip"))), expected);
  RunOptions fromStdin;
  fromStdin.input = ReadFile(zip);
  const auto piped = test::Run({settings}, fromStdin);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(namesIn(piped.out), expected);

  TempDir target;
  const auto t = test::Run({"-t", target.path().string(), settings, zip});
  ASSERT_EQ(t.status, 0) << t.err;
  for (const auto& [name, names] : expected) {
    EXPECT_EQ(WaypointNames(ReadFile(target.File(name))), names) << name;
  }

  const auto preview = test::Run({"--preview", settings, zip});
  EXPECT_EQ(preview.status, 0);
  EXPECT_EQ(preview.out,
            "old name  new name  symbol  description\n"
            "B.gpx (in " +
                zip +
                ")\n"
                "GC123     123\n"
                "A.gpx (in " +
                zip +
                ")\n"
                "GD123     122\n"
                "A-wpts.gpx (in " +
                zip +
                ")\n"
                "PK999     999\n"
                "3 waypoints\n"
                "no name is given to more than one waypoint\n"
                "every waypoint has a name\n");
}

// Wherever documents get names of their own the names are checked as -t
// checks them, before anything is written: a member that leads out of the
// folder (which unpacking the archive would follow), and two documents of
// one name.
TEST(ArchiveRun, EveryDestinationChecksTheNames) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx></gpx>";
  const std::string evil = dir.Write("evil.zip", MakeZip({{"ok.gpx", gpx}, {"../evil.gpx", gpx}}));
  const std::string twice = dir.Write("twice.zip", MakeZip({{"a/x.gpx", gpx}, {"b/X.gpx", gpx}}));
  const std::string out = dir.File("out");
  const std::string leads =
      evil +
      ", member ../evil.gpx: Error: the member's name leads out of the folder it is "
      "written to\n";
  const std::string members = twice + ", member a/x.gpx and " + twice + ", member b/X.gpx\n";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {"-o a zip", {"-o", out + ".zip", settings, evil}, leads},
      {"-o a GGZ", {"-o", out + ".ggz", settings, evil}, leads},
      {"an output named .ggz", {settings, evil, out + ".ggz"}, leads},
      {"the preview", {"--preview", settings, evil}, leads},
      {"-o a zip, one name twice",
       {"-o", out + ".zip", settings, twice},
       "Error: two documents would be written to " + out + ".zip, member X.gpx: " + members},
      {"the preview, one name twice",
       {"--preview", settings, twice},
       "Error: two documents would be written to X.gpx: " + members},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto r = test::Run(row.args);
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"evil.zip", "s.ini", "twice.zip"}));
  }
}

// A file whose name is not UTF-8 cannot become a zip archive's member: -o and
// an output named .zip refuse it before anything is written, with no
// temporary file left; -t writes it under its name. A name with a control
// character is written as it is.
TEST(ArchiveRun, FileNamesAZipMemberCannotHave) {
  if (test::kWindows) GTEST_SKIP() << "Windows makes no file name that is not UTF-8";
  if (test::kWeb) GTEST_SKIP() << "node hands the program its arguments as Unicode";
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx></gpx>";
  const std::string bad = dir.Write("caf\xFF.gpx", gpx);
  const std::string control = dir.Write("a\x01b.gpx", gpx);
  // The message shows the byte that is no character as the preview does.
  const std::string err = dir.File("caf\\xff.gpx") +
                          ": Error: the name is not UTF-8, which the names of a zip archive's "
                          "members must be\n";
  const std::vector<std::string> inputs = {"a\x01b.gpx", "caf\xFF.gpx", "s.ini"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", dir.File("out.zip"), settings, bad},
        std::vector<std::string>{settings, bad, dir.File("out.zip")},
        std::vector<std::string>{"-o", dir.File("out.zip"), settings, control, bad}}) {
    SCOPED_TRACE(args[1]);
    const auto r = test::Run(args);
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(FilesIn(dir.path()), inputs);
  }
  auto r = test::Run({settings, control, dir.File("out.zip")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto members = ReadZip(ReadFile(dir.File("out.zip")));
  ASSERT_EQ(members.size(), 1U);
  EXPECT_EQ(members[0].name, "a\x01b.gpx");
  TempDir target;
  r = test::Run({"-t", target.path().string(), settings, bad});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesIn(target.path()), std::vector<std::string>{"caf\xFF.gpx"});
}

// An output named .zip (any case) gets the zip archive -o gives it, a member
// per document, in either form; from an input that is a zip archive the
// form without -o gives the archive's copy (above). Any other name gets what
// the input is.
TEST(ArchiveRun, AnOutputNamedZipGetsAZipInEitherForm) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string input = dir.Write("pq.gpx", "<gpx><wpt><name>GC12</name></wpt></gpx>");
  const auto plain = test::Run({settings, input});
  ASSERT_EQ(plain.status, 0) << plain.err;
  test::SetEnvironment("SOURCE_DATE_EPOCH", "1798406000");
  const auto byOption = test::Run({"-o", dir.File("o.zip"), settings, input});
  ASSERT_EQ(byOption.status, 0) << byOption.err;
  const std::string expected = ReadFile(dir.File("o.zip"));
  const auto members = ReadZip(expected);
  ASSERT_EQ(members.size(), 1U);
  EXPECT_EQ(members[0].name, "pq.gpx");
  EXPECT_EQ(members[0].data, plain.out);
  for (const std::string name : {"out.zip", "OUT.Zip"}) {
    SCOPED_TRACE(name);
    const auto r = test::Run({settings, input, dir.File(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(dir.File(name)) == expected) << "another zip than -o writes";
  }
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
  const auto other = test::Run({settings, input, dir.File("out.dat")});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(ReadFile(dir.File("out.dat")), plain.out);
}

// A parse error in a run over several inputs names the file, as it names an
// archive's member.
TEST(ArchiveRun, ParseErrorsNameTheFileAmongSeveral) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string good = dir.Write("good.gpx", "<gpx></gpx>");
  const std::string bad = dir.Write("bad.gpx", "<gpx>\n<wpt>");
  const std::string err = bad + ": Parse error at line 2:\nno element found\n";
  TempDir target;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", target.path().string(), settings, good, bad},
        {"-o", dir.File("all.zip"), settings, good, bad},
        {"-o", dir.File("all.ggz"), settings, good, bad},
        {"--preview", settings, good, bad}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = test::Run(args);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, err);
  }
  // One file alone keeps its message as it was.
  const auto alone = test::Run({settings, bad});
  EXPECT_EQ(alone.err, "Parse error at line 2:\nno element found\n");
}

// A document past the 32 MiB the parser may hold, a member of many
// different names, is named as a parse error is, and told apart from memory
// the system refuses. (An attribute of 40 MB does the same, in some 20 s of
// the parser's time: it reads a tag that long again for every chunk.)
TEST(ArchiveRun, TheParsersLimitNamesTheDocument) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string good = dir.Write("good.gpx", "<gpx></gpx>");
  std::string names = "<gpx><wpt>";
  for (int i = 0; i < test::kNamesPastParserLimit; ++i) names += "<n" + std::to_string(i) + "/>";
  const std::string zip = dir.Write("big.zip", MakeZip({{"big.gpx", names + "</wpt></gpx>"}}));
  const std::string err =
      zip +
      ", member big.gpx: Error: reading the document needs more than the 32 MiB the XML parser "
      "may hold (a tag, a comment or a DTD of many megabytes, or very many different names)\n";
  TempDir target;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{settings, zip, dir.File("out.zip")},
        {"-t", target.path().string(), settings, good, zip},
        {"-o", dir.File("all.gpx"), settings, good, zip},
        {"--preview", settings, zip}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = test::Run(args);
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, err);
  }
}

// An input named by a path that is a pipe is opened once and read as
// standard input is, the archive's two passes read from a copy: a process
// substitution, /dev/stdin on a pipe, a FIFO.
TEST(ArchiveRun, InputsNamedByAPipe) {
  if (test::kWindows) GTEST_SKIP() << "needs a POSIX shell, its pipes and a FIFO";
  TempDir dir;
  dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  dir.Write("pq.zip", MakeZip({{"q-wpts.gpx", "<gpx><wpt><name>PK77</name></wpt></gpx>"},
                               {"q.gpx", "<gpx><wpt><name>GC77</name></wpt></gpx>"}}));
  // A program that opened the pipe's path again would wait for a writer
  // that never comes.
  const std::string program = "timeout 60 " + test::ProgramShellWords();
  ASSERT_EQ(test::Shell(dir.path(), program + " s.ini pq.zip file.zip").status, 0);
  ASSERT_EQ(test::Shell(dir.path(), "mkdir file && " + program + " -t file s.ini pq.zip").status,
            0);
  const std::vector<ZipMember> expected = ReadZip(ReadFile(dir.File("file.zip")));
  struct Row {
    const char* label;
    std::string command;
    std::string archive;  // the zip it writes, or empty
    std::string folder;   // the folder it writes, or empty
  };
  const Row rows[] = {
      {"a process substitution", "bash -c '" + program + " s.ini <(cat pq.zip) out.zip'", "out.zip",
       ""},
      {"/dev/stdin on a pipe, to standard output",
       "cat pq.zip | " + program + " s.ini /dev/stdin > out.zip", "out.zip", ""},
      {"/dev/stdin on a pipe, -t", "mkdir t && cat pq.zip | " + program + " -t t s.ini /dev/stdin",
       "", "t"},
      {"a FIFO, -t",
       "mkdir t && mkfifo fifo && { cat pq.zip > fifo & } && " + program + " -t t s.ini fifo", "",
       "t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(dir.path() / "t");
    std::filesystem::remove(dir.path() / "fifo");
    const auto r = test::Shell(dir.path(), row.command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    if (!row.archive.empty()) {
      EXPECT_EQ(ReadZip(ReadFile(dir.File(row.archive))), expected);
    }
    if (!row.folder.empty()) {
      EXPECT_EQ(FilesIn(dir.path() / row.folder), FilesIn(dir.path() / "file"));
      for (const std::string& name : FilesIn(dir.path() / "file")) {
        EXPECT_EQ(ReadFile(dir.File(row.folder + "/" + name)), ReadFile(dir.File("file/" + name)));
      }
    }
  }
}

// A run over more inputs than the process may hold open at once: each input
// is open only in its turn, also while the names are claimed.
TEST(ArchiveRun, MoreInputsThanOpenFiles) {
  if (test::kWindows) GTEST_SKIP() << "needs a shell's ulimit -n, POSIX only";
  TempDir dir;
  dir.Write("s.ini", "Waypoint_Format = %C%I\nWaypoint_Unique = Yes\n");
  std::string inputs;
  constexpr int kInputs = 120;
  for (int i = 0; i < kInputs; ++i) {
    const std::string name = "in" + std::to_string(i) + ".gpx";
    dir.Write(name, "<gpx><wpt><name>GC" + std::to_string(i) + "</name></wpt></gpx>");
    inputs += " " + name;
  }
  dir.Write("pq.zip", MakeZip({{"q-wpts.gpx", "<gpx></gpx>"}, {"q.gpx", "<gpx></gpx>"}}));
  inputs += " pq.zip";
  const std::string program = "ulimit -n 32 && " + test::ProgramShellWords();
  auto r = test::Shell(dir.path(), "mkdir t && " + program + " -t t s.ini" + inputs);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(FilesIn(dir.path() / "t").size(), std::size_t{kInputs + 2});
  r = test::Shell(dir.path(), program + " -o all.zip s.ini" + inputs);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadZip(ReadFile(dir.File("all.zip"))).size(), std::size_t{kInputs + 2});
  r = test::Shell(dir.path(), program + " --preview s.ini" + inputs + " | tail -n 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::to_string(kInputs) +
                       " waypoints\nno name is given to more than one waypoint\nevery waypoint "
                       "has a name\n");
}

// Where -t writes: only into the folder, under names known before anything
// is written.
TEST(ArchiveRun, TargetDirectoryRules) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx></gpx>";
  struct Row {
    const char* label;
    std::vector<ZipMember> members;
    int status;
    std::string err;  // with DIR and ZIP standing for the paths
    std::vector<std::string> files;
  };
  std::vector<Row> rows = {
      // Its documents hold no waypoint, which the run says.
      {"a folder in the member name is left out",
       {{"a/b.gpx", gpx}, {"c\\d.gpx", gpx}},
       0,
       "Warning: ZIP holds no waypoints\n",
       {"b.gpx", "d.gpx"}},
      {"a member above the folder",
       {{"ok.gpx", gpx}, {"../x.gpx", gpx}},
       13,
       "ZIP, member ../x.gpx: Error: the member's name leads out of the folder it is written to\n",
       {}},
      {"an absolute member name",
       {{"/etc/x.gpx", gpx}},
       13,
       "ZIP, member /etc/x.gpx: Error: the member's name leads out of the folder it is written "
       "to\n",
       {}},
      {"two members of one name",
       {{"a/x.gpx", gpx}, {"b/X.gpx", gpx}},
       13,
       "Error: two documents would be written to DIR/X.gpx: ZIP, member a/x.gpx and ZIP, member "
       "b/X.gpx\n",
       {}},
  };
  if (test::kWindows) {
    // Names Windows would not make a file of: a device, a stream of another
    // file.
    rows.push_back({"a device name",
                    {{"ok.gpx", gpx}, {"q/Con.gpx", gpx}},
                    13,
                    "ZIP, member q/Con.gpx: Error: the member's name is no file name this system "
                    "can write\n",
                    {}});
    rows.push_back({"a stream of another file",
                    {{"ab:c.gpx", gpx}},
                    13,
                    "ZIP, member ab:c.gpx: Error: the member's name is no file name this system "
                    "can write\n",
                    {}});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir target;
    const std::string zip = dir.Write("in.zip", MakeZip(row.members));
    const auto r = test::Run({"-t", target.path().string(), settings, zip});
    std::string err = row.err;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"DIR", target.path().string()}, {"ZIP", zip}}) {
      for (std::size_t at; (at = err.find(from)) != std::string::npos;) err.replace(at, 3, to);
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(FilesIn(target.path()), row.files);
  }

  // Two inputs of one name, an input as its own output, a missing folder.
  TempDir target;
  const std::string t = target.path().string();
  std::filesystem::create_directory(dir.path() / "sub");
  const std::string one = dir.Write("x.gpx", gpx);
  const std::string two = dir.Write("sub/x.gpx", gpx);
  auto r = test::Run({"-t", t, settings, one, two});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.err, "Error: two documents would be written to " + t + "/x.gpx: " + one + " and " +
                       two + "\n");
  r = test::Run({"--target-directory=" + dir.path().string(), settings, one});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error opening output file: " + dir.path().string() +
                       "/x.gpx\nThe output file is the input file.\n");
  EXPECT_EQ(ReadFile(one), gpx);
  r = test::Run({"-t", dir.File("none"), settings, one});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error opening target directory: " + dir.File("none") +
                       "\nNo such file or directory\n");
  r = test::Run({"-t", one, settings, one});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error opening target directory: " + one + "\nIt is a file, not a folder\n");
  EXPECT_TRUE(FilesIn(target.path()).empty());
  // -t needs a folder, the settings and at least one input.
  EXPECT_EQ(test::Run({"-t", t, settings}).status, 1);
  EXPECT_EQ(test::Run({"--target-directory=", settings, one}).status, 1);
}

// Each bad archive gets one line naming it (and the member), its status, and
// leaves the earlier output file as it was, with no temporary file beside it.
TEST(ArchiveRun, BadArchives) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  std::string stored = MakeZip({{"a.gpx", gpx}}, "zip:compression=store");
  // The compression method of the member (in its local header and in the
  // central directory) set to one the library cannot read (implode).
  std::string imploded = stored;
  imploded[8] = 6;
  const std::size_t central = imploded.find("PK\x01\x02");
  imploded[central + 10] = 6;
  // A byte in the middle of the deflated data of a member that compresses
  // badly, so that the data takes most of the archive.
  std::string noise;
  for (unsigned n = 1; noise.size() < 20000; n = n * 1103515245u + 12345u) {
    noise.push_back(static_cast<char>('a' + (n >> 16) % 26));
  }
  std::string corrupt = MakeZip({{"a.gpx", "<gpx>" + noise + "</gpx>"}});
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string badCrc = stored;
  badCrc[badCrc.find("<gpx>")] = '[';
  const std::string full = MakeZip({{"a.gpx", gpx}});
  struct Row {
    const char* label;
    std::string archive;
    int status;
    std::string err;  // ZIP stands for the archive's path
    /// What a target directory holds after the failure: the documents
    /// before the failing one, each complete.
    std::vector<std::string> written = {};
  };
  const Row rows[] = {
      {"truncated", full.substr(0, full.size() / 2), 11, ""},
      {"corrupt data", corrupt, 11, ""},
      {"CRC mismatch", badCrc, 11, ""},
      {"encrypted member", MakeZip({{"a.gpx", gpx}}, "zip:encryption=zipcrypt", "secret"), 11,
       "ZIP, member a.gpx: Error reading archive: the member is encrypted\n"},
      {"unknown compression", imploded, 11, ""},
      {"no .gpx member", MakeZip({{"a.txt", gpx}, {"d/", "", 0, true}}), 12,
       "ZIP: Error: the archive holds no .gpx member\n"},
      {"member name with a control sequence", MakeZip({{"\x1B]0;x\x07.gpx", "<gpx>"}}), 6,
       "ZIP, member \\x1b]0;x\\x07.gpx: Parse error at line 1:\nno element found\n"},
      {"malformed GPX member",
       MakeZip({{"ok.gpx", gpx}, {"q/bad.gpx", "<gpx>\n<wpt>"}}),
       6,
       "ZIP, member q/bad.gpx: Parse error at line 2:\nno element found\n",
       {"ok.gpx"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir out;
    const std::string zip = dir.Write("bad.zip", row.archive);
    const std::string output = out.Write("out.zip", "keep me");
    const auto r = test::Run({settings, zip, output});
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.err.empty()) {
      // The library's own words follow the archive's (and member's) name.
      EXPECT_TRUE(r.err.starts_with(zip + ": Error reading archive: ") ||
                  r.err.starts_with(zip + ", member a.gpx: Error reading archive: "))
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      std::string err = row.err;
      err.replace(err.find("ZIP"), 3, zip);
      EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(ReadFile(output), "keep me");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"out.zip"});
    // The same failure through a target directory writes nothing there.
    TempDir target;
    const auto t = test::Run({"-t", target.path().string(), settings, zip});
    if (test::kWindows && std::string_view(row.label) == "member name with a control sequence") {
      // Windows makes no file of a name with a control character.
      EXPECT_EQ(t.status, 13);
      EXPECT_EQ(t.err, zip +
                           ", member \\x1b]0;x\\x07.gpx: Error: the member's name is no file name "
                           "this system can write\n");
    } else {
      EXPECT_EQ(t.status, row.status);
      EXPECT_EQ(t.err, r.err);
    }
    EXPECT_EQ(FilesIn(target.path()), row.written);
    // A preview of it ends as the -t run does.
    const auto p = test::Run({"--preview", settings, zip});
    EXPECT_EQ(p.status, t.status);
    EXPECT_EQ(p.err, t.err);
  }
}

// A member that expands far beyond its compressed size streams through in
// flat memory; one that holds more than its header declares is refused.
TEST(ArchiveRun, ExpansionIsBounded) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string body = "<gpx>" + std::string(std::size_t{64} << 20, ' ') + "</gpx>";
  const std::string zip = dir.Write("bomb.zip", MakeZip({{"a.gpx", body}}));
  ASSERT_LT(ReadFile(zip).size(), std::size_t{1} << 20);
  RunOptions limited;
#ifndef TRAILMARK_UNDER_ASAN  // the sanitizer runtime needs more address space
  limited.addressSpaceLimit = std::uint64_t{48} << 20;  // POSIX only
#endif
  const auto r = test::Run({settings, zip, dir.File("out.zip")}, limited);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto members = ReadZip(ReadFile(dir.File("out.zip")));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].data.size(), body.size() + 42);  // the declaration, two CR LF

  // The sizes in both headers of a deflated member say 100 bytes.
  std::string lying = MakeZip({{"a.gpx", "<gpx>" + std::string(100000, ' ') + "</gpx>"}});
  const auto setSize = [&lying](std::size_t at) {
    lying[at] = 100;
    lying[at + 1] = lying[at + 2] = lying[at + 3] = 0;
  };
  for (std::size_t at = lying.find("PK\x01\x02"); at != std::string::npos;
       at = lying.find("PK\x01\x02", at + 4)) {
    setSize(at + 24);
  }
  if (lying.compare(0, 4, "PK\x03\x04") == 0 && lying[22] != '\xff') setSize(22);
  const std::string liar = dir.Write("liar.zip", lying);
  const std::string output = dir.Write("liar-out.zip", "keep me");
  const auto l = test::Run({settings, liar, output});
  EXPECT_EQ(l.status, 11);
  EXPECT_TRUE(l.err.starts_with(liar + ", member a.gpx: Error reading archive: ")) << l.err;
  EXPECT_EQ(ReadFile(output), "keep me");
}

// A member that delivers no byte of the size its headers declare (which the
// library does not check for a stored member without a data descriptor) is
// a corrupt archive, whether it is copied under those headers or
// rewritten: nothing is written, the earlier output stays.
TEST(ArchiveRun, MemberShorterThanDeclaredIsRefused) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  for (const char* member : {"notes.txt", "b.gpx"}) {
    SCOPED_TRACE(member);
    const std::string zip =
        dir.Write("short.zip", test::MakeStoredZip({{"a.gpx", gpx, {}}, {member, "", 67324752}}));
    const std::string expected =
        zip + ", member " + member +
        ": Error reading archive: the member holds fewer than the 67324752 bytes it declares\n";
    TempDir out;
    const std::string output = out.Write("out.zip", "keep me");
    const auto copied = test::Run({settings, zip, output});
    EXPECT_EQ(copied.status, 11);
    EXPECT_EQ(copied.err, expected);
    EXPECT_EQ(ReadFile(output), "keep me");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"out.zip"});
    const auto toStdout = test::Run({settings, zip});
    EXPECT_EQ(toStdout.status, 11);
    EXPECT_EQ(toStdout.err, expected);
  }
}

// A member without a name, or whose Unix mode makes it a device or no kind
// of file at all, cannot be copied under its header: the copy ends as for a
// corrupt archive (not as a failed write), nothing written; a -t run, which
// copies nothing, passes it by as any other member that is no document.
TEST(ArchiveRun, MemberAZipCannotBeWrittenWith) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  const struct {
    const char* label;
    test::StoredMember member;
    std::string error;  // after the archive's name
  } rows[] = {
      {"a character device",
       {"odd", "", {}, 020644},
       ", member odd: Error reading archive: the member is no file, folder or symbolic link\n"},
      {"no kind",
       {"odd", "", {}, 0110644},
       ", member odd: Error reading archive: the member is no file, folder or symbolic link\n"},
      {"no name", {"", "", {}}, ": Error reading archive: member number 2 has no name\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string zip =
        dir.Write("odd.zip", test::MakeStoredZip({{"a.gpx", gpx, {}}, row.member}));
    TempDir out;
    const std::string output = out.Write("out.zip", "keep me");
    const auto copied = test::Run({settings, zip, output});
    EXPECT_EQ(copied.status, 11);
    EXPECT_EQ(copied.err, zip + row.error);
    EXPECT_EQ(ReadFile(output), "keep me");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"out.zip"});
    const auto unpacked = test::Run({"-t", out.path().string(), settings, zip});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(FilesIn(out.path()), (std::vector<std::string>{"a.gpx", "out.zip"}));
  }
}

// An archive without a central directory is read member after member; when
// a member's header says its size comes after its data and also gives one,
// wrongly, a read that skips the member goes by the size and one that reads
// it goes to where its data ends. Here skipping A.gpx leads to C.gpx and
// reading it to B.gpx: the members read must be those listed, or B.gpx would
// be written under the name C.gpx.
TEST(ArchiveRun, MembersThatDifferFromOneReadToTheNext) {
  const auto u16 = [](std::string& out, std::size_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::string& out, std::size_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
  };
  const auto crc = [](const std::string& data) {
    return crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  };
  // A stored member's local header and data; `after` puts the CRC and sizes
  // in a data descriptor after the data, the header declaring `packed`.
  const auto record = [&](const std::string& name, const std::string& data, bool after,
                          std::size_t packed) {
    std::string r("PK\x03\x04", 4);
    u16(r, 10);
    u16(r, after ? 8 : 0);  // flags: sizes after the data
    u16(r, 0);              // stored
    u16(r, 0);
    u16(r, 0x21);
    u32(r, after ? 0 : crc(data));
    u32(r, packed);
    u32(r, after ? 0 : data.size());
    u16(r, name.size());
    u16(r, 0);
    r.append(name).append(data);
    if (!after) return r;
    r.append("PK\x07\x08", 4);
    u32(r, crc(data));
    u32(r, data.size());
    u32(r, data.size());
    return r;
  };
  const auto doc = [](const char* name) {
    return std::string("<gpx><wpt><name>") + name + "</name></wpt></gpx>";
  };
  const std::string b = record("B.gpx", doc("GC2"), false, doc("GC2").size());
  const std::string a = record("A.gpx", doc("GC1"), true, doc("GC1").size() + 16 + b.size());
  const std::string c = record("C.gpx", doc("GC3"), false, doc("GC3").size());
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string zip =
      dir.Write("skew.zip", a + b + c + std::string("PK\x01\x02", 4) + std::string(42, '\0'));
  const std::string expected =
      zip +
      ": Error reading archive: the archive's members differ from one read to the next (member "
      "number 2)\n";
  TempDir out;
  const struct {
    const char* label;
    std::vector<std::string> args;
  } rows[] = {
      {"-t", {"-t", out.path().string(), settings, zip}},
      {"zip to zip", {settings, zip, out.File("out.zip")}},
      {"preview", {"--preview", settings, zip}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto r = test::Run(row.args);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, expected);
  }
  // The document before the failure is written, as the one the archive
  // lists first; no C.gpx.
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"A.gpx"});
}

// Two additional-waypoints members of one query whose names differ only in
// case: the copy holds every member, and -t refuses the two names, which a
// receiver's file system takes for one.
TEST(ArchiveRun, TwoWaypointsMembersOfOneQuery) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  const std::vector<ZipMember> members = {
      {"1-wpts.gpx", gpx}, {"1-WPTS.GPX", gpx}, {"1.gpx", gpx}, {"readme.txt", "r"}};
  const std::string zip = dir.Write("pq.zip", MakeZip(members));
  const std::string output = dir.File("out.zip");
  const auto copied = test::Run({settings, zip, output});
  EXPECT_EQ(copied.status, 0) << copied.err;
  std::vector<std::string> names;
  for (const ZipMember& m : ReadZip(ReadFile(output))) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1-wpts.gpx", "1-WPTS.GPX", "1.gpx", "readme.txt"}));
  TempDir out;
  const auto unpacked = test::Run({"-t", out.path().string(), settings, zip});
  EXPECT_EQ(unpacked.status, 13);
  EXPECT_EQ(unpacked.err, "Error: two documents would be written to " + out.path().string() +
                              "/1-wpts.gpx: " + zip + ", member 1-WPTS.GPX and " + zip +
                              ", member 1-wpts.gpx\n");
}

// An output replaced only once it is complete: a failing document leaves
// the earlier file of its name, the documents before it are written, and no
// temporary file stays behind.
TEST(ArchiveRun, OutputsAreReplacedWhenComplete) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  TempDir target;
  const std::string old = target.Write("b.gpx", "old b");
  target.Write("a.gpx", "old a");
  const std::string good = dir.Write("a.gpx", "<gpx><wpt><name>GC12</name></wpt></gpx>");
  const std::string bad = dir.Write("b.gpx", "<gpx><wpt>");
  auto r = test::Run({"-t", target.path().string(), settings, good, bad});
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, bad + ": Parse error at line 1:\nno element found\n");
  EXPECT_EQ(ReadFile(old), "old b");
  EXPECT_NE(ReadFile(target.File("a.gpx")).find("<name>W12</name>"), std::string::npos);
  EXPECT_EQ(FilesIn(target.path()), (std::vector<std::string>{"a.gpx", "b.gpx"}));

  // An archive output the same file as its input is refused before
  // anything is written.
  const std::string zip = dir.Write("in.zip", MakeZip({{"a.gpx", ReadFile(good)}}));
  const std::string before = ReadFile(zip);
  r = test::Run({settings, zip, zip});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error opening output file: " + zip + "\nThe output file is the input file.\n");
  EXPECT_EQ(ReadFile(zip), before);
}

// An output that is not a regular file is written as it stands instead of
// being replaced by one: a symbolic link keeps pointing at the file it
// names, a pipe (as a device would) gets the archive.
TEST(ArchiveRun, OutputsThatAreNoRegularFileAreWrittenThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a symbolic link, a privilege on Windows, and a named pipe in a folder, "
                  "which Windows does not have";
#else
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC12</name></wpt></gpx>";
  const std::string zip = dir.Write("in.zip", MakeZip({{"a.gpx", gpx}}));
  for (const char* output : {"out.zip", "out.ggz"}) {
    SCOPED_TRACE(output);
    const std::string real = dir.Write(std::string("real-") + output, "old");
    const std::string link = dir.File(output);
    std::filesystem::create_symlink(real, link);
    const auto r = test::Run({settings, zip, link});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadFile(real), "old");
    EXPECT_FALSE(ReadZip(ReadFile(real)).empty());
  }
  if (test::kWeb) {
    GTEST_SKIP() << "the symbolic links are written through; a named pipe the C library of "
                    "the web build cannot make";
  }
  const std::string fifo = dir.File("pipe.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading beforehand, so that the run's open does not wait;
  // the small archive fits in the pipe's buffer.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const auto r = test::Run({settings, zip, fifo});
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  const std::vector<ZipMember> members = ReadZip(got);
  ASSERT_EQ(members.size(), 1U);
  EXPECT_EQ(members[0].data, ReadZip(ReadFile(dir.File("real-out.zip"))).front().data);
  EXPECT_EQ(FilesIn(dir.path()),
            (std::vector<std::string>{"in.zip", "out.ggz", "out.zip", "pipe.zip", "real-out.ggz",
                                      "real-out.zip", "s.ini"}));
#endif
}

// An archive is not written to a terminal, standard output or a named one.
TEST(ArchiveRun, RefusesATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a pseudo-terminal, which a Windows program cannot be given";
#elif defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "needs a pseudo-terminal, which a WebAssembly program cannot open";
#else
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string zip = dir.Write("in.zip", MakeZip({{"a.gpx", "<gpx></gpx>"}}));
  const test::Terminal terminal;
  if (!terminal.failure.empty()) GTEST_SKIP() << terminal.failure;
  RunOptions onTerminal;
  onTerminal.stdoutPath = terminal.slavePath;
  const auto r = test::Run({settings, zip}, onTerminal);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "Error: a zip archive is not written to a terminal; name an output file or redirect "
            "standard output\n");
  // A terminal named as the output, as it stands or through a link, is
  // refused as well.
  const std::string& path = terminal.slavePath;
  std::filesystem::create_symlink(path, dir.File("link.zip"));
  std::filesystem::create_symlink(path, dir.File("link.ggz"));
  const std::string named = "\nIt is a terminal, which an archive is not written to.\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{settings, zip, path},
                                               {settings, zip, dir.File("link.ggz")},
                                               {"-o", dir.File("link.zip"), settings, zip}}) {
    SCOPED_TRACE(args.back());
    const auto n = test::Run(args);
    EXPECT_EQ(n.status, 4);
    const std::string output = args[0] == "-o" ? args[1] : args.back();
    EXPECT_EQ(n.err, "Error opening output file: " + output + named);
  }
  ::fcntl(terminal.master, F_SETFL, O_NONBLOCK);
  char byte = 0;
  EXPECT_LE(::read(terminal.master, &byte, 1), 0);
#endif
}

// The preview of several inputs: one table, a line per document, one summary
// over all of them; a single plain file keeps its preview without lines.
// Each line names the document once: its file name, then the folder of a
// file or the archive (and the folder in it) of a member.
TEST(ArchiveRun, PreviewOfSeveralInputs) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string plain = dir.Write("p.gpx", "<gpx><wpt><name>GC77</name></wpt></gpx>");
  const std::string folder = plain.substr(0, plain.size() - std::string("/p.gpx").size());
  const std::string zip =
      dir.Write("q.zip", MakeZip({{"q-wpts.gpx", "<gpx><wpt><name>PK77</name></wpt></gpx>"},
                                  {"q.gpx", "<gpx><wpt><name>GC78</name></wpt></gpx>"},
                                  {"sub/dir/r.gpx", "<gpx><wpt><name>GC77</name></wpt></gpx>"}}));
  auto r = test::Run({"--preview", settings, plain, zip});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "old name  new name  symbol  description\n"
            "p.gpx (in " +
                folder +
                ")\n"
                "GC77      W77\n"
                "q.gpx (in " +
                zip +
                ")\n"
                "GC78      W78\n"
                "q-wpts.gpx (in " +
                zip +
                ")\n"
                "PK77      WPK77\n"
                "r.gpx (in " +
                zip +
                ", folder sub/dir)\n"
                "GC77      W77\n"
                "4 waypoints\n"
                "no name is given to more than one waypoint\n"
                "every waypoint has a name\n");
  r = test::Run({"--preview", settings, plain});
  EXPECT_EQ(r.out.find("p.gpx"), std::string::npos);
}

// Two downloads that overlap hold the same caches and parking spots: the
// receiver shows each once, so they share no name, with unique names or
// without. Without them the name `12` of GC12, PK12 (each met twice) and
// GD12 is given to three waypoints, and the advice follows.
TEST(ArchiveRun, PreviewOfOverlappingDownloads) {
  TempDir dir;
  const auto doc = [](const std::vector<std::string>& names) {
    std::string gpx = "<gpx>";
    for (const std::string& n : names) gpx += "<wpt><name>" + n + "</name></wpt>";
    return gpx + "</gpx>";
  };
  const std::string first = dir.Write(
      "1.zip", MakeZip({{"1.gpx", doc({"GC11", "GC12", "GC13"})}, {"1-wpts.gpx", doc({"PK12"})}}));
  const std::string second = dir.Write(
      "2.zip", MakeZip({{"2.gpx", doc({"GC12", "GC13", "GD12"})}, {"2-wpts.gpx", doc({"PK12"})}}));
  struct Case {
    const char* label;
    std::string settings;
    std::string summary;
  };
  const Case cases[] = {
      {"unique names off", "Waypoint_Format = %i\n",
       "8 waypoints\n1 name is given to more than one waypoint, 3 waypoints in all\n"
       "every waypoint has a name\n"
       "a receiver keeps one waypoint per name: `Waypoint_Unique = Yes` numbers the shared "
       "names\n"},
      {"unique names on", "Waypoint_Format = %i\nWaypoint_Unique = Yes\n",
       "8 waypoints\nno name is given to more than one waypoint\nevery waypoint has a name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string settings = dir.Write("s.ini", c.settings);
    const auto r = test::Run({"--preview", settings, first, second});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), c.summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.summary.size()), c.summary) << r.out;
  }
}

}  // namespace
// Archives and target folders named outside ASCII, members too; on Windows
// also a target folder written with backslashes.
TEST(ArchiveRun, NamesOutsideAscii) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string caches = "\xE6\x9D\xB1\xE4\xBA\xAC.gpx";
  const std::string zip = dir.Write("Z\xC3\xBCrich.zip",
                                    MakeZip({{caches, "<gpx><wpt><name>GC12</name></wpt></gpx>"}}));
  const std::string output = dir.File("ausgabe-\xC3\xBC.zip");
  auto r = test::Run({settings, zip, output});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = ReadFile(output);
  const auto members = ReadZip(written);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, caches);
  // The member keeps its name as UTF-8 and says so (bit 11 of the flags of
  // its local header), as it did in the input, so that any reader shows it.
  const std::size_t header = written.find("PK\x03\x04");
  ASSERT_NE(header, std::string::npos);
  EXPECT_NE(written[header + 7] & 0x08, 0);
  EXPECT_EQ(written.substr(header + 30, caches.size()), caches);
  // A GGZ names its data file after the member, marked as UTF-8 too.
  const std::string ggz = dir.File("ausgabe.ggz");
  r = test::Run({settings, zip, ggz});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> ggzNames;
  for (const ZipMember& m : ReadZip(ReadFile(ggz))) ggzNames.push_back(m.name);
  EXPECT_NE(std::find(ggzNames.begin(), ggzNames.end(), "data/" + caches), ggzNames.end());
  std::filesystem::remove(test::PathOf(ggz));
  EXPECT_NE(members[0].data.find("<name>W12</name>"), std::string::npos);
  EXPECT_EQ(FilesIn(dir.path()),
            (std::vector<std::string>{"Z\xC3\xBCrich.zip", "ausgabe-\xC3\xBC.zip", "s.ini"}));

  std::vector<std::string> targets = {dir.File("Ziel-\xC3\xBC")};
  if (test::kWindows) targets.push_back(dir.path().string() + "\\Ziel-\xC3\xBC\\");
  std::filesystem::create_directory(test::PathOf(targets[0]));
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    r = test::Run({"-t", target, settings, zip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FilesIn(test::PathOf(targets[0])), std::vector<std::string>{caches});
  }
}

// A member's name without the UTF-8 flag is read as CP437, as older zip tools
// write names: `-t` writes the file under its name in UTF-8, zip to zip keeps
// the member under it, marked as UTF-8 now, and the preview shows it. A name
// marked as UTF-8 that is not UTF-8 ends every command with one message; the
// library gives neither the name nor its bytes, so its place names it.
TEST(ArchiveRun, NamesInCp437) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "Waypoint_Format = %C%I\n");
  const std::string gpx = "<gpx><wpt><name>GC12</name></wpt></gpx>";
  const std::string name = "Z\xC3\xBCrich.gpx";
  // Stored, so that the name's bytes stand nowhere else in the archive. An
  // ASCII name is written without the flag; 0x81 is CP437's u with diaeresis.
  const std::string zip = dir.Write(
      "old.zip", test::WithNameBytes(MakeZip({{"Z_rich.gpx", gpx}}, "zip:compression=store"),
                                     "Z_rich", "Z\x81rich"));
  TempDir target;
  auto r = test::Run({"-t", target.path().string(), settings, zip});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesIn(target.path()), std::vector<std::string>{name});
  EXPECT_NE(ReadFile(target.File(name)).find("<name>W12</name>"), std::string::npos);

  const std::string output = dir.File("out.zip");
  r = test::Run({settings, zip, output});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = ReadFile(output);
  const auto members = ReadZip(written);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, name);
  EXPECT_NE(written[7] & 0x08, 0);  // bit 11 of the local header's flags: UTF-8

  r = test::Run({"--preview", settings, zip});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "old name  new name  symbol  description\n" + name + " (in " + zip +
                       ")\n"
                       "GC12      W12\n"
                       "1 waypoint\n"
                       "no name is given to more than one waypoint\n"
                       "every waypoint has a name\n");

  const std::string bad =
      dir.Write("bad.zip",
                test::WithNameBytes(MakeZip({{"a.gpx", gpx}, {name, gpx}}, "zip:compression=store"),
                                    "Z\xC3\xBCrich", "Z\x81\x81rich"));
  const std::string err = bad +
                          ": Error reading archive: the name of member number 2 cannot be "
                          "read as UTF-8\n";
  const std::vector<std::string> commands[] = {
      {"-t", target.path().string(), settings, bad},
      {settings, bad, dir.File("bad-out.zip")},
      {"--preview", settings, bad},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    r = test::Run(args);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, err);
  }
  EXPECT_EQ(FilesIn(target.path()), std::vector<std::string>{name});
  EXPECT_FALSE(std::filesystem::exists(test::PathOf(dir.File("bad-out.zip"))));
}

}  // namespace trailmark
