// The archive module: member names, the order of a pocket query's members,
// and reading members as byte sources.
#include "archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

std::vector<ArchiveMember> Members(const std::vector<std::string>& names) {
  std::vector<ArchiveMember> members;
  for (const std::string& name : names) {
    const bool document = name.size() > 4 && !name.ends_with("/") &&
                          (name.ends_with(".gpx") || name.ends_with(".GPX"));
    members.push_back(ArchiveMember{members.size(), name, document});
  }
  return members;
}

TEST(DocumentOrder, CachesBeforeTheirAdditionalWaypoints) {
  struct Row {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::size_t> order;
  };
  const Row rows[] = {
      {"a download: waypoints first", {"123-wpts.gpx", "123.gpx"}, {1, 0}},
      {"already in order", {"123.gpx", "123-wpts.gpx"}, {0, 1}},
      {"case does not matter", {"123-WPTS.GPX", "123.gpx"}, {1, 0}},
      {"two queries, other members copied",
       {"readme.txt", "1-wpts.gpx", "2-wpts.gpx", "1.gpx", "2.gpx"},
       {3, 1, 4, 2}},
      {"no caches member: archive order", {"9-wpts.gpx", "8.gpx"}, {0, 1}},
      {"another folder is another query", {"a/1-wpts.gpx", "b/1.gpx"}, {0, 1}},
      {"no documents", {"readme.txt", "dir/"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(DocumentOrder(Members(row.names)), row.order);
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
  EXPECT_EQ(InputFileName("/tmp/dir/pq.zip"), "pq.zip");
  EXPECT_EQ(InputFileName("pq.gpx"), "pq.gpx");
}

// Every document of an archive, in the order a run reads them, from a file
// and from a stream that is read once.
TEST(ForEachDocument, FromAFileAndFromAStream) {
  test::TempDir dir;
  const std::string zip =
      dir.Write("pq.zip", test::MakeZip({{"q/7-wpts.gpx", "<gpx>w</gpx>"},
                                         {"notes.txt", "n"},
                                         {"q/7.gpx", std::string(200000, ' ') + "<gpx>c</gpx>"}}));
  for (const bool fromPath : {true, false}) {
    SCOPED_TRACE(fromPath ? "path" : "stream");
    // Windows' C library has no stdin that another stream can stand in for;
    // the program reads an archive from standard input in the black-box
    // tests there.
    if (test::kWindows && !fromPath) continue;
    std::FILE* stream = std::fopen(zip.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
#ifndef _WIN32
    std::FILE* saved = stdin;
    if (!fromPath) stdin = stream;
#endif
    std::vector<std::string> seen;
    {
      Input input(fromPath ? zip.c_str() : nullptr);
      ASSERT_TRUE(input.IsArchive());
      const auto failure = ForEachDocument(input, [&](const InputDocument& document) {
        std::string bytes(100000, '\0');
        std::optional<ParseFailure> failed;
        std::string all;
        for (std::size_t got = bytes.size(); got == bytes.size();) {
          got = document.bytes.read(document.bytes.state, bytes.data(), bytes.size(), failed);
          all.append(bytes, 0, got);
        }
        seen.push_back(document.fileName + " " + document.label + " " + std::to_string(all.size()));
        return failed;
      });
      EXPECT_FALSE(failure);
    }
#ifndef _WIN32
    stdin = saved;
#endif
    std::fclose(stream);
    const std::string label = fromPath ? zip : "standard input";
    const std::vector<std::string> caches = {"7.gpx " + label + ", member q/7.gpx 200012",
                                             "7-wpts.gpx " + label + ", member q/7-wpts.gpx 12"};
    if (fromPath) {
      EXPECT_EQ(seen, caches);
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{caches[1], caches[0]}));
    }
  }
}

}  // namespace
}  // namespace trailmark
