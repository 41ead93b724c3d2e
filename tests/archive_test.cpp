// The archive module: member names, the order of a pocket query's members,
// and reading members as byte sources.
#include "archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

// Builds the member list the way an archive of these names would present it, so that the ordering
// can be tested without a zip file. The flag is set for the endings `.gpx` and `.GPX` exactly; a
// mixed `.Gpx` stays unflagged.
std::vector<ArchiveMember> Members(const std::vector<std::string>& names) {
  std::vector<ArchiveMember> members;
  for (const std::string& name : names) {
    // The length test keeps a bare `.gpx`, four characters with no name before the dot, from
    // counting as a document.
    const bool document = name.size() > 4 && !name.ends_with("/") &&
                          (name.ends_with(".gpx") || name.ends_with(".GPX"));
    // The size is read before the member is added, so it is the member's own position: 0 for the
    // first name, 1 for the second. The expected orders below are made of these positions.
    members.push_back(ArchiveMember{members.size(), name, document});
  }
  return members;
}

TEST(DocumentOrder, CachesBeforeTheirAdditionalWaypoints) {
  struct Row {
    const char* label;
    std::vector<std::string> names;
    // Positions in `names`, in reading order. Members that are no documents are absent: with
    // `readme.txt` at 0, the two queries give 3, 1, 4, 2, each caches member directly before its
    // own waypoints.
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
      {"a second waypoints member by case keeps its place",
       {"1-wpts.gpx", "1-WPTS.GPX", "1.gpx"},
       {1, 2, 0}},
      {"another folder is another query", {"a/1-wpts.gpx", "b/1.gpx"}, {0, 1}},
      {"no documents", {"readme.txt", "dir/"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(DocumentOrder(Members(row.names)), row.order);
  }
}

// Every document of an archive, in the order a run reads them, from a file
// read at offsets and from a source read once, which is first copied to a
// temporary file.
TEST(ForEachDocument, FromAFileAndFromASourceReadOnce) {
  test::TempDir dir;
  // The waypoints member is stored first and must still come out second. The caches member is
  // 200000 spaces and 12 bytes of markup, larger than the read buffer below, so it takes three
  // reads: 100000, 100000 and 12 bytes.
  const std::string zip =
      dir.Write("pq.zip", test::MakeZip({{"q/7-wpts.gpx", "<gpx>w</gpx>"},
                                         {"notes.txt", "n"},
                                         {"q/7.gpx", std::string(200000, ' ') + "<gpx>c</gpx>"}}));
  for (const bool fromPath : {true, false}) {
    SCOPED_TRACE(fromPath ? "path" : "source");
    // The source gets a bare pointer, so this handle keeps ownership and has to outlive `input`,
    // which ends with the inner block.
    const FilePtr stream = platform::OpenForReading(zip.c_str());
    ASSERT_TRUE(stream);
    std::vector<std::string> seen;
    {
      Input input = fromPath ? Input(zip) : Input("a stream", FileByteSource(stream.get()));
      input.Open();
      ASSERT_TRUE(input.IsArchive());
      // The callback hands back the failure its own reads set, so a read error in either member
      // would surface in `failure` after the call.
      const auto failure = ForEachDocument(input, [&](const InputDocument& document) {
        std::string bytes(100000, '\0');
        std::optional<ParseFailure> failed;
        std::string all;
        // `got` starts at the full buffer size so that the first read takes place; a read that
        // fills less than the buffer is the last one.
        for (std::size_t got = bytes.size(); got == bytes.size();) {
          got = document.bytes.read(document.bytes.state, bytes.data(), bytes.size(), failed);
          all.append(bytes, 0, got);
        }
        seen.push_back(document.member->name + " " + document.label + " " +
                       std::to_string(all.size()));
        return failed;
      });
      EXPECT_FALSE(failure);
    }
    const std::string label = fromPath ? zip : "a stream";
    EXPECT_EQ(seen,
              (std::vector<std::string>{"q/7.gpx " + label + ", member q/7.gpx 200012",
                                        "q/7-wpts.gpx " + label + ", member q/7-wpts.gpx 12"}));
  }
}

// A zip archive's member names are UTF-8: a name that is not, byte by byte
// as the archive library decodes it, is refused before the library is
// handed it (its zip writer crashes on one); control characters and
// noncharacters are written as they are.
TEST(CheckZipMemberName, RefusesWhatIsNotUtf8) {
  struct Row {
    const char* label;
    std::string name;
    bool refused;
  };
  // The last three refused rows have well-placed continuation bytes but a forbidden value: C0 AF
  // is a slash in two bytes, ED A0 80 is U+D800 and F4 90 80 80 is U+110000. A test of lead and
  // continuation bytes alone would let them pass.
  const Row rows[] = {
      {"ASCII", "pq.gpx", false},
      {"outside ASCII", "Z\xC3\xBCrich \xF0\x9F\x8C\xB2.gpx", false},
      {"control characters", "a\x01\t\n\x7F\xC2\x85.gpx", false},
      {"noncharacters", "a\xEF\xBF\xBE\xEF\xB7\x90.gpx", false},
      {"a byte no character starts with", "caf\xFF.gpx", true},
      {"a stray continuation byte", "a\x80.gpx", true},
      {"a character cut off", "a\xE2\x82.gpx", true},
      {"an overlong slash", "a\xC0\xAF.gpx", true},
      {"a surrogate", "a\xED\xA0\x80.gpx", true},
      {"past U+10FFFF", "a\xF4\x90\x80\x80.gpx", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto refusal = CheckZipMemberName(row.name, "LABEL");
    // Has to stop the test on a mismatch, because the refused rows read through `refusal` further
    // down.
    ASSERT_EQ(refusal.has_value(), row.refused);
    std::string written;
    // The sink captures nothing and reaches `written` through the state pointer, so `written` is
    // declared before the writer and outlives it.
    ArchiveWriter writer(ByteSink{[](void* state, const char* data, std::size_t size) {
                                    static_cast<std::string*>(state)->append(data, size);
                                    return true;
                                  },
                                  &written});
    // Refused names go to the writer as well: it has to reach the same verdict by itself and
    // record a failure, not rely on its caller having asked first.
    writer.Begin(row.name, 1700000000);
    // An accepted name is proven by finishing the archive and reading it back, which shows that
    // its bytes, control characters included, are stored unchanged.
    if (!row.refused) {
      writer.EndMember();
      writer.Close();
      EXPECT_FALSE(writer.Failure());
      const auto members = test::ReadZip(written);
      ASSERT_EQ(members.size(), 1U);
      EXPECT_EQ(members[0].name, row.name);
      continue;
    }
    EXPECT_EQ(refusal->status, ExitStatus::kTargetName);
    EXPECT_EQ(refusal->message,
              "LABEL: Error: the name is not UTF-8, which the names of a zip archive's members "
              "must be\n");
    ASSERT_TRUE(writer.Failure());
    EXPECT_EQ(writer.Failure()->status, ExitStatus::kTargetName);
  }
}

}  // namespace
}  // namespace trailmark
