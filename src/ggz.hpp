// The Garmin GGZ archive: a zip of GPX data files and an index that says
// where each cache stands in them, written in one pass while a run rewrites
// its documents.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive.hpp"
#include "waypoint.hpp"

struct archive;

namespace trailmark {

/// The size a data file stays within, counting every byte of it (the head,
/// waypoints, other elements, the text between them and the end tags): a
/// child of the root that would take a data file past it starts the next
/// one. Only a data file with a single child past its head passes it, or a
/// document's last data file by the text after its last child.
inline constexpr std::size_t kGgzDataFileLimit = std::size_t{4} * 1024 * 1024;

/// The folder of the data files and the index member, as receivers look
/// for them.
inline constexpr std::string_view kGgzDataFolder = "data/";
inline constexpr std::string_view kGgzIndexPath = "index/com/garmin/geocaches/v0/index.xml";

/// What the index says of one cache. Every text is in the escaped form of
/// the document, so it goes into the index as it is.
struct GgzCache {
  /// The waypoint's `name` before the run rewrote it: the cache's code.
  std::string code;
  /// The `groundspeak:name` as the run wrote it.
  std::string name;
  /// The `groundspeak:type` text.
  std::string type;
  /// The `lat` and `lon` attributes of the `wpt`.
  std::string lat;
  std::string lon;
  std::string difficulty;
  std::string terrain;
  /// The size rating of the container, GgzContainerSize.
  int size = 1;
  bool found = false;
};

/// Reads the index facts of `record`, as the run has rewritten it, into
/// `cache`: `code` is the text of its `name` before the rewriting, the other
/// texts come from the record; all but `found`, which the caller sets.
/// Returns false, leaving `cache` in an unspecified state, for a waypoint
/// without cache data (`hasCacheData`, as the rewriting reads it: a cache
/// element holding only logs is cache data, its texts then empty). Blanks
/// around the texts are dropped, but for the cache name, which is taken as
/// written.
bool ReadGgzCache(const WaypointRecord& record, std::string_view code, GgzCache& cache);

/// True when an output named `name` is a GGZ: the name ends in `.ggz`, in
/// any case.
bool IsGgzName(std::string_view name);

/// The index's size rating of a container text: Micro 2, Small 3, Regular 4,
/// Large 5, any other 1.
int GgzContainerSize(std::string_view container);

/// The earliest and the latest time a zip archive holds in every place it
/// writes one, in seconds since the epoch: its DOS time starts at
/// 1980-01-01T00:00:00Z, its extended time (32 bits) ends at
/// 2106-02-07T06:28:15Z, or the system's time at 2038-01-19T03:14:07Z where
/// it has 32 bits (the web build's).
inline constexpr std::int64_t kEarliestZipTime = 315532800;
inline constexpr std::int64_t kLatestZipTime =
    std::min<std::int64_t>(4294967295, std::numeric_limits<std::time_t>::max());

/// The time of the archive's members and index in seconds since the epoch:
/// `sourceDateEpoch` (the value of SOURCE_DATE_EPOCH) when it is set and not
/// empty, else the current time, nearer than kEarliestZipTime or
/// kLatestZipTime taken as that, so that every member and the index say the
/// same time. A value that is not a whole number of seconds ends the run
/// with status 1, and so does one outside those times.
std::int64_t GgzTime(const char* sourceDateEpoch);

/// `seconds` since the epoch as UTC in ISO 8601: `2026-12-30T21:13:18Z`.
std::string FormatGgzTime(std::int64_t seconds);

/// The name a document's first data file gets: the file name a run gives
/// the document (DocumentFileName, the last component of its path or member
/// name) with a `.gpx` ending in any case replaced by `.gpx`, or with
/// `.gpx` added.
std::string GgzDataFileName(std::string_view documentName);

/// None when the index can list the data files of a document named
/// `documentName` as they are; otherwise the refusal, with status 13 and a
/// message that names the document by `label`. The index lists a data file
/// by its name (GgzDataFileName), which must be UTF-8 without a control
/// character (U+0000 to U+001F, U+007F to U+009F) and without U+FFFE or
/// U+FFFF: XML holds most controls not even as references.
std::optional<ParseFailure> CheckGgzDocumentName(std::string_view documentName,
                                                 std::string_view label);

/// Writes a GGZ archive to a stream as the documents of a run are handed
/// to it, piece by piece, in the order a run writes them. The data files
/// are written through the archive library as the pieces come. A document
/// is cut into data files only between children of its root element, each
/// data file a complete GPX document: the head (the document's text before
/// its first waypoint, up to a sixteenth of the limit), whole children, the
/// root's end tag and the line end. Kept in memory are the head, a child of
/// the root other than a waypoint until it ends or no longer fits the data
/// file (so at most about the limit), and the index entries.
/// The first failure (status 7, or 13 for a name) is kept in Failure();
/// every call after it does nothing, so that the run can remove the file
/// before it ends.
class GgzWriter {
 public:
  /// Starts the archive on `output` with its directory entries.
  /// `time` is the time of every member and of the index. `documentNames`
  /// are the names of the run's documents, which the later data files of a
  /// split document never take. `dataFileLimit` is the size data files stay
  /// within; only tests give another.
  GgzWriter(ByteSink output, std::int64_t time, std::span<const std::string> documentNames = {},
            std::size_t dataFileLimit = kGgzDataFileLimit);
  ~GgzWriter();
  GgzWriter(const GgzWriter&) = delete;
  GgzWriter& operator=(const GgzWriter&) = delete;

  /// Starts the next document, whose file or member name is `name`; a name
  /// that CheckGgzDocumentName refuses is the writer's failure.
  void StartDocument(std::string_view name);

  /// A piece of the document that is not a waypoint: the declaration, a
  /// line end, or pass-through XML as the reader hands it on (whole tags,
  /// escaped text, no comments).
  void Text(std::string_view text);

  /// A rewritten waypoint, `rawText` from its `<wpt` through `</wpt>`, with
  /// its index facts when it is a cache. `lineEnd` is the document's line
  /// end, which ends a data file that is cut; before the first waypoint a
  /// cut data file ends with the first line end of the document's text.
  void Waypoint(std::string_view rawText, const GgzCache* cache, std::string_view lineEnd);

  /// Ends the document's last data file.
  void EndDocument();

  /// Writes the index and ends the archive; the output then has all of it
  /// (the caller flushes and closes it). Returns Failure().
  std::optional<ParseFailure> Finish();

  /// The first failure, if any.
  const std::optional<ParseFailure>& Failure() const { return failure_; }

 private:
  struct ArchiveDeleter {
    void operator()(struct archive* a) const;
  };
  /// One data file as the index lists it; `entries` holds its caches'
  /// facts, each field ended by a NUL byte (XML text never holds one).
  struct DataFile {
    std::string name;
    std::uint32_t crc = 0;
    std::string entries;
  };

  /// An index entry of a cache in the held child, `offset` bytes into it.
  struct HeldEntry {
    GgzCache cache;
    std::size_t offset = 0;
    std::size_t length = 0;
  };

  bool OpenMember(std::string_view path, bool directory);
  bool CloseMember();
  void OpenDataFile();
  void OpenFirstDataFile();
  void CloseDataFile();
  void Piece(std::string_view bytes);
  void Place(std::string_view bytes, std::size_t depth, bool startTag);
  void PlaceWaitingText();
  void Hold(std::string_view bytes);
  void Release();
  bool Fits(std::size_t bytes) const;
  void Cut();
  std::string_view LineEnd() const;
  void Put(std::string_view bytes);
  void Flush();
  void WriteArchive(std::string_view bytes);
  void AddIndexEntry(const GgzCache& cache, std::uint64_t position, std::size_t length);
  /// Keeps the first failure; returns false.
  bool Fail(std::string message = std::string(kWriteErrorMessage),
            ExitStatus status = ExitStatus::kWriteError);

  std::unique_ptr<struct archive, ArchiveDeleter> archive_;
  ByteSink output_;
  std::int64_t time_;
  std::size_t limit_;
  std::optional<ParseFailure> failure_;
  bool zip64_ = false;
  std::vector<DataFile> files_;
  /// The first data file names of the run's documents, and the data file
  /// names given so far, `A`-`Z` folded.
  std::unordered_set<std::string> reserved_;
  std::unordered_set<std::string> given_;
  std::unordered_set<std::string> indexedCodes_;

  // The document being written.
  std::string stem_;
  int part_ = 0;
  /// Until the first data file opens, the document's text so far; then the
  /// head every later data file starts with.
  std::string head_;
  /// The length of head_ at its last place between children of the root.
  std::size_t headCut_ = 0;
  /// The elements open in the pass-through text, the root's name, and the
  /// line end a cut data file ends with (none yet: empty).
  std::size_t depth_ = 0;
  std::string root_;
  std::string lineEnd_;
  /// A child of the root held until it is known to fit the data file.
  bool holding_ = false;
  std::string held_;
  std::vector<HeldEntry> heldEntries_;
  /// Text between children that did not fit the data file: it goes on in
  /// the next data file if a child follows, else it ends this one.
  std::string waiting_;

  // The data file being written.
  bool fileOpen_ = false;
  /// Whether the data file holds a child of the root past its head: only
  /// then is it cut before a piece that does not fit.
  bool fileHasChild_ = false;
  std::uint64_t fileBytes_ = 0;
  std::uint32_t crc_ = 0;
  std::string buffer_;
};

/// Writes one document of a run into a GgzWriter, as its next document:
/// the index facts of each cache are read from the rewritten waypoint and
/// the notes the run took before rewriting it. A GPX 1.1 document is taken
/// in the GPX 1.0 layout, the only one receivers read in a GGZ. The
/// writer's failure is the sink's as soon as a piece, text or waypoint,
/// has made it, so that the run reads the document no further.
class GgzDocumentSink final : public DocumentSink {
 public:
  /// Starts the document named `name` (its file or member name) in
  /// `writer`.
  GgzDocumentSink(GgzWriter& writer, std::string_view name);
  void Text(std::string_view text) override;
  bool NeedsNotes() const override { return true; }
  bool NeedsGpx10Layout() const override { return true; }
  void Waypoint(const WaypointRecord& record, const WaypointNotes& notes) override;
  void End() override;

 private:
  void TakeFailure();
  GgzWriter& writer_;
  GgzCache cache_;
};

}  // namespace trailmark
