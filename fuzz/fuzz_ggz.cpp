// Fuzz target for the GGZ writer: a settings text and up to four GPX
// documents, cut from one input at its NUL bytes (the settings before the
// first, one document after each), go through the settings reader, the
// streaming reader and the rewriting into one GGZ in memory, as a run of
// `-o x.ggz` writes them. Its data files stay within a limit of 512 to 4096
// bytes taken from the input's size, so that documents of a few kilobytes
// are cut as large ones are; runs of an odd-sized input set
// `Waypoint_Unique = Yes`.
//
// The archive is read back with libarchive and checked:
// - the index lists the data files in archive order, each with the CRC-32
//   of its bytes;
// - the data files hold every waypoint of the output once and in order,
//   and no other `wpt` start tag;
// - every index entry's file_pos and file_len slice exactly the first
//   waypoint of its code that has cache data, each code once, and every
//   such code has an entry;
// - whenever the output is expected to be XML (the settings fit XML and
//   every document is well-formed as UTF-8), the index and every data file
//   are well-formed, and a data file passes the limit (not counting the
//   text after its last child) only with a single child of the root past
//   its head, which stays within a sixteenth of the limit.

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.hpp"
#include "ggz.hpp"
#include "rewrite.hpp"
#include "trailmark.hpp"
#include "waypoint.hpp"

namespace {

using trailmark::fuzz::Fail;

constexpr std::size_t kMostDocuments = 4;
// Names whose later data files must skip the numbers the others take.
constexpr std::string_view kNames[kMostDocuments] = {"q.gpx", "q_2.gpx", "Q_4.GPX", "r"};

// One waypoint of the output as the run handed it to the GGZ, with the code
// the index lists it under when it is a cache.
struct SeenWaypoint {
  std::string raw;
  std::optional<std::string> code;
};

// Writes a document into the GGZ as a run does, and keeps each waypoint.
class RecordingGgzSink final : public trailmark::DocumentSink {
 public:
  RecordingGgzSink(trailmark::GgzWriter& writer, std::string_view name,
                   std::vector<SeenWaypoint>& seen)
      : ggz_(writer, name), seen_(seen) {
    failure = ggz_.failure;
  }
  void Text(std::string_view text) override {
    ggz_.Text(text);
    failure = ggz_.failure;
  }
  bool NeedsNotes() const override { return true; }
  void Waypoint(const trailmark::WaypointRecord& record,
                const trailmark::WaypointNotes& notes) override {
    SeenWaypoint waypoint{record.rawText, std::nullopt};
    trailmark::GgzCache cache;
    if (trailmark::ReadGgzCache(record, notes.originalName, cache) && !cache.code.empty()) {
      waypoint.code = cache.code;
    }
    seen_.push_back(std::move(waypoint));
    ggz_.Waypoint(record, notes);
    failure = ggz_.failure;
  }
  void End() override {
    ggz_.End();
    failure = ggz_.failure;
  }

 private:
  trailmark::GgzDocumentSink ggz_;
  std::vector<SeenWaypoint>& seen_;
};

struct Member {
  std::string name;
  bool directory = false;
  std::string data;
};

std::vector<Member> ReadArchive(std::string_view zip) {
  std::vector<Member> members;
  struct archive* a = archive_read_new();
  if (a == nullptr) std::abort();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK) {
    Fail("the archive cannot be opened");
  }
  archive_entry* entry = nullptr;
  for (int status; (status = archive_read_next_header(a, &entry)) != ARCHIVE_EOF;) {
    if (status != ARCHIVE_OK) Fail("a member header cannot be read");
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) Fail("a member has no name");
    Member member{name, archive_entry_filetype(entry) == AE_IFDIR, {}};
    std::array<char, 65536> buffer{};
    for (la_ssize_t got; (got = archive_read_data(a, buffer.data(), buffer.size())) != 0;) {
      if (got < 0) Fail("a member cannot be read");
      member.data.append(buffer.data(), static_cast<std::size_t>(got));
    }
    members.push_back(std::move(member));
  }
  archive_read_free(a);
  return members;
}

// The texts of the `<tag>` elements in `text`, in order. The index holds
// only escaped texts, so a tag's name cannot stand in any of them.
std::vector<std::string_view> Elements(std::string_view text, std::string_view tag) {
  std::vector<std::string_view> found;
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
    const std::size_t start = at + open.size();
    const std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) Fail("an element of the index is not closed");
    found.push_back(text.substr(start, end - start));
    at = end + close.size();
  }
  return found;
}

std::string_view OnlyElement(std::string_view text, std::string_view tag) {
  const std::vector<std::string_view> found = Elements(text, tag);
  if (found.size() != 1) Fail("an index element is missing or repeated");
  return found[0];
}

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) Fail("an index number");
  return value;
}

std::string Crc(std::string_view bytes) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X",
                static_cast<unsigned>(
                    crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
  return text.data();
}

// The next `wpt` start tag in `data` from `at`.
std::size_t NextWaypoint(std::string_view data, std::size_t at) {
  for (at = data.find("<wpt", at); at != std::string_view::npos; at = data.find("<wpt", at + 1)) {
    if (at + 4 < data.size() && (data[at + 4] == ' ' || data[at + 4] == '>')) return at;
  }
  return std::string_view::npos;
}

// The children of a data file's root, as byte ranges, and where the root's
// end tag starts.
struct Layout {
  int depth = 0;
  XML_Parser parser = nullptr;
  std::string root;
  std::vector<std::pair<std::size_t, std::size_t>> children;
  std::size_t rootEnd = 0;
};

Layout ReadLayout(std::string_view data) {
  const trailmark::fuzz::ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) std::abort();
  Layout layout;
  layout.parser = parser.get();
  XML_SetUserData(parser.get(), &layout);
  XML_SetElementHandler(
      parser.get(),
      [](void* userData, const XML_Char* name, const XML_Char**) {
        auto& l = *static_cast<Layout*>(userData);
        if (++l.depth == 1) l.root = name;
        if (l.depth == 2) {
          const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(l.parser));
          l.children.emplace_back(at, at);
        }
      },
      [](void* userData, const XML_Char*) {
        auto& l = *static_cast<Layout*>(userData);
        const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(l.parser));
        if (l.depth == 2) {
          l.children.back().second =
              at + static_cast<std::size_t>(XML_GetCurrentByteCount(l.parser));
        } else if (l.depth == 1) {
          l.rootEnd = at;
        }
        --l.depth;
      });
  if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), 1) != XML_STATUS_OK) {
    Fail("a data file is not well-formed XML");
  }
  return layout;
}

void CheckArchive(std::string_view zip, const std::vector<std::string>& names,
                  const std::vector<SeenWaypoint>& seen, std::size_t limit, bool expectXml) {
  const std::vector<Member> members = ReadArchive(zip);
  if (members.empty() || members.back().name != trailmark::kGgzIndexPath) {
    Fail("the index is not the last member");
  }
  std::vector<const Member*> data;
  for (const Member& member : members) {
    if (!member.directory && member.name.starts_with(trailmark::kGgzDataFolder)) {
      data.push_back(&member);
    }
  }
  const std::string& index = members.back().data;
  if (expectXml && !trailmark::fuzz::IsWellFormed(index)) Fail("the index is not well-formed");

  const std::vector<std::string_view> files = Elements(index, "file");
  if (files.size() != data.size()) Fail("the index lists another number of data files");
  for (std::size_t f = 0; f < files.size(); ++f) {
    // The data file's own elements come before its caches'.
    const std::string_view own = files[f].substr(0, files[f].find("<gch>"));
    if (data[f]->name.substr(trailmark::kGgzDataFolder.size()) != OnlyElement(own, "name")) {
      Fail("the index names a data file otherwise");
    }
    if (OnlyElement(own, "crc") != Crc(data[f]->data)) Fail("a CRC-32 does not match");
  }

  // Each waypoint, in order, at the next `wpt` start tag of the data files.
  std::vector<std::pair<std::size_t, std::size_t>> places;  // data file, offset
  std::size_t file = 0;
  std::size_t at = 0;
  for (const SeenWaypoint& waypoint : seen) {
    std::size_t start = std::string_view::npos;
    for (; file < data.size(); ++file, at = 0) {
      if ((start = NextWaypoint(data[file]->data, at)) != std::string_view::npos) break;
    }
    if (file == data.size()) Fail("a waypoint of the output is in no data file");
    if (data[file]->data.compare(start, waypoint.raw.size(), waypoint.raw) != 0) {
      Fail("the data files do not hold the waypoints of the output in order");
    }
    places.emplace_back(file, start);
    at = start + waypoint.raw.size();
  }
  for (; file < data.size(); ++file, at = 0) {
    if (NextWaypoint(data[file]->data, at) != std::string_view::npos) {
      Fail("a data file holds a waypoint the output does not");
    }
  }

  // The first waypoint of each code that is a cache is the one indexed.
  std::map<std::string, std::size_t> expected;
  for (std::size_t w = 0; w < seen.size(); ++w) {
    if (seen[w].code) expected.emplace(*seen[w].code, w);
  }
  std::set<std::string> listed;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (const std::string_view gch : Elements(files[f], "gch")) {
      const std::string code(OnlyElement(gch, "code"));
      const auto it = expected.find(code);
      if (it == expected.end()) Fail("the index lists a code of no cache");
      if (!listed.insert(code).second) Fail("the index lists a code twice");
      const std::size_t w = it->second;
      if (places[w] !=
              std::pair{f, static_cast<std::size_t>(Number(OnlyElement(gch, "file_pos")))} ||
          Number(OnlyElement(gch, "file_len")) != seen[w].raw.size()) {
        Fail("an index entry does not slice its waypoint");
      }
    }
  }
  if (listed.size() != expected.size()) Fail("a cache is not indexed");

  if (!expectXml) return;
  // The data files of each document follow each other, the first named
  // after the document.
  std::set<std::string> firsts;
  for (const std::string& name : names) {
    firsts.insert(std::string(trailmark::kGgzDataFolder) + trailmark::GgzDataFileName(name));
  }
  for (std::size_t f = 0; f < data.size(); ++f) {
    const std::string_view bytes = data[f]->data;
    const Layout layout = ReadLayout(bytes);
    // A document whose root is a waypoint cannot be cut.
    if (layout.root == "wpt" || layout.children.empty()) continue;
    // The last data file of a document may pass the limit by the text
    // after its last child.
    const bool last = f + 1 == data.size() || firsts.contains(data[f + 1]->name);
    const std::size_t trailing = last ? layout.rootEnd - layout.children.back().second : 0;
    if (bytes.size() - trailing <= limit) continue;
    for (std::size_t c = 0; c + 1 < layout.children.size(); ++c) {
      if (layout.children[c].second > limit / 16) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        Fail("a data file passes the limit with more than one child past its head");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [settings, rest] =
      trailmark::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string_view> documents;
  for (std::string_view left = rest; documents.size() < kMostDocuments;) {
    const std::size_t nul = documents.size() + 1 < kMostDocuments ? left.find('\0') : left.npos;
    documents.push_back(left.substr(0, nul));
    if (nul == std::string_view::npos) break;
    left.remove_prefix(nul + 1);
  }
  const std::size_t limit = std::size_t{512} << ((size / 2) % 4);

  trailmark::SettingsList list = trailmark::fuzz::SettingsOf(settings);
  if (size % 2 == 1) trailmark::WriteSetting(list, trailmark::kUniqueNamesKey, "Yes");
  trailmark::RewriteContext context(std::move(list));

  std::vector<std::string> names;
  for (std::size_t i = 0; i < documents.size(); ++i) names.emplace_back(kNames[i]);
  char* zipText = nullptr;
  std::size_t zipSize = 0;
  std::FILE* output = ::open_memstream(&zipText, &zipSize);
  if (output == nullptr) std::abort();
  std::vector<SeenWaypoint> seen;
  bool complete = true;
  {
    trailmark::GgzWriter writer(trailmark::fuzz::StreamByteSink(output), 1798406000, names, limit);
    for (std::size_t i = 0; i < documents.size() && complete; ++i) {
      std::FILE* input = trailmark::fuzz::OpenMemory(documents[i]);
      RecordingGgzSink sink(writer, names[i], seen);
      const auto failure =
          trailmark::TryRunDocument(context, trailmark::FileByteSource(input), sink);
      std::fclose(input);
      // A run ends at a document that is no XML, before the archive is
      // complete; nothing else may fail in memory.
      if (failure) {
        if (failure->status != trailmark::ExitStatus::kParseError) Fail("a run failed otherwise");
        complete = false;
      }
    }
    if (complete && writer.Finish()) Fail("the writer failed");
  }
  std::fclose(output);

  if (complete) {
    bool expectXml = trailmark::fuzz::SettingsFitXml(settings);
    for (const std::string_view document : documents) {
      expectXml = expectXml && trailmark::fuzz::IsWellFormed(document, "UTF-8");
    }
    CheckArchive(std::string_view(zipText, zipSize), names, seen, limit, expectXml);
  }
  std::free(zipText);
  return 0;
}
