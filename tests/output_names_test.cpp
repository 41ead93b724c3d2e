// The kind of a run's output, decided once for the command line and the
// engine; the output-naming rules: the file name of a document, the member names
// that could leave a folder, the last component of a path, and the names of
// a run claimed for an input.
#include "output_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

// The command line has only the name; the engine names the kind, which a
// download keeps whatever the name and a receiver takes only under a name
// the unit reads it by.
TEST(OutputKindOf, ByTheNameOrTheKindAskedFor) {
  using Kind = DestinationKind;
  struct Row {
    const char* label;
    OutputAsk ask;
    std::string_view name;
    std::optional<Kind> asked;
    std::variant<Kind, std::string> expected;
    bool copiesArchive = false;
  };
  const Row rows[] = {
      {"-o by the name", OutputAsk::kOption, "All.GGZ", std::nullopt, Kind::kGgz},
      {"-o of no kind", OutputAsk::kOption, "all.txt", std::nullopt,
       "Error: the output of -o is named .gpx, .ggz or .zip: all.txt\n"},
      {"an output after the input", OutputAsk::kOperand, "out.zip", std::nullopt, Kind::kZip, true},
      {"an output of no kind after the input", OutputAsk::kOperand, "out", std::nullopt,
       Kind::kFile, true},
      {"a GGZ downloaded under another name", OutputAsk::kOption, "all.gpx", Kind::kGgz,
       Kind::kGgz},
      {"GPX files under their own names", OutputAsk::kOption, "all.txt", Kind::kGpx,
       Kind::kDirectory},
      {"GPX files joined", OutputAsk::kOption, "all.gpx", Kind::kGpx, Kind::kGpx},
      {"each document into a receiver", OutputAsk::kReceiver, "", std::nullopt, Kind::kDirectory},
      {"a GGZ into a receiver", OutputAsk::kReceiver, "all.ggz", Kind::kGgz, Kind::kGgz},
      {"a GGZ named .gpx into a receiver", OutputAsk::kReceiver, "all.gpx", Kind::kGgz,
       "Error: with --receiver a GGZ is named .ggz: all.gpx\n"},
      {"a zip archive named .gpx into a receiver", OutputAsk::kReceiver, "all.gpx", Kind::kZip,
       "Error: with --receiver the output of -o is named .ggz or .gpx, as a receiver reads no zip "
       "archive: all.gpx\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto decided = OutputKindOf(row.ask, row.name, row.asked);
    if (const auto* refusal = std::get_if<std::string>(&row.expected)) {
      ASSERT_TRUE(std::holds_alternative<ParseFailure>(decided));
      EXPECT_EQ(std::get<ParseFailure>(decided).message, *refusal);
      EXPECT_EQ(std::get<ParseFailure>(decided).status, ExitStatus::kIncorrectArguments);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OutputKind>(decided))
        << std::get<ParseFailure>(decided).message;
    EXPECT_EQ(std::get<OutputKind>(decided).kind, std::get<Kind>(row.expected));
    EXPECT_EQ(std::get<OutputKind>(decided).copiesArchive, row.copiesArchive);
  }
}

TEST(MemberNames, FileNameAndSafety) {
  struct Row {
    std::string_view name;
    std::string_view fileName;
    bool unsafe;
  };
  const Row rows[] = {
      {"pq.gpx", "pq.gpx", false},      {"a/b.gpx", "b.gpx", false},
      {"a\\b.gpx", "b.gpx", false},     {"../x.gpx", "x.gpx", true},
      {"a/../../x.gpx", "x.gpx", true}, {"/etc/x.gpx", "x.gpx", true},
      {"\\x.gpx", "x.gpx", true},       {"C:x.gpx", "C:x.gpx", true},
      {"..x.gpx", "..x.gpx", false},    {"a..b/x.gpx", "x.gpx", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MemberFileName(row.name), row.fileName);
    EXPECT_EQ(IsUnsafeMemberName(row.name), row.unsafe);
  }
}

// A plain input is named by the last component of its path as this system
// reads paths: a backslash separates folders on Windows only, for -t and
// for the data files of a GGZ alike.
TEST(DocumentFileName, PlainInputsByTheLastComponentOfTheirPath) {
  struct Row {
    std::string path;
    std::string posix;
    std::string windows;
  };
  const Row rows[] = {
      {"/tmp/dir/pq.zip", "pq.zip", "pq.zip"},
      {"pq.gpx", "pq.gpx", "pq.gpx"},
      {"a\\b.gpx", "a\\b.gpx", "b.gpx"},
      {"C:\\Garmin\\GPX\\x.gpx", "C:\\Garmin\\GPX\\x.gpx", "x.gpx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string& expected = test::kWindows ? row.windows : row.posix;
    EXPECT_EQ(platform::LastPathComponent(row.path), expected);
    EXPECT_EQ(DocumentFileName(Input(row.path), nullptr), expected);
  }
  EXPECT_EQ(DocumentFileName(Input(std::nullopt), nullptr), "standard input");
  const ArchiveMember member{0, "q/7-wpts.gpx", true};
  EXPECT_EQ(DocumentFileName(Input(std::string("a\\b.zip")), &member), "7-wpts.gpx");
}

// TryClaim hands back what Claim ends the run with, so that a caller can
// remove a file first: each refusal of an archive's names, with the names
// claimed in the order a run writes the documents.
TEST(OutputNames, TryClaimReturnsTheFailure) {
  struct Row {
    const char* label;
    std::vector<std::string> members;
    std::vector<std::string> names;
    ExitStatus status;
    std::string message;  // ZIP stands for the archive's path
  };
  const Row rows[] = {
      {"a pocket query",
       {"1-wpts.gpx", "1.gpx", "r.txt"},
       {"1.gpx", "1-wpts.gpx"},
       ExitStatus::kSuccess,
       ""},
      {"a name that leaves the folder",
       {"../x.gpx"},
       {},
       ExitStatus::kTargetName,
       "ZIP, member ../x.gpx: Error: the member's name leads out of the folder it is written "
       "to\n"},
      {"two documents of one name, A-Z folded",
       {"a/X.gpx", "b/x.GPX"},
       {},
       ExitStatus::kTargetName,
       "Error: two documents would be written to out/x.GPX: ZIP, member a/X.gpx and ZIP, member "
       "b/x.GPX\n"},
      {"no document",
       {"r.txt"},
       {},
       ExitStatus::kNoDocument,
       "ZIP: Error: the archive holds no .gpx member\n"},
  };
  test::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<test::ZipMember> members;
    for (const std::string& name : row.members) members.push_back({name, "<gpx/>"});
    const std::string zip = dir.Write("pq.zip", test::MakeZip(members));
    Input input(zip);
    input.Open();
    OutputNames names(NameScope::kFolder, "out");
    const auto failure = names.TryClaim(input);
    if (row.status == ExitStatus::kSuccess) {
      EXPECT_FALSE(failure) << failure->message;
      EXPECT_EQ(names.Names(), row.names);
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, row.status);
    std::string expected = row.message;
    for (std::size_t at = 0; (at = expected.find("ZIP", at)) != std::string::npos;
         at += zip.size()) {
      expected.replace(at, 3, zip);
    }
    EXPECT_EQ(failure->message, expected);
  }
}

}  // namespace
}  // namespace trailmark
