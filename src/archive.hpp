// The inputs and outputs of a run: a plain document or the members of a zip
// archive, told apart by their first bytes, and the sinks rewritten documents
// go to (a stream, a file replaced once it is complete, a zip archive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file.hpp"
#include "status.hpp"
#include "waypoint.hpp"

struct archive;
struct archive_entry;

namespace trailmark {

/// What the run notes of a waypoint for its sink, besides the rewritten
/// record.
struct WaypointNotes {
  /// The text of its `name` element before the rewriting (escaped form,
  /// empty without one).
  std::string_view originalName;
  /// True when its symbol before the rewriting gave the found state `Found`
  /// of the symbol keys.
  bool found = false;
  /// The line-end kind the reader had found by then.
  NewlineKind newline = NEWLINE_UNKNOWN;
};

/// Where the run writes one output document. The run hands it the pieces of
/// the document in order: text outside waypoints (the declaration, the line
/// ends the run adds, pass-through XML), each rewritten waypoint, and the
/// end. A failed write is kept in `failure`; the pieces after it are
/// dropped, and the run ends with the failure once the document is read.
class DocumentSink {
 public:
  DocumentSink() = default;
  virtual ~DocumentSink() = default;
  DocumentSink(const DocumentSink&) = delete;
  DocumentSink& operator=(const DocumentSink&) = delete;

  /// Document text outside waypoints.
  virtual void Text(std::string_view text) = 0;
  /// True when the sink reads the original name and found state of the
  /// notes; otherwise the run leaves them empty and does not work them out.
  virtual bool NeedsNotes() const { return false; }
  /// True when the sink takes GPX 1.1 documents only in the GPX 1.0
  /// layout, whatever the settings say.
  virtual bool NeedsGpx10Layout() const { return false; }
  /// One rewritten waypoint: its text is `record.rawText`.
  virtual void Waypoint(const WaypointRecord& record, const WaypointNotes& notes) = 0;
  /// The document is complete: its last piece was handed over.
  virtual void End() = 0;

  std::optional<ParseFailure> failure;
};

/// The message and status of a failed write of the output.
ParseFailure WriteFailure();

/// Writes every piece to a stdio stream that stays the caller's.
class StreamSink final : public DocumentSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void Text(std::string_view text) override;
  void Waypoint(const WaypointRecord& record, const WaypointNotes& notes) override;
  void End() override {}

 private:
  std::FILE* stream_;
};

/// An input of a run, opened for reading, with its first bytes read to tell
/// a zip archive from a document.
class Input {
 public:
  /// Opens `path`, or standard input when it is null; ends the run with
  /// "Error opening input file: PATH\n" and status 3 when it cannot be
  /// opened.
  explicit Input(const char* path);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  /// True when the input starts with the signature of a zip archive.
  bool IsArchive() const { return archive_; }
  /// The path, or null for standard input.
  const char* Path() const { return path_; }
  /// The path, or "standard input", as messages name the input.
  const std::string& Label() const { return label_; }
  /// The open stream (standard input included).
  std::FILE* Stream() const { return stream_; }
  /// The input's bytes from its start, the ones read to tell its kind
  /// included. Lent for as long as the Input lives.
  ByteSource Bytes();

 private:
  static std::size_t Read(void* state, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure);

  const char* path_;
  std::string label_;
  FilePtr file_;
  std::FILE* stream_;
  char prefix_[4] = {};
  std::size_t prefixSize_ = 0;
  std::size_t prefixUsed_ = 0;
  bool archive_ = false;
  /// Reading the first bytes failed: the first read of Bytes() fails.
  bool prefixFailed_ = false;
};

/// One member of an archive as its header gives it.
struct ArchiveMember {
  /// The member's place in the archive, from 0.
  std::size_t index = 0;
  /// The name as stored in the archive.
  std::string name;
  /// True for a regular file whose name ends in `.gpx` (any case): a
  /// document to rewrite. Every other member is copied unread.
  bool document = false;
};

/// The name a member is written under in a target directory: the last
/// component of its name (after the last `/` or `\`).
std::string_view MemberFileName(std::string_view memberName);

/// The name a plain input is written under in a target directory: the last
/// component of its path.
std::string_view InputFileName(std::string_view path);

/// True when a member name could lead out of a directory it is extracted
/// into: an absolute name (`/`, `\` or a drive letter first) or one with a
/// `..` component. Such a member is never written to a target directory.
bool IsUnsafeMemberName(std::string_view memberName);

/// The order in which the documents among `members` are read: archive
/// order, except that a pocket query's caches `X.gpx` comes before its
/// additional waypoints `X-wpts.gpx` (names compared with `A`-`Z` folded,
/// in the same folder), so that the caches get the names first. Indices
/// into the archive.
std::vector<std::size_t> DocumentOrder(const std::vector<ArchiveMember>& members);

/// Reads the members of the zip archive of an Input one after another.
/// Every failure is kept in Failure() with the archive's (and member's)
/// name in its message.
class ArchiveReader {
 public:
  /// Reads the archive of `input`: from its path when it has one, so that
  /// several readers of one archive can stand at different members, else
  /// once from its stream, in archive order.
  explicit ArchiveReader(Input& input);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  /// Moves to the next member; false at the end of the archive or on a
  /// failure.
  bool Next();
  /// Moves on to the member at `index` (after the current one); false
  /// when there is none or on a failure.
  bool SkipTo(std::size_t index);
  /// The current member.
  const ArchiveMember& Member() const { return member_; }
  /// The current member's header, as a writer copies it.
  archive_entry* Entry() const { return entry_; }
  /// The current member's bytes: fewer than its header declares only when
  /// the archive says so, never more.
  ByteSource Data();
  /// The first failure, if any.
  const std::optional<ParseFailure>& Failure() const { return failure_; }
  /// "PATH, member NAME" for the current member.
  std::string MemberLabel() const;

 private:
  static std::size_t Read(void* state, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure);
  void Fail(std::string_view what, bool inMember);

  Input& input_;
  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
  ArchiveMember member_;
  bool started_ = false;
  bool ended_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t delivered_ = 0;
  std::optional<ParseFailure> failure_;
  std::vector<char> streamBuffer_;
};

/// The members of the archive of `input`, read from its path, and the
/// failure that ended the listing, if any. An input without a path (standard
/// input) is read only once, so it has no listing.
std::optional<ParseFailure> ListMembers(Input& input, std::vector<ArchiveMember>& members);

/// The message and status of an archive without any `.gpx` member.
ParseFailure NoDocumentFailure(const Input& input);

/// Writes a zip archive to an open descriptor (not owned).
class ArchiveWriter {
 public:
  explicit ArchiveWriter(int descriptor);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  /// Starts a member with the header of `entry` (name, time, mode); its
  /// size is taken from the header only when `sized`, else it is counted as
  /// the data is written.
  void Begin(archive_entry* entry, bool sized);
  /// Starts a member of its own: a file named `name` (UTF-8), modified at
  /// `time` (seconds since the epoch), its size counted as it is written.
  void Begin(std::string_view name, std::int64_t time);
  /// Adds bytes to the open member.
  void Write(std::string_view bytes);
  /// Ends the open member.
  void EndMember();
  /// Writes the archive's central directory.
  void Close();
  /// The first failure, if any.
  const std::optional<ParseFailure>& Failure() const { return failure_; }

 private:
  void Flush();
  archive* archive_ = nullptr;
  std::string buffer_;
  bool closed_ = false;
  std::optional<ParseFailure> failure_;
};

/// Writes every piece into the open member of an ArchiveWriter.
class ArchiveMemberSink final : public DocumentSink {
 public:
  explicit ArchiveMemberSink(ArchiveWriter& writer) : writer_(writer) {}
  void Text(std::string_view text) override { writer_.Write(text); }
  void Waypoint(const WaypointRecord& record, const WaypointNotes& /*notes*/) override {
    writer_.Write(record.rawText);
  }
  void End() override { writer_.EndMember(); }

 private:
  ArchiveWriter& writer_;
};

/// Copies `source` to its end into the open member of `writer`.
std::optional<ParseFailure> CopyBytes(ByteSource source, ArchiveWriter& writer);

/// A file that replaces the file at its path only once it is complete: it is
/// written to a temporary file beside the path and renamed over it by
/// Commit. A file not committed is removed when the object goes, and by the
/// exit path (Fatal, a signal) while it is registered there.
class ReplacedFile {
 public:
  /// Creates the temporary file for `path` (or opens `path` itself when it
  /// names no regular file: a link, a device, a pipe); ends the run with
  /// "Error opening output file: PATH\n" and status 4 when it cannot.
  explicit ReplacedFile(std::string path);
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  std::FILE* Stream() const { return file_.get(); }
  int Descriptor() const;
  /// Flushes and closes the file and renames it over the path.
  std::optional<ParseFailure> Commit();
  /// Removes the temporary file.
  void Discard();

 private:
  std::string path_;
  std::string temporary_;
  TemporaryFileRecord record_;
  FilePtr file_;
};

/// True when `path` names the file open as `stream` (by any path).
bool IsSameFile(std::FILE* stream, const std::string& path);

/// The documents of `input` in the order a run reads them (DocumentOrder for
/// an archive read from a path, archive order from standard input), each
/// handed to `each` with the name it is written under in a target
/// directory, the name messages and the preview give it, and its bytes.
/// Stops at the first failure, of the archive or returned by `each`.
struct InputDocument {
  std::string fileName;
  std::string label;
  ByteSource bytes;
};
std::optional<ParseFailure> ForEachDocument(
    Input& input, const std::function<std::optional<ParseFailure>(const InputDocument&)>& each);

}  // namespace trailmark
