/*
 * Builds GGZ archives, some in process through the writer and some by running the program, then
 * takes the bytes apart again and checks them. The members come back through libarchive,
 * compression methods and extra fields from a small parser of the zip's central directory, and
 * index fields by plain searches for tags. Data files are mostly compared with what a plain run
 * makes of the same document under the same settings, so the expected texts follow the rewriter.
 * Index entries are checked by cutting the stated bytes out of the data file and parsing the slice
 * alone. The program's tests pass the time and time zone through environment variables, which the
 * tests clear again at their end.
 */
#include "ggz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite.hpp"
#include "run.hpp"
#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::TempDir;

// One input of a run. The archive derives the data file's name from `name`, so its extension and
// letter case matter to the tests.
struct Document {
  std::string name;
  std::string content;
};

// A stream holding `content`, positioned at its first byte; without the rewind a reader would
// start at the end and see an empty document. Callers keep the returned pointer in a variable
// while they read, since the byte source is given only the raw FILE.
FilePtr MemoryInput(const std::string& content) {
  FilePtr file = test::TempStream();
  std::fwrite(content.data(), 1, content.size(), file.get());
  std::rewind(file.get());
  return file;
}

// Everything written to `file` so far, read from its start. The flush and the rewind stand between
// the writing and the reading, as C requires for a stream used both ways. The loop ends on a short
// count of zero, so an empty stream gives an empty string.
std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// The GGZ of `documents` under `settings` (the text of a settings file).
std::string WriteGgz(const std::vector<Document>& documents, const std::string& settings,
                     std::int64_t time = 1798406000) {
  // The settings go through a real file because LoadRunSettings takes a path. The folder lives
  // until the function returns.
  TempDir dir;
  const std::string settingsPath = dir.Write("settings.ini", settings);
  FilePtr output = test::TempStream();
  // The writer is told every document's name before the first is written, so that a later part of
  // a split document can avoid the name of a document still to come: with big.gpx and big_3.gpx
  // the parts are big, big_2 and big_4.
  std::vector<std::string> names;
  for (const Document& document : documents) names.push_back(document.name);
  GgzWriter writer(test::StreamByteSink(output.get()), time, names);
  // One context serves all documents, so state such as the set of names already given out carries
  // over from one document to the next. A context for each document would let Waypoint_Unique
  // repeat a name.
  RewriteContext context(LoadRunSettings(settingsPath.c_str()));
  for (const Document& document : documents) {
    const FilePtr input = MemoryInput(document.content);
    GgzDocumentSink sink(writer, document.name);
    EXPECT_FALSE(TryRunDocument(context, FileByteSource(input.get()), sink)) << document.name;
  }
  // Finish returns a failure or nothing, so EXPECT_FALSE means success here. It has to come before
  // the read, as the archive is complete only after it.
  EXPECT_FALSE(writer.Finish());
  return ReadAll(output.get());
}

// The output of a plain run on `content`.
std::string RunPlain(const std::string& content, const std::string& settings) {
  // Each call loads the settings into a new context, so names made unique start afresh. The result
  // therefore equals a GGZ data file only where the settings keep no state across documents, or
  // where the archive holds that one document.
  TempDir dir;
  const std::string settingsPath = dir.Write("settings.ini", settings);
  RewriteContext context(LoadRunSettings(settingsPath.c_str()));
  FilePtr output = test::TempStream();
  StreamSink sink(output.get());
  const FilePtr input = MemoryInput(content);
  EXPECT_FALSE(TryRunDocument(context, FileByteSource(input.get()), sink));
  return ReadAll(output.get());
}

// One archive member after reading; `content` stays empty for a folder.
struct Member {
  std::string name;
  bool directory = false;
  std::string content;
};

// The members of a zip archive as the archive library reads them.
std::vector<Member> ReadZip(const std::string& bytes) {
  const platform::ArchiveNames names;
  std::vector<Member> members;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The archive library reads straight from `bytes`, which must stay unchanged until
  // archive_read_free below.
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // Any result but ARCHIVE_OK ends the loop, the normal end of the archive and a damaged header
  // alike. A broken archive thus shows up as too few members, which is why tests assert the member
  // count before they use an index.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    Member member{platform::EntryName(entry).value_or("(no name)"),
                  archive_entry_filetype(entry) == AE_IFDIR,
                  {}};
    char buffer[65536];
    la_ssize_t got = 0;
    // archive_read_data gives 0 at the end of a member and a negative value on an error. Both end
    // this loop, and the check after it tells them apart.
    while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) {
      member.content.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(got, 0) << member.name << ": " << archive_error_string(a);
    members.push_back(std::move(member));
  }
  EXPECT_EQ(archive_read_free(a), ARCHIVE_OK);
  return members;
}

// What the central directory of a zip says of each member: its name, its
// compression method and whether it has a Zip64 extra field.
struct Directory {
  std::string name;
  unsigned method = 0;
  bool zip64 = false;
};

// The unsigned number in `size` bytes from `at`, lowest byte first. The loop runs from the last
// byte down: for the bytes 2E 01 it takes 1, then 1 << 8 | 0x2E = 302. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended over the higher bits. `size` is at most 4, and
// the bytes must lie within the string.
unsigned Little(const std::string& bytes, std::size_t at, int size) {
  unsigned value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::vector<Directory> CentralDirectory(const std::string& zip) {
  std::vector<Directory> entries;
  // The end record is the last structure of the archive, so the search goes backwards: the same
  // four bytes might also occur earlier, in compressed data. Its number of entries is at offset 10
  // and the start of the directory at offset 16.
  const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos) return entries;
  std::size_t at = Little(zip, end + 16, 4);
  const unsigned count = Little(zip, end + 10, 2);
  // Each entry must begin with its own signature. A wrong offset or length leads to a mismatch and
  // ends the loop early, which the caller sees as a missing entry.
  for (unsigned i = 0; i < count && zip.compare(at, 4, "PK\1\2") == 0; ++i) {
    const unsigned nameLength = Little(zip, at + 28, 2);
    const unsigned extraLength = Little(zip, at + 30, 2);
    const unsigned commentLength = Little(zip, at + 32, 2);
    // The fixed part of an entry is 46 bytes, followed by the name, the extra fields and the
    // comment. The method is at offset 10 and the three lengths at 28, 30 and 32.
    Directory entry{zip.substr(at + 46, nameLength), Little(zip, at + 10, 2), false};
    // An extra field is a two-byte id, a two-byte length and that many bytes of data, so a field
    // with 8 bytes of data moves `e` on by 12. The condition asks for the four bytes of id and
    // length to fit before they are read. Id 1 is the Zip64 field.
    for (std::size_t e = at + 46 + nameLength; e + 4 <= at + 46 + nameLength + extraLength;
         e += 4 + Little(zip, e + 2, 2)) {
      entry.zip64 = entry.zip64 || Little(zip, e, 2) == 1;
    }
    entries.push_back(entry);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

// The text of the first `<tag>` element in `text`, if any.
std::optional<std::string> Field(std::string_view text, const std::string& tag) {
  // The search is for the bare tag, so an element with attributes is not found. Nesting is not
  // looked at either: the first match wins at whatever depth. The text comes back as written, with
  // its entities, and an element that is never closed gives the rest of the text.
  const std::string open = "<" + tag + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find("</" + tag + ">", start);
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

// The texts of every `<tag>` element in `text`.
std::vector<std::string> Blocks(std::string_view text, const std::string& tag) {
  std::vector<std::string> blocks;
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  // The next search starts at the end tag just found, so the blocks do not overlap. Without an end
  // tag `at` becomes npos, from which nothing more is found, and the loop ends.
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    const std::size_t end = text.find(close, at);
    blocks.emplace_back(text.substr(at + open.size(), end - at - open.size()));
    at = end;
  }
  return blocks;
}

// The value of the attribute `name` of the start tag `text` begins with,
// without the blanks around it.
std::string Attribute(std::string_view text, const std::string& name) {
  // The leading blank makes the name match as a whole word: `lat` is not found at the end of a
  // longer attribute name.
  const std::string open = " " + name + "=\"";
  const std::size_t start = text.find(open);
  // An attribute found beyond the first `>` belongs to a later tag and does not count. For a text
  // without any `>` the right side is npos, and the attribute is accepted.
  if (start == std::string_view::npos || start > text.find('>')) return "(none)";
  std::string_view value = text.substr(start + open.size());
  value = value.substr(0, value.find('"'));
  while (value.starts_with(' ')) value.remove_prefix(1);
  while (value.ends_with(' ')) value.remove_suffix(1);
  return std::string(value);
}

struct IndexFile {
  std::string name;
  std::string crc;
  std::vector<std::string> caches;  // the `<gch>` blocks
};

std::vector<IndexFile> ReadIndex(const std::string& index) {
  std::vector<IndexFile> files;
  for (const std::string& block : Blocks(index, "file")) {
    // Field takes the first match, so `name` is the data file's own name only because it comes
    // before the `<gch>` blocks, which have a `<name>` too. A missing field becomes an empty
    // string, which then fails the caller's comparison.
    files.push_back({Field(block, "name").value_or(""), Field(block, "crc").value_or(""),
                     Blocks(block, "gch")});
  }
  return files;
}

// The waypoints a document's text holds, in order, as the reader hands them on.
std::vector<WaypointRecord> Waypoints(const std::string& document,
                                      std::optional<ParseFailure>* failure = nullptr) {
  // Records read before a parse error are still returned. A caller that must know of the error
  // passes `failure`; the others get the shorter list.
  std::vector<WaypointRecord> records;
  const FilePtr input = MemoryInput(document);
  const ParseResult result = TryParseXML(
      FileByteSource(input.get()),
      [](WaypointRecord& record, NewlineKind, void* userData) {
        // The lambda captures nothing, since the vector reaches it through the user data pointer,
        // the last argument of TryParseXML. The record is copied into the vector.
        static_cast<std::vector<WaypointRecord>*>(userData)->push_back(record);
      },
      nullptr, &records);
  if (failure) *failure = result.failure;
  return records;
}

// The CRC-32 of `bytes` as the index writes it: eight upper-case hexadecimal digits with leading
// zeros, so no bytes at all give 00000000. The buffer has room for the eight digits and the
// closing null.
std::string Crc(const std::string& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X",
                static_cast<unsigned>(
                    crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
  return text;
}

// The folders that open every GGZ here, each before the folders inside it. Tests rely on their
// number: with six folders, the first data file is member 6.
constexpr std::string_view kFolders[] = {
    "data/",
    "index/",
    "index/com/",
    "index/com/garmin/",
    "index/com/garmin/geocaches/",
    "index/com/garmin/geocaches/v0/",
};

// Four waypoints, each for its own case. The first is a found cache with escaped characters in its
// name and blanks around its longitude and terrain. The second has no cache element and must stay
// out of the index. The third has a container without a size of its own, no ratings and a negative
// latitude. The fourth repeats the code of the first, so it is in the data file but not in the
// index.
const char kSmallDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<gpx version=\"1.0\" xmlns:groundspeak=\"http://www.groundspeak.com/cache/1/0\">\n"
    "  <name>Query</name>\n"
    "  <wpt lat=\"47.5\" lon=\" 8.25\">\n"
    "    <name>GC1A2B</name>\n"
    "    <sym>Geocache Found</sym>\n"
    "    <type>Geocache|Traditional Cache</type>\n"
    "    <groundspeak:cache available=\"True\">\n"
    "      <groundspeak:name>Fish &amp; Chips &lt;3</groundspeak:name>\n"
    "      <groundspeak:type>Traditional Cache</groundspeak:type>\n"
    "      <groundspeak:container>Micro</groundspeak:container>\n"
    "      <groundspeak:difficulty>1.5</groundspeak:difficulty>\n"
    "      <groundspeak:terrain> 2 </groundspeak:terrain>\n"
    "    </groundspeak:cache>\n"
    "  </wpt>\n"
    "  <wpt lat=\"47.51\" lon=\"8.26\">\n"
    "    <name>PK1A2B</name>\n"
    "    <type>Waypoint|Parking Area</type>\n"
    "  </wpt>\n"
    "  <wpt lat=\"-1\" lon=\"2\">\n"
    "    <name>GC9</name>\n"
    "    <sym>Geocache</sym>\n"
    "    <groundspeak:cache>\n"
    "      <groundspeak:name>Odd</groundspeak:name>\n"
    "      <groundspeak:type>Unknown Cache</groundspeak:type>\n"
    "      <groundspeak:container>Not chosen</groundspeak:container>\n"
    "    </groundspeak:cache>\n"
    "  </wpt>\n"
    "  <wpt lat=\"3\" lon=\"4\">\n"
    "    <name>GC1A2B</name>\n"
    "    <groundspeak:cache><groundspeak:name>Again</groundspeak:name></groundspeak:cache>\n"
    "  </wpt>\n"
    "</gpx>\n";

// Settings that give waypoints new names, unique over the whole run. Codes in the index that still
// match the input therefore come from the names before the rewriting.
constexpr std::string_view kHandheldSettings =
    "Waypoint_Format = %C%I\nDesc_Format = %N by %P\nWaypoint_Unique = Yes\n";

TEST(GgzArchive, LaysOutMembersAndIndexAsReceiversReadThem) {
  const std::string zip = WriteGgz({{"pq.GPX", kSmallDocument}}, "Waypoint_Format = %C%I\n");
  const std::vector<Member> members = ReadZip(zip);
  // Six folders, one data file and the index, which comes last.
  ASSERT_EQ(members.size(), 8U);
  for (std::size_t i = 0; i < std::size(kFolders); ++i) {
    EXPECT_EQ(members[i].name, kFolders[i]);
    EXPECT_TRUE(members[i].directory) << members[i].name;
  }
  EXPECT_EQ(members[6].name, "data/pq.gpx");
  EXPECT_EQ(members[6].content, RunPlain(kSmallDocument, "Waypoint_Format = %C%I\n"));
  EXPECT_EQ(members[7].name, kGgzIndexPath);
  const std::string& data = members[6].content;
  // Positions are looked up in the rewritten data, not in the input, because the index counts
  // bytes from the start of the data file. The third waypoint is found by its latitude, as it is
  // the only one at -1.
  const std::size_t first = data.find("<wpt");
  const std::size_t third = data.find("<wpt lat=\"-1\"");
  // The whole index is spelled out, so order, indentation and left-out elements all count. The 6
  // added to each `</wpt>` position is the length of that tag, which belongs to the slice. The
  // second cache has no difficulty, terrain or found state, and those elements are absent rather
  // than empty; its size falls back to 1. The blanks around 8.25 and the terrain 2 are gone.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<ggz xmlns=\"http://www.opencaching.com/xmlschemas/ggz/1/0\">\n"
      "  <time>2026-12-27T21:13:20Z</time>\n"
      "  <file>\n"
      "    <name>pq.gpx</name>\n"
      "    <crc>" +
      Crc(data) +
      "</crc>\n"
      "    <time>2026-12-27T21:13:20Z</time>\n"
      "    <gch>\n"
      "      <code>GC1A2B</code>\n"
      "      <name>Fish &amp; Chips &lt;3</name>\n"
      "      <type>Traditional Cache</type>\n"
      "      <lat>47.5</lat>\n"
      "      <lon>8.25</lon>\n"
      "      <file_pos>" +
      std::to_string(first) +
      "</file_pos>\n"
      "      <file_len>" +
      std::to_string(data.find("</wpt>", first) + 6 - first) +
      "</file_len>\n"
      "      <ratings>\n"
      "        <awesomeness>3.0</awesomeness>\n"
      "        <difficulty>1.5</difficulty>\n"
      "        <size>2</size>\n"
      "        <terrain>2</terrain>\n"
      "      </ratings>\n"
      "      <found>true</found>\n"
      "    </gch>\n"
      "    <gch>\n"
      "      <code>GC9</code>\n"
      "      <name>Odd</name>\n"
      "      <type>Unknown Cache</type>\n"
      "      <lat>-1</lat>\n"
      "      <lon>2</lon>\n"
      "      <file_pos>" +
      std::to_string(third) +
      "</file_pos>\n"
      "      <file_len>" +
      std::to_string(data.find("</wpt>", third) + 6 - third) +
      "</file_len>\n"
      "      <ratings>\n"
      "        <awesomeness>3.0</awesomeness>\n"
      "        <size>1</size>\n"
      "      </ratings>\n"
      "    </gch>\n"
      "  </file>\n"
      "</ggz>\n";
  EXPECT_EQ(members[7].content, expected);

  // Deflated data, stored folders, and no Zip64 extensions in a small archive.
  const std::vector<Directory> directory = CentralDirectory(zip);
  ASSERT_EQ(directory.size(), members.size());
  for (std::size_t i = 0; i < directory.size(); ++i) {
    SCOPED_TRACE(directory[i].name);
    EXPECT_EQ(directory[i].name, members[i].name);
    // Method 0 is stored and 8 is deflated.
    EXPECT_EQ(directory[i].method, members[i].directory ? 0U : 8U);
    EXPECT_FALSE(directory[i].zip64);
  }
}

// Checks every `<gch>` of `zip` against its data file, and gives the
// waypoints of the data files in order (each data file's own, in its order).
void CheckWaypoints(const std::string& zip, std::vector<std::string>& waypoints) {
  // The waypoints go out through a parameter because the ASSERT macros return without a value and
  // so need a void function. A failed ASSERT leaves only this function; the test that called it
  // goes on.
  const std::vector<Member> members = ReadZip(zip);
  std::map<std::string, std::string> data;
  for (const Member& m : members) {
    // The key is the name without the five characters of `data/`, which is how the index names the
    // file.
    if (m.name.starts_with("data/") && !m.directory) data[m.name.substr(5)] = m.content;
  }
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.back().name, kGgzIndexPath);
  const std::vector<IndexFile> index = ReadIndex(members.back().content);
  EXPECT_EQ(index.size(), data.size());
  std::set<std::string> codes;
  for (const IndexFile& file : index) {
    SCOPED_TRACE(file.name);
    // A name without a data file gets an empty string here, and its checksum then fails to match.
    // The name is XML text, so the lookup works for names without characters that XML escapes.
    const std::string& bytes = data[file.name];
    EXPECT_EQ(file.crc, Crc(bytes));
    for (const std::string& gch : file.caches) {
      SCOPED_TRACE(gch);
      const std::size_t position = std::stoul(Field(gch, "file_pos").value_or("0"));
      const std::size_t length = std::stoul(Field(gch, "file_len").value_or("0"));
      // The range must lie within the data file before it is cut, or substr would quietly shorten
      // the slice.
      ASSERT_LE(position + length, bytes.size());
      const std::string slice = bytes.substr(position, length);
      EXPECT_TRUE(slice.starts_with("<wpt")) << slice.substr(0, 20);
      EXPECT_TRUE(slice.ends_with("</wpt>"));
      std::optional<ParseFailure> failure;
      // A correct slice is a document of its own with the one `wpt` element as its root. A range
      // that is off by even one byte fails here or in the two checks of its ends.
      const std::vector<WaypointRecord> records = Waypoints(slice, &failure);
      EXPECT_FALSE(failure) << failure->message;
      ASSERT_EQ(records.size(), 1U);
      const WaypointRecord& record = records[0];
      // Both sides are escaped XML text, so they compare without decoding.
      EXPECT_EQ(SpanText(record, &WaypointRecord::cacheNameSpan), Field(gch, "name").value());
      EXPECT_EQ(Attribute(slice, "lat"), Field(gch, "lat").value());
      EXPECT_EQ(Attribute(slice, "lon"), Field(gch, "lon").value());
      // The set spans all data files of the archive, so a code listed once in each of two files
      // fails as well.
      EXPECT_TRUE(codes.insert(Field(gch, "code").value()).second) << "indexed twice";
    }
    // The list comes from the data file as a whole, not from the index, and so includes waypoints
    // without a cache and repeated codes.
    for (const WaypointRecord& record : Waypoints(bytes)) waypoints.push_back(record.rawText);
  }
}

// The waypoints as a plain run writes them, the counterpart of the list CheckWaypoints gathers
// from an archive.
std::vector<std::string> PlainWaypoints(const std::string& content, const std::string& settings) {
  std::vector<std::string> waypoints;
  for (const WaypointRecord& record : Waypoints(RunPlain(content, settings))) {
    waypoints.push_back(record.rawText);
  }
  return waypoints;
}

TEST(GgzArchive, IndexesEveryCacheOfRealPocketQueriesOnce) {
  const auto corpus = test::PublicCorpus();
  if (!corpus) GTEST_SKIP() << "the public corpus folder is absent";
  const std::string settingsRows[] = {"", std::string(kHandheldSettings)};
  for (const std::string& settings : settingsRows) {
    SCOPED_TRACE(settings);
    std::vector<Document> documents;
    std::vector<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
      if (entry.path().extension() != ".gpx") continue;
      Document document{entry.path().filename().string(), test::ReadFile(entry.path().string())};
      if (Waypoints(document.content).empty()) continue;
      documents.push_back(std::move(document));
    }
    ASSERT_FALSE(documents.empty());
    // A directory iterator has no defined order. Sorting once, before both the archive and the
    // expected list are made, gives the two the same order.
    std::sort(documents.begin(), documents.end(),
              [](const Document& a, const Document& b) { return a.name < b.name; });
    const std::string zip = WriteGgz(documents, settings);
    // Each document alone is rewritten as a plain run in the GPX 1.0 layout
    // rewrites it: the GPX 1.1 files of the corpus too.
    for (const Document& document : documents) {
      // A line can be appended to the settings like this because each settings text is either
      // empty or ends with a line feed.
      for (std::string& w : PlainWaypoints(document.content, settings + "GPX_Version = 1.0\n")) {
        expected.push_back(w);
      }
    }
    std::vector<std::string> waypoints;
    CheckWaypoints(zip, waypoints);
    // Unique names are unique across the run, so only the count compares.
    if (settings.empty()) {
      EXPECT_EQ(waypoints, expected);
    }
    EXPECT_EQ(waypoints.size(), expected.size());
    // The indexed codes are the original names, not the new ones.
    const std::string index = ReadZip(zip).back().content;
    EXPECT_NE(index.find("<code>GC31J2H</code>"), std::string::npos);
  }
}

TEST(GgzArchive, HoldsGpx11DocumentsInTheGpx10Layout) {
  const std::string document =
      test::ReadFile(std::string(TRAILMARK_SOURCE_DIR) + "/tests/gpx11/pocket-query.gpx");
  for (const std::string settings : {"Waypoint_Format = %C%I\n", "GPX_Version = Input\n"}) {
    SCOPED_TRACE(settings);
    const std::string zip = WriteGgz({{"pq.gpx", document}}, settings);
    const std::vector<Member> members = ReadZip(zip);
    ASSERT_EQ(members.size(), 8U);
    // Whatever the settings say: receivers read no other layout there.
    EXPECT_EQ(members[6].content, RunPlain(document, settings + "GPX_Version = 1.0\n"));
    // Proves that the check before it means something: for this document the settings alone give a
    // different layout, so the data file must have been switched to GPX 1.0.
    EXPECT_NE(members[6].content, RunPlain(document, settings));
    // The index slices whole waypoints of that text, every cache of it.
    std::vector<std::string> waypoints;
    CheckWaypoints(zip, waypoints);
    // The document has seven waypoints, five of them with a cache.
    EXPECT_EQ(waypoints.size(), 7U);
    const std::vector<IndexFile> index = ReadIndex(members[7].content);
    ASSERT_EQ(index.size(), 1U);
    EXPECT_EQ(index[0].caches.size(), 5U);
  }
}

// A pocket query of `caches` caches of about 2.5 KB each.
std::string LargeDocument(int caches) {
  // The lines end in CR LF, so the positions in the index have to count two-byte line ends. The
  // codes start at GC100000 and keep one length and stay distinct.
  std::string doc = "<?xml version=\"1.0\"?>\r\n<gpx version=\"1.0\">\r\n  <name>Big</name>\r\n";
  const std::string filler(2400, 'x');
  for (int i = 0; i < caches; ++i) {
    const std::string code = "GC" + std::to_string(100000 + i);
    doc += "  <wpt lat=\"1." + std::to_string(i) + "\" lon=\"2\">\r\n    <name>" + code +
           "</name>\r\n    <groundspeak:cache><groundspeak:name>C" + std::to_string(i) +
           "</groundspeak:name><groundspeak:long_description>" + filler +
           "</groundspeak:long_description></groundspeak:cache>\r\n  </wpt>\r\n";
  }
  return doc + "</gpx>\r\n";
}

TEST(GgzArchive, SplitsALargeDocumentIntoCompleteGpxParts) {
  const std::string document = LargeDocument(4000);
  const std::string plain = RunPlain(document, "");
  // More than twice the limit means at least three parts, which the expected names below need: the
  // third part is the one that finds big_3 taken.
  ASSERT_GT(plain.size(), 2 * kGgzDataFileLimit);
  // A document whose name ends like a later part of another keeps its name;
  // the part takes the next free number.
  const std::string zip = WriteGgz({{"big.gpx", document}, {"big_3.gpx", kSmallDocument}}, "");
  std::vector<Member> members = ReadZip(zip);
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.name);
  const std::vector<std::string> expectedNames = {"data/",
                                                  "index/",
                                                  "index/com/",
                                                  "index/com/garmin/",
                                                  "index/com/garmin/geocaches/",
                                                  "index/com/garmin/geocaches/v0/",
                                                  "data/big.gpx",
                                                  "data/big_2.gpx",
                                                  "data/big_4.gpx",
                                                  "data/big_3.gpx",
                                                  std::string(kGgzIndexPath)};
  ASSERT_EQ(names, expectedNames);
  // What stands before the first waypoint. Each part must repeat it to be a complete GPX document.
  const std::string head = plain.substr(0, plain.find("<wpt"));
  const std::size_t lastWaypointEnd = plain.rfind("</wpt>") + 6;
  std::string joined;
  // Members 6 to 8 are the three parts of big.gpx; member 9 is the other document.
  for (std::size_t i = 6; i < 9; ++i) {
    SCOPED_TRACE(members[i].name);
    const std::string& part = members[i].content;
    std::optional<ParseFailure> failure;
    const std::size_t count = Waypoints(part, &failure).size();
    EXPECT_FALSE(failure);
    EXPECT_GT(count, 1U);
    EXPECT_LE(part.size(), kGgzDataFileLimit);
    EXPECT_TRUE(part.starts_with(head));
    if (i < 8) {
      // The text after a part's last waypoint stays in that part, and the closing tag the writer
      // adds follows it with the document's own CR LF.
      EXPECT_TRUE(part.ends_with("</wpt>\n  </gpx>\r\n")) << part.substr(part.size() - 40);
      // A waypoint here takes roughly 2,600 bytes, 2,400 of them filler. With less than that left,
      // a part was filled as far as it goes and not cut early.
      EXPECT_GT(part.size() + 2600, kGgzDataFileLimit);
    } else {
      EXPECT_TRUE(part.ends_with(plain.substr(lastWaypointEnd)));
    }
    // Only the parts before the last have a closing tag that was added. The last one ends with the
    // document's own, which has to stay in for the sum to come out.
    const std::size_t closing = i < 8 ? std::strlen("</gpx>\r\n") : 0;
    joined += part.substr(head.size(), part.size() - head.size() - closing);
  }
  // Compared as a boolean so that a mismatch prints this message and not megabytes of XML.
  EXPECT_TRUE(joined == plain.substr(head.size())) << "the parts do not add up to the document";
  std::vector<std::string> waypoints;
  CheckWaypoints(zip, waypoints);
  EXPECT_EQ(waypoints.size(), 4000U + 4U);
}

// The data files of a GGZ, in archive order.
std::vector<Member> DataFiles(const std::string& zip) {
  // The loop keeps the vector ReadZip returns alive until it ends, so its members can be moved out
  // of it.
  std::vector<Member> files;
  for (Member& m : ReadZip(zip)) {
    if (m.name.starts_with("data/") && !m.directory) files.push_back(std::move(m));
  }
  return files;
}

// The names of the root's children in `document`, in order and separated
// by blanks; "(not XML)" when the parser refuses it.
std::string Children(const std::string& document) {
  // `depth` counts the open elements: the root makes it 1 and a child of the root 2, and only
  // there is a name taken. In `<gpx><trk><trkseg>` the segment opens at depth 3 and is passed
  // over, so the result is `trk`.
  struct Reading {
    int depth = 0;
    std::string names;
  } reading;
  // XML_Parser is itself a pointer type, so the smart pointer is declared on what it points to and
  // frees it on both returns.
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char**) {
        auto& r = *static_cast<Reading*>(data);
        if (++r.depth == 2) r.names.append(r.names.empty() ? "" : " ").append(name);
      },
      [](void* data, const XML_Char*) { --static_cast<Reading*>(data)->depth; });
  // The last argument marks this as the final piece, which makes an element left open an error
  // too. The size has to fit an int.
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), 1) !=
      XML_STATUS_OK) {
    return "(not XML)";
  }
  return reading.names;
}

// A child of the root of about `size` bytes that is no waypoint: a track
// of track points, or an element holding waypoints.
std::string Track(std::size_t size) {
  const std::string point = "<trkpt lat=\"1.5\" lon=\"2.5\"><ele>3</ele></trkpt>\n";
  // The start tags take 14 bytes, a point 48 and the end tags 15, and points are added while the
  // text before the end tags stays below `size`. For 250 that is 14 + 4 * 48 = 206, as a fifth
  // point would reach 254, and 221 bytes in all.
  std::string track = "<trk><trkseg>\n";
  while (track.size() + point.size() < size) track += point;
  return track + "</trkseg></trk>";
}

// A waypoint with a cache, of 122 bytes plus twice the length of the code, which is in it two
// times: 128 bytes for GC1.
std::string CacheWaypoint(const std::string& code) {
  return "<wpt lat=\"1\" lon=\"2\"><name>" + code +
         "</name><groundspeak:cache><groundspeak:name>Cache " + code +
         "</groundspeak:name></groundspeak:cache></wpt>";
}

// Hands `document` to `writer` as a run would, its waypoints whole with
// their index facts, but the text between them in one piece.
void WriteDocument(GgzWriter& writer, std::string_view name, std::string_view document) {
  // The writer's order of calls: StartDocument, then Text and Waypoint in the order of the
  // document, then EndDocument.
  writer.StartDocument(name);
  GgzCache cache;
  for (std::size_t at = 0; at < document.size();) {
    // Without another waypoint find gives npos, which the minimum turns into the end of the
    // document, so the rest goes out as text. The search ignores nesting: a waypoint inside
    // `<extensions>` is handed over like any other, and the writer has to know that it is no child
    // of the root.
    const std::size_t start = std::min(document.find("<wpt", at), document.size());
    writer.Text(document.substr(at, start - at));
    if (start == document.size()) break;
    const std::size_t end = document.find("</wpt>", start) + 6;
    const std::string raw(document.substr(start, end - start));
    // The waypoint is parsed by itself, as its spans are needed to read the cache. `at` throws if
    // the text holds no waypoint.
    const WaypointRecord record = Waypoints(raw).at(0);
    const bool isCache = ReadGgzCache(record, SpanText(record, &WaypointRecord::nameSpan), cache);
    // A null cache tells the writer that the waypoint has no entry in the index.
    writer.Waypoint(raw, isCache ? &cache : nullptr, "\n");
    at = end;
  }
  writer.EndDocument();
}

// Where a document is cut, under a limit of 640 bytes: between children of
// the root only, every byte counted, a child that does not fit starting
// the next data file and one larger than the limit getting one of its own.
TEST(GgzArchive, CutsDocumentsBetweenChildrenOfTheRoot) {
  constexpr std::size_t kLimit = 640;
  // 25 bytes, which each data file repeats and which count towards its limit.
  const std::string head = "<gpx>\n  <name>Q</name>\n  ";
  const auto w = [](int n) { return CacheWaypoint("GC" + std::to_string(n)); };
  const std::string small = Track(250);
  // A route of exactly `size` bytes.
  const auto route = [](std::size_t size) {
    // The four tags of a route take 24 bytes, so `size` must be at least that.
    return "<rte><name>" + std::string(size - 24, 'x') + "</name></rte>";
  };
  const std::string large = Track(1500);
  const std::string holder =
      "<extensions><wpt lat=\"3\" lon=\"4\"><name>GC8</name><groundspeak:cache/></wpt>\n" +
      Track(100) + "\n" + w(9) + "</extensions>";
  // The sums behind the rows rest on this length.
  ASSERT_EQ(w(1).size(), 128U);
  // Each child is followed by 3 bytes of line end and blanks, and a data file needs 7 for its
  // closing tag. Four waypoints take 25 + 4 * (128 + 3) = 549 bytes, 556 with the closing tag; a
  // fifth would make 684, over 640, and starts the next file. With a 221-byte track after two
  // waypoints the file stands at 511, and a third waypoint would need 511 + 128 + 7 = 646, so it
  // moves on as well.
  const struct {
    const char* label;
    std::vector<std::string> children;
    std::vector<std::string> files;  // the children of each data file
  } rows[] = {
      {"waypoints only",
       {w(1), w(2), w(3), w(4), w(5), w(6)},
       {"name wpt wpt wpt wpt", "name wpt wpt"}},
      {"a track that fits goes on with the waypoints",
       {w(1), w(2), small, w(3), w(4)},
       {"name wpt wpt trk", "name wpt wpt"}},
      // 25 + 3 * (128 + 3) + 213 = 631 bytes, and 3 more would leave no
      // room for the 7 of `</gpx>\n`.
      {"text between children that does not fit waits for the next child",
       {w(1), w(2), w(3), route(213), w(4)},
       {"name wpt wpt wpt rte", "name wpt"}},
      {"the line end after the last child stays in its data file",
       {w(1), w(2), w(3), route(215)},
       {"name wpt wpt wpt rte"}},
      {"a track that does not fit starts the next data file",
       {w(1), w(2), w(3), small},
       {"name wpt wpt wpt", "name trk"}},
      {"a track larger than the limit between waypoints",
       {w(1), large, w(2)},
       {"name wpt", "name trk", "name wpt"}},
      {"a track larger than the limit at the end",
       {w(1), w(2), large},
       {"name wpt wpt", "name trk"}},
      {"a track larger than the head's share before the first waypoint",
       {large, w(1), w(2)},
       {"name trk", "name wpt wpt"}},
      {"tracks only", {small, small, small}, {"name trk trk", "name trk"}},
      {"waypoints inside a child that moves to the next data file",
       {w(1), w(2), w(3), holder},
       {"name wpt wpt wpt", "name extensions"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string document = head;
    for (const std::string& child : row.children) document += child + "\n  ";
    // Takes off the two blanks after the last child, so that one line feed stands before the
    // closing tag.
    document.resize(document.size() - 2);
    document += "</gpx>\n";
    const FilePtr output = test::TempStream();
    {
      // The writer has its own scope, so it is finished and gone before the stream is read back.
      // The last argument puts the small limit in place of the default.
      GgzWriter writer(test::StreamByteSink(output.get()), 0, {}, kLimit);
      WriteDocument(writer, "q.gpx", document);
      ASSERT_FALSE(writer.Finish());
    }
    const std::string zip = ReadAll(output.get());
    const std::vector<Member> files = DataFiles(zip);
    std::vector<std::string> children;
    std::string joined;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      const std::string& part = files[i].content;
      children.push_back(Children(part));
      // Only a data file of one child past its head passes the limit, or
      // the last one by the line end after its last child.
      const std::size_t closing = std::strlen("</gpx>\n");
      // For the last file, the size without the blanks and line feeds before its closing tag. With
      // the route of 215 bytes the file has 25 + 3 * 131 + 215 = 633 bytes, a line feed and 7 for
      // the tag, 641 in all; without the line feed it counts as 640 and is within the limit.
      const std::size_t counted =
          i + 1 < files.size()
              ? part.size()
              : part.find_last_not_of(" \n", part.size() - closing - 1) + 1 + closing;
      if (counted > kLimit) {
        // The names are separated by single blanks, so one blank means two names: the `name` from
        // the head and a single child.
        EXPECT_EQ(std::count(children.back().begin(), children.back().end(), ' '), 1);
      }
      EXPECT_TRUE(part.starts_with(head));
      std::string_view body = part;
      // The first file's head is the document's own and stays; later files repeat it, and the copy
      // is taken off. The closing tags are the other way round: only the last file's is the
      // document's own.
      if (i > 0) body.remove_prefix(head.size());
      if (i + 1 < files.size()) {
        EXPECT_TRUE(body.ends_with("</gpx>\n"));
        body.remove_suffix(std::strlen("</gpx>\n"));
      }
      joined += body;
    }
    EXPECT_EQ(children, row.files);
    EXPECT_TRUE(joined == document) << "the data files do not add up to the document";
    std::vector<std::string> waypoints;
    CheckWaypoints(zip, waypoints);
    // Counts waypoints at any depth, so those inside the `<extensions>` element must survive the
    // move too.
    EXPECT_EQ(waypoints.size(), Waypoints(document).size());
    // Every waypoint is a cache of its own code, so each is indexed.
    std::size_t indexed = 0;
    for (const IndexFile& file : ReadIndex(ReadZip(zip).back().content)) {
      indexed += file.caches.size();
    }
    EXPECT_EQ(indexed, waypoints.size());
  }
}

// A track of megabytes, after the caches or before them, gets a data file
// of its own, and the caches' data file is no larger than they are. The
// track is held only until it no longer fits a data file, so it may be
// larger than the address space the run can take.
TEST(GgzProgram, GivesALargeTrackADataFileOfItsOwn) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string head = "<gpx version=\"1.0\">\n  <name>Q</name>\n  ";
  const std::string caches = CacheWaypoint("GC1") + "\n  " + CacheWaypoint("GC2");
  // At 32 MiB the track alone is larger than the 24 MiB of address space the run may have, so a
  // run that kept it whole in memory would fail.
  const std::string track = Track(std::size_t{32} << 20);
  const struct {
    const char* label;
    std::string document;
    std::vector<std::string> files;
  } rows[] = {
      {"the track after the caches",
       head + caches + "\n  " + track + "\n</gpx>\n",
       {"name wpt wpt", "name trk"}},
      {"the track before the caches",
       head + track + "\n  " + caches + "\n</gpx>\n",
       {"name trk", "name wpt wpt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string input = dir.Write("big.gpx", row.document);
    const std::string output = dir.File("big.ggz");
    test::RunOptions options;
    options.cpuSecondsLimit = 60;
#ifndef TRAILMARK_UNDER_ASAN
    // The sanitizer runtime needs more address space than that, and Windows
    // sets no such limit.
    if (!test::kWindows) options.addressSpaceLimit = std::uint64_t{24} << 20;
#endif
    const test::RunResult result = test::Run({settings, input, output}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string zip = test::ReadFile(output);
    std::vector<std::string> children;
    for (const Member& file : DataFiles(zip)) {
      children.push_back(Children(file.content));
      // The track, where it is present, must be the last child of its data file.
      const bool holdsTrack = children.back().ends_with("trk");
      EXPECT_EQ(file.content.size() > kGgzDataFileLimit, holdsTrack) << file.name;
      if (!holdsTrack) {
        // The head and the two waypoints come to some 300 bytes, so a file under 500 has nothing
        // of the track in it.
        EXPECT_LT(file.content.size(), 500U) << file.name;
      }
    }
    EXPECT_EQ(children, row.files);
    std::vector<std::string> waypoints;
    CheckWaypoints(zip, waypoints);
    EXPECT_EQ(waypoints.size(), 2U);
  }
}

TEST(GgzArchive, SameTimeGivesSameBytes) {
  const std::vector<Document> documents = {{"a.gpx", kSmallDocument}, {"b.gpx", kSmallDocument}};
  const std::string first = WriteGgz(documents, std::string(kHandheldSettings), 1798406000);
  // Equal bytes mean that nothing in the archive comes from the clock, as the time is handed to
  // the writer from outside.
  EXPECT_EQ(WriteGgz(documents, std::string(kHandheldSettings), 1798406000), first);
  // One second later is enough to change the archive. The index shows it in full seconds, though
  // the DOS time of a zip member counts in twos.
  const std::string later = WriteGgz(documents, std::string(kHandheldSettings), 1798406001);
  EXPECT_NE(later, first);
  EXPECT_NE(ReadZip(later).back().content.find("<time>2026-12-27T21:13:21Z</time>"),
            std::string::npos);
}

TEST(GgzArchive, DocumentWithoutCachesGetsADataFileAndNoEntries) {
  const std::string noCaches = "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>PK1</name></wpt>\n</gpx>";
  const std::string empty = "<gpx version=\"1.0\"><name>Nothing</name></gpx>";
  // The second name has no extension and gets `.gpx` in the archive.
  const std::string zip = WriteGgz({{"wpts.gpx", noCaches}, {"empty", empty}}, "");
  const std::vector<Member> members = ReadZip(zip);
  // Six folders, two data files and the index: a document without waypoints still has its data
  // file.
  ASSERT_EQ(members.size(), 9U);
  EXPECT_EQ(members[6].name, "data/wpts.gpx");
  EXPECT_EQ(members[6].content, RunPlain(noCaches, ""));
  EXPECT_EQ(members[7].name, "data/empty.gpx");
  EXPECT_EQ(members[7].content, RunPlain(empty, ""));
  const std::vector<IndexFile> index = ReadIndex(members[8].content);
  ASSERT_EQ(index.size(), 2U);
  EXPECT_EQ(index[0].name, "wpts.gpx");
  EXPECT_EQ(index[1].name, "empty.gpx");
  EXPECT_TRUE(index[0].caches.empty());
  EXPECT_TRUE(index[1].caches.empty());
  EXPECT_EQ(index[1].crc, Crc(members[7].content));
}

// A cache is a waypoint with a cache element, whatever the element holds:
// the rewriting takes it for a cache, and the index lists it.
TEST(GgzArchive, IndexesACacheElementWithoutTexts) {
  const std::string logs =
      "<groundspeak:logs><groundspeak:log id=\"1\"><groundspeak:type>Found it"
      "</groundspeak:type></groundspeak:log></groundspeak:logs>";
  const struct {
    const char* label;
    std::string waypoint;
    bool indexed;
  } rows[] = {
      {"only logs", "<groundspeak:cache>" + logs + "</groundspeak:cache>", true},
      {"only logs, in the extensions of GPX 1.1",
       "<extensions><groundspeak:cache>" + logs + "</groundspeak:cache></extensions>", true},
      {"an empty cache element", "<groundspeak:cache/>", true},
      {"no cache element", "<type>Waypoint|Parking Area</type>", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string document =
        "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>GC77</name>" + row.waypoint + "</wpt>\n</gpx>\n";
    const std::vector<Member> members = ReadZip(WriteGgz({{"a.gpx", document}}, ""));
    ASSERT_EQ(members.size(), 8U);
    const std::vector<IndexFile> index = ReadIndex(members[7].content);
    ASSERT_EQ(index.size(), 1U);
    if (!row.indexed) {
      EXPECT_TRUE(index[0].caches.empty());
      continue;
    }
    ASSERT_EQ(index[0].caches.size(), 1U);
    const std::string& data = members[6].content;
    const std::size_t at = data.find("<wpt");
    // The block runs from just after `<gch>` to just before `</gch>`, hence the line feed at its
    // start and the four blanks at its end. A missing name or type is written as an empty element,
    // while a missing difficulty or terrain is left out; the size is 1 without a container.
    EXPECT_EQ(index[0].caches[0],
              "\n"
              "      <code>GC77</code>\n"
              "      <name></name>\n"
              "      <type></type>\n"
              "      <lat>1</lat>\n"
              "      <lon>2</lon>\n"
              "      <file_pos>" +
                  std::to_string(at) +
                  "</file_pos>\n"
                  "      <file_len>" +
                  std::to_string(data.find("</wpt>") + 6 - at) +
                  "</file_len>\n"
                  "      <ratings>\n"
                  "        <awesomeness>3.0</awesomeness>\n"
                  "        <size>1</size>\n"
                  "      </ratings>\n"
                  "    ");
  }
}

TEST(GgzArchive, RepeatedCodeIsIndexedOnceAcrossDocuments) {
  const std::string zip = WriteGgz({{"a.gpx", kSmallDocument}, {"b.gpx", kSmallDocument}}, "");
  const std::vector<IndexFile> index = ReadIndex(ReadZip(zip).back().content);
  ASSERT_EQ(index.size(), 2U);
  EXPECT_EQ(index[0].caches.size(), 2U);
  EXPECT_TRUE(index[1].caches.empty());
}

TEST(GgzArchive, FailuresAreKeptForTheRunToEndWith) {
  if (!test::kWindows) {  // Windows has no device that is always full
    SCOPED_TRACE("a full disk");
    const FilePtr full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    // Without a buffer each write reaches the device at once and fails there. With one, the error
    // could wait in the stream until it is closed, after Finish has given its answer.
    std::setvbuf(full.get(), nullptr, _IONBF, 0);
    GgzWriter writer(test::StreamByteSink(full.get()), 0);
    writer.StartDocument("a.gpx");
    writer.Text("<gpx>");
    writer.Waypoint("<wpt></wpt>", nullptr, "\n");
    writer.Text("</gpx>");
    writer.EndDocument();
    // The calls before this one return no result to check. The writer remembers the failure, and
    // Finish hands it over.
    const auto failure = writer.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, ExitStatus::kWriteError);
    EXPECT_EQ(failure->message, "Error writing output\n");
  }
  {
    // The sink of a run's document has the failure as soon as the writer
    // has it, so that the run reads no further: here the text of a track
    // opens the data file, whose name another document has.
    SCOPED_TRACE("a failure in a document's text");
    std::string bytes;
    const ByteSink kept{[](void* state, const char* data, std::size_t size) {
                          static_cast<std::string*>(state)->append(data, size);
                          return true;
                        },
                        &bytes};
    GgzWriter writer(kept, 0, {}, 1024);
    {
      // The scope ends the first document's sink before the second one is made for the same
      // writer.
      GgzDocumentSink first(writer, "a.gpx");
      first.End();
      EXPECT_FALSE(first.failure);
    }
    GgzDocumentSink sink(writer, "A.GPX");
    // Starting the document is no failure yet: the clash is found only when the data file is
    // opened.
    EXPECT_FALSE(sink.failure);
    // The text has 16 + 1024 = 1040 bytes, more than the limit of 1024, so it can no longer be
    // held back and the data file has to be opened.
    sink.Text("<gpx><trk><name>" + std::string(1024, 't'));
    ASSERT_TRUE(writer.Failure());
    ASSERT_TRUE(sink.failure);
    EXPECT_EQ(sink.failure->status, ExitStatus::kWriteError);
    EXPECT_EQ(sink.failure->message,
              "Error: two data files of the archive would be named data/A.gpx\n");
  }
  {
    SCOPED_TRACE("two documents of one name");
    const FilePtr output = test::TempStream();
    GgzWriter writer(test::StreamByteSink(output.get()), 0);
    // The names differ only in case, and that counts as the same name. These texts are short, so
    // the failure is looked for only after the second document has ended.
    for (const char* name : {"a.gpx", "A.GPX"}) {
      writer.StartDocument(name);
      writer.Text("<gpx></gpx>");
      writer.EndDocument();
    }
    ASSERT_TRUE(writer.Failure());
    EXPECT_EQ(writer.Failure()->message,
              "Error: two data files of the archive would be named data/A.gpx\n");
    EXPECT_TRUE(writer.Finish());
  }
}

// The program writes the GGZ for an output named `.ggz` in any case, the
// same bytes for the same SOURCE_DATE_EPOCH in any time zone, and replaces
// the file only once the archive is complete.
TEST(GgzProgram, WritesTheArchiveForAGgzOutput) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", std::string(kHandheldSettings));
  const std::string input = dir.Write("pq.gpx", kSmallDocument);
  const std::string output = dir.File("Region.GGZ");
  // The variables are set in the test's own process for the runs it starts. They would reach later
  // tests as well, so both are cleared before the end.
  test::SetEnvironment("SOURCE_DATE_EPOCH", "1798406000");
  test::SetEnvironment("TZ", "EST5EDT");
  const test::RunResult result = test::Run({settings, input, output});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string first = test::ReadFile(output);
  const std::vector<Member> members = ReadZip(first);
  ASSERT_EQ(members.size(), 8U);
  EXPECT_EQ(members[6].name, "data/pq.gpx");
  EXPECT_EQ(members[6].content, RunPlain(kSmallDocument, std::string(kHandheldSettings)));
  EXPECT_NE(members[7].content.find("<time>2026-12-27T21:13:20Z</time>"), std::string::npos);
  // Zip member times are local times: the second run is 14 hours ahead.
  test::SetEnvironment("TZ", "JST-9");
  EXPECT_EQ(test::Run({settings, input, output}).status, 0);
  test::SetEnvironment("TZ", nullptr);
  EXPECT_TRUE(test::ReadFile(output) == first) << "a second run gave other bytes";

  // Every row must leave the earlier archive as it was. The last row's time, 1, is also before
  // what a zip archive holds, yet the error expected is that the output is the input: that check
  // comes first.
  const struct {
    const char* label;
    std::string input;
    const char* epoch;
    int status;
    std::string err;
  } failures[] = {
      {"malformed input", dir.Write("bad.gpx", "<gpx><wpt></gpx>"), "1798406000", 6,
       "Parse error at line 1:\nmismatched tag\n"},
      {"bad SOURCE_DATE_EPOCH", input, "soon", 1,
       "Error: SOURCE_DATE_EPOCH is not a number of seconds: soon\n"},
      // The zip archive's extended time would wrap to 1970, its DOS time
      // stop at 2107, while the index said 2106.
      {"SOURCE_DATE_EPOCH past what a zip archive holds", input, "4294967296", 1,
       "Error: SOURCE_DATE_EPOCH is not a time a zip archive holds, from 315532800 "
       "(1980-01-01T00:00:00Z) to " +
           std::string(test::kWeb ? "2147483647 (2038-01-19T03:14:07Z)"
                                  : "4294967295 (2106-02-07T06:28:15Z)") +
           ": 4294967296\n"},
      {"SOURCE_DATE_EPOCH before what a zip archive holds", input, "315532799", 1,
       "Error: SOURCE_DATE_EPOCH is not a time a zip archive holds, from 315532800 "
       "(1980-01-01T00:00:00Z) to " +
           std::string(test::kWeb ? "2147483647 (2038-01-19T03:14:07Z)"
                                  : "4294967295 (2106-02-07T06:28:15Z)") +
           ": 315532799\n"},
      {"output is the input", output, "1", 4,
       "Error opening output file: " + output + "\nThe output file is the input file.\n"},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.label);
    test::SetEnvironment("SOURCE_DATE_EPOCH", row.epoch);
    const test::RunResult failed = test::Run({settings, row.input, output});
    EXPECT_EQ(failed.status, row.status);
    EXPECT_EQ(failed.err, row.err);
    EXPECT_TRUE(test::ReadFile(output) == first) << "the earlier archive changed";
    // The four files are the settings, the input, the output and bad.gpx, which is written while
    // the table is built and so is there for every row.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, 4U) << "a temporary file stayed behind";
  }
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

// A pocket query as downloaded, its additional waypoints first, with a
// member that is no document, and a plain file beside it.
TEST(GgzProgram, WritesEveryDocumentOfSeveralInputsIntoOneArchive) {
  TempDir dir;
  const std::string settingsText = "Waypoint_Format = %C%I\n";
  const std::string settings = dir.Write("s.ini", settingsText);
  const std::string wpts = "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>PK1A2B</name></wpt>\n</gpx>\n";
  const std::string query =
      dir.Write("1234567.zip", test::MakeZip({{"1234567-wpts.gpx", wpts},
                                              {"1234567.gpx", kSmallDocument},
                                              {"readme.txt", "not a document"}}));
  const std::string plain = dir.Write("extra.gpx", kSmallDocument);
  // The order expected in the archive, which is not the order in the zip: the query comes before
  // its additional waypoints, and the other input after both. readme.txt is left out. The last
  // row, with two documents, uses the first two entries.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"1234567.gpx", kSmallDocument}, {"1234567-wpts.gpx", wpts}, {"extra.gpx", kSmallDocument}};

  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string output;
    std::size_t documents;
  } rows[] = {
      {"-o FILE.ggz", {"-o", dir.File("a.ggz"), settings, query, plain}, dir.File("a.ggz"), 3},
      {"--output=FILE.GGZ",
       {"--output=" + dir.File("b.GGZ"), settings, query, plain},
       dir.File("b.GGZ"),
       3},
      {"-o FILE.zip", {"-o", dir.File("c.zip"), settings, query, plain}, dir.File("c.zip"), 3},
      {"archive to FILE.ggz", {settings, query, dir.File("d.ggz")}, dir.File("d.ggz"), 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult result = test::Run(row.args);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<Member> members = ReadZip(test::ReadFile(row.output));
    std::vector<Member> files;
    for (const Member& m : members) {
      if (!m.directory && m.name != kGgzIndexPath) files.push_back(m);
    }
    ASSERT_EQ(files.size(), row.documents);
    const bool ggz = IsGgzName(row.output);
    for (std::size_t i = 0; i < row.documents; ++i) {
      // Only a GGZ puts its documents in `data/`; a plain zip output has them at the top.
      EXPECT_EQ(files[i].name, (ggz ? "data/" : "") + documents[i].first);
      // A plain run of each document alone can serve as the expected text because these settings
      // do not ask for unique names, which would depend on the documents before.
      EXPECT_EQ(files[i].content, RunPlain(documents[i].second, settingsText)) << files[i].name;
    }
    // Checks both ways: a GGZ ends with its index, and a zip output has none at its end.
    EXPECT_EQ(members.back().name == kGgzIndexPath, ggz);
  }

  const std::string other = std::filesystem::path(dir.File("other")).string();
  std::filesystem::create_directory(other);
  // In a folder of its own, because on a file system that ignores case Extra.gpx would overwrite
  // extra.gpx.
  const std::string twin = dir.Write("other/Extra.gpx", kSmallDocument);
  const struct {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string err;
  } failures[] = {
      {"-o FILE.kml",
       {"-o", dir.File("x.kml"), settings, plain},
       1,
       "Error: the output of -o is named .gpx, .ggz or .zip: " + dir.File("x.kml") + "\n"},
      {"two documents of one name",
       {"-o", dir.File("x.ggz"), settings, plain, twin},
       13,
       "Error: two documents would be written to " + dir.File("x.ggz") +
           ", member data/Extra.gpx: " + plain + " and " + twin + "\n"},
      {"-o without an input", {"-o", dir.File("x.ggz"), settings}, 1, ""},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.label);
    const test::RunResult result = test::Run(row.args);
    EXPECT_EQ(result.status, row.status);
    // An empty text in the table means that the message is not compared, only the status.
    if (!row.err.empty()) {
      EXPECT_EQ(result.err, row.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.ggz")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.kml")));
  }
}

TEST(GgzFacts, ReadsTheCacheOfARecord) {
  const std::vector<WaypointRecord> records = Waypoints(kSmallDocument);
  ASSERT_EQ(records.size(), 4U);
  GgzCache cache;
  // The blank and the line feed around the name must not get into the code.
  ASSERT_TRUE(ReadGgzCache(records[0], " GC1A2B\n", cache));
  EXPECT_EQ(cache.code, "GC1A2B");
  EXPECT_EQ(cache.name, "Fish &amp; Chips &lt;3");
  EXPECT_EQ(cache.type, "Traditional Cache");
  EXPECT_EQ(cache.lat, "47.5");
  EXPECT_EQ(cache.lon, "8.25");
  EXPECT_EQ(cache.difficulty, "1.5");
  EXPECT_EQ(cache.terrain, "2");
  EXPECT_EQ(cache.size, 2);
  EXPECT_FALSE(ReadGgzCache(records[1], "PK1A2B", cache));
  // The same object is filled again. This record has no container, so a size of 1 shows that the 2
  // from the first record did not stay behind.
  ASSERT_TRUE(ReadGgzCache(records[3], "GC1A2B", cache));
  EXPECT_EQ(cache.lat, "3");
  EXPECT_EQ(cache.lon, "4");
  EXPECT_EQ(cache.size, 1);
}

// The index names each data file in XML text declared UTF-8, so a name the
// document could not hold is refused, by the writer as by the run.
TEST(GgzFacts, NamesTheIndexCanHold) {
  const struct {
    const char* label;
    std::string_view name;
    std::string_view indexed;  // the index's `<name>`, empty when refused
  } rows[] = {
      {"ASCII", "pq.gpx", "pq.gpx"},
      {"blank, ampersand, angle bracket", "a & <b>", "a &amp; &lt;b&gt;.gpx"},
      {"two-byte character", "Z\xC3\xBCrich.gpx", "Z\xC3\xBCrich.gpx"},
      {"four-byte character", "\xF0\x9F\x8C\xB2.gpx", "\xF0\x9F\x8C\xB2.gpx"},
      {"SOH", "a\x01.gpx", ""},
      {"tab", "a\tb.gpx", ""},
      {"line feed", "a\nb.gpx", ""},
      {"carriage return", "a\rb.gpx", ""},
      {"escape", "\x1B[31m.gpx", ""},
      {"delete", "a\x7F.gpx", ""},
      {"C1 next line", "a\xC2\x85.gpx", ""},
      {"U+FFFE", "a\xEF\xBF\xBE.gpx", ""},
      {"U+FFFF", "a\xEF\xBF\xBF.gpx", ""},
      {"Latin-1 byte", "caf\xE9.gpx", ""},
      {"overlong slash", "a\xC0\xAF.gpx", ""},
      {"surrogate", "a\xED\xA0\x80.gpx", ""},
      {"cut character", "a\xE2\x82", ""},
  };
  const std::string message =
      ": Error: the name has a control character or is not UTF-8, which a GGZ index cannot hold\n";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // One column serves both outcomes: a row with an empty `indexed` expects a refusal.
    const bool held = !row.indexed.empty();
    // The second argument is what the message begins with. The writer below puts the document's
    // name there; the rest of the message is the same.
    const auto refused = CheckGgzDocumentName(row.name, "LABEL");
    EXPECT_EQ(!refused, held);
    if (refused) {
      EXPECT_EQ(refused->status, ExitStatus::kTargetName);
      EXPECT_EQ(refused->message, "LABEL" + message);
    }
    const FilePtr output = test::TempStream();
    GgzWriter writer(test::StreamByteSink(output.get()), 0);
    writer.StartDocument(row.name);
    writer.Text("<gpx></gpx>");
    writer.EndDocument();
    const auto failure = writer.Finish();
    ASSERT_EQ(!failure, held);
    if (failure) {
      EXPECT_EQ(failure->status, ExitStatus::kTargetName);
      EXPECT_EQ(failure->message, std::string(row.name) + message);
    } else {
      const auto index = ReadIndex(ReadZip(ReadAll(output.get())).back().content);
      ASSERT_EQ(index.size(), 1U);
      // The index is compared as XML text, so `a & <b>` is expected in its escaped form.
      EXPECT_EQ(index[0].name, row.indexed);
    }
  }
}

// A name the index cannot hold, of a file or of an archive's member, ends
// the run before the archive is begun.
TEST(GgzProgram, RefusesANameTheIndexCannotHold) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string output = dir.File("out.ggz");
  const std::string message =
      ": Error: the name has a control character or is not UTF-8, which a GGZ index cannot hold\n";
  // The first member's name is acceptable and the second's is not. One bad name is enough to stop
  // the whole run, and no output file may appear.
  const std::string zip = dir.Write(
      "pq.zip", test::MakeZip({{"a.gpx", kSmallDocument}, {"b\xC2\x85.gpx", kSmallDocument}}));
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Row> rows = {
      {"a member with a C1 control",
       {settings, zip, output},
       zip + ", member b\\xc2\\x85.gpx" + message},
      {"-o with a member with a C1 control",
       {"-o", output, settings, dir.Write("c.gpx", kSmallDocument), zip},
       zip + ", member b\\xc2\\x85.gpx" + message},
  };
  if (!test::kWindows) {  // Windows makes no file of such a name
    const std::string tab = dir.Write("tab\there.gpx", kSmallDocument);
    // The message shows the tab as a backslash and a `t`, and the bytes of the C1 control above as
    // `\xc2\x85`, so a control character in a name is not printed raw.
    rows.push_back(
        {"a file with a tab", {settings, tab, output}, dir.File("tab\\there.gpx") + message});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test::RunResult result = test::Run(row.args);
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(GgzFacts, ContainerSizesAndNames) {
  // Four container names have sizes from 2 to 5. Anything else gives 1, including an empty text
  // and `micro`, since the comparison heeds case.
  const std::pair<std::string_view, int> sizes[] = {{"Micro", 2}, {"Small", 3},   {"Regular", 4},
                                                    {"Large", 5}, {"Virtual", 1}, {"Not chosen", 1},
                                                    {"Other", 1}, {"micro", 1},   {"", 1}};
  for (const auto& [container, size] : sizes) {
    SCOPED_TRACE(container);
    EXPECT_EQ(GgzContainerSize(container), size);
  }
  // Only the last extension decides, in any case. The dot is required, but nothing has to stand
  // before it.
  for (const auto& [name, ggz] :
       {std::pair{"region.ggz", true}, std::pair{"R.GgZ", true}, std::pair{"ggz", false},
        std::pair{"x.ggz.zip", false}, std::pair{".ggz", true}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IsGgzName(name), ggz);
  }
  // An extension `.gpx` in any case is written in lower case, and any other name gets `.gpx` added
  // to it: x.xml becomes x.xml.gpx, not x.gpx.
  const std::pair<std::string_view, std::string_view> names[] = {{"pq.gpx", "pq.gpx"},
                                                                 {"6004539.GPX", "6004539.gpx"},
                                                                 {"region", "region.gpx"},
                                                                 {"c.Gpx", "c.gpx"},
                                                                 {"x.xml", "x.xml.gpx"}};
  for (const auto& [document, data] : names) {
    SCOPED_TRACE(document);
    EXPECT_EQ(GgzDataFileName(document), data);
  }
}

// The first and the last time a zip archive holds are written as they are
// in every place: the index, the extended time and the DOS time of each
// member (which counts two seconds), of a GGZ and of a zip output alike.
TEST(GgzTimes, TheEndsOfWhatAZipArchiveHoldsInEveryPlace) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string input = dir.Write("pq.gpx", kSmallDocument);
  const struct {
    std::int64_t time;
    const char* text;
    // The date packs the years since 1980 from bit 9, the month from bit 5 and the day below. The
    // time packs hours from bit 11, minutes from bit 5 and half the seconds below. For 2106-02-07
    // 06:28:15 that is 126, 2 and 7, then 6, 28 and 15 / 2 = 7.
    unsigned dosDate;
    unsigned dosTime;
  } rows[] = {
      {kEarliestZipTime, "1980-01-01T00:00:00Z", (0u << 9) | (1u << 5) | 1u, 0u},
      {kLatestZipTime, test::kWeb ? "2038-01-19T03:14:07Z" : "2106-02-07T06:28:15Z",
       test::kWeb ? (58u << 9) | (1u << 5) | 19u : (126u << 9) | (2u << 5) | 7u,
       test::kWeb ? (3u << 11) | (14u << 5) | 3u : (6u << 11) | (28u << 5) | 7u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    test::SetEnvironment("SOURCE_DATE_EPOCH", std::to_string(row.time).c_str());
    for (const char* name : {"all.ggz", "all.zip"}) {
      SCOPED_TRACE(name);
      const auto r = test::Run({"-o", dir.File(name), settings, input});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string zip = test::ReadFile(dir.File(name));
      // The helper from the test utilities, not the ReadZip above, as it also gives each member's
      // modification time.
      for (const test::ZipMember& member : test::ReadZip(zip)) {
        // Exact to the second, which the DOS time cannot be: 7 stands for 14 seconds where the
        // time has 15. This value must therefore come from the extended time.
        EXPECT_EQ(member.mtime, row.time) << member.name;
        if (member.name.starts_with("index/") && !member.directory) {
          EXPECT_NE(member.data.find(std::string("<time>") + row.text + "</time>"),
                    std::string::npos);
        }
      }
      // The DOS time and date of every local header (signature PK\3\4).
      for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos;
           at = zip.find("PK\3\4", at + 4)) {
        // Two bytes, lowest first. In a local header the DOS time is at offset 10 and the date at
        // 12.
        const auto word = [&zip](std::size_t offset) {
          return static_cast<unsigned>(static_cast<unsigned char>(zip[offset])) |
                 static_cast<unsigned>(static_cast<unsigned char>(zip[offset + 1])) << 8;
        };
        EXPECT_EQ(word(at + 10), row.dosTime);
        EXPECT_EQ(word(at + 12), row.dosDate);
      }
    }
  }
  test::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

TEST(GgzTimes, FromSourceDateEpochOrNow) {
  EXPECT_EQ(FormatGgzTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatGgzTime(1798406000), "2026-12-27T21:13:20Z");
  EXPECT_EQ(GgzTime("1798406000"), 1798406000);
  // Both ends of the range are accepted.
  EXPECT_EQ(GgzTime("315532800"), kEarliestZipTime);
  EXPECT_EQ(GgzTime(std::to_string(kLatestZipTime).c_str()), kLatestZipTime);
  // Read before the calls, so the times they return cannot be earlier. A variable that is unset
  // and one that is empty both mean the current time.
  const std::int64_t now = std::time(nullptr);
  EXPECT_GE(GgzTime(nullptr), now);
  EXPECT_GE(GgzTime(""), now);
#if GTEST_HAS_DEATH_TEST
  // (A WebAssembly test program cannot fork for a death test; the
  // program's runs with a bad SOURCE_DATE_EPOCH above check the same.)
  for (const char* bad : {"12a", "-5", " 1", "1.5"}) {
    SCOPED_TRACE(bad);
    // GgzTime ends the process on a bad value, so it runs in a child process, whose exit status
    // and error text are checked.
    EXPECT_EXIT(GgzTime(bad), testing::ExitedWithCode(1),
                "^Error: SOURCE_DATE_EPOCH is not a number of seconds: ");
  }
  // These are well-formed numbers outside the range, among them the nearest on either side, and
  // they get the other message.
  for (const std::string& outside :
       {std::string("0"), std::string("315532799"), std::to_string(kLatestZipTime + 1),
        std::string("5000000000")}) {
    SCOPED_TRACE(outside);
    EXPECT_EXIT(GgzTime(outside.c_str()), testing::ExitedWithCode(1),
                "^Error: SOURCE_DATE_EPOCH is not a time a zip archive holds, ");
  }
#endif
}

}  // namespace
}  // namespace trailmark
