// The output-naming rules: the file name of a document, the member names
// that could leave a folder, and the last component of a path.
#include "output_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform.hpp"
#include "test_util.hpp"

namespace trailmark {
namespace {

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

}  // namespace
}  // namespace trailmark
