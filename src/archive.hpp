// The inputs and outputs of a run: a plain document or the members of a zip
// archive, told apart by their first bytes and read from the one open input,
// and the sinks rewritten documents go to (a stream, a file replaced once it
// is complete, a zip archive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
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
  /// The waypoints with cache data (WaypointRecord::hasCacheData) the run
  /// has handed to the sink.
  std::size_t geocaches = 0;
};

/// The message and status of a failed write of the output.
ParseFailure WriteFailure();

/// The message and status of a failed write of the output file at `path`:
/// "Error writing output file: PATH\n" and `reason`, the system's words, on
/// the next line; status 7.
ParseFailure FileWriteFailure(std::string_view path, std::string_view reason);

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

/// How messages name a member of the input labelled `inputLabel`:
/// "PATH, member NAME".
std::string MemberLabel(std::string_view inputLabel, std::string_view memberName);

/// The first line of the message of an input that cannot be opened:
/// "Error opening input file: PATH\n".
std::string InputOpenMessage(std::string_view path);

/// The first line of the message of an output that cannot be opened:
/// "Error opening output file: PATH\n".
std::string OutputOpenMessage(std::string_view path);

/// Ends the run after an open of the output at `path` that has just failed
/// (`errno` saying why): status 4, OutputOpenMessage and on the next line
/// the reason, platform::OutputProblem's for a folder, else the system's
/// words.
[[noreturn]] void FatalOutputOpen(const std::string& path);

/// The failure of an output at `path` that cannot be opened for `problem`,
/// in the system's words: status 4, OutputOpenMessage and the problem on
/// the next line (kOutputIsFolder for platform::kFolderProblem, else
/// kOutputOpen).
ParseFailure OutputOpenFailure(std::string_view path, std::string_view problem);

/// A source of bytes that can be read at any offset (the browser's files,
/// read in slices): `read` copies up to `size` bytes from `offset` into
/// `buffer` and returns how many, fewer only at the end of the source (at
/// `size`); a read that fails sets `failure` and returns 0. `state` is handed
/// to every call unchanged.
struct RandomAccessSource {
  using ReadFunction = std::size_t (*)(void* state, std::uint64_t offset, char* buffer,
                                       std::size_t size, std::optional<ParseFailure>& failure);
  ReadFunction read = nullptr;
  void* state = nullptr;
  /// The number of bytes of the source.
  std::uint64_t size = 0;
  /// When set, called with `state` at every Input::Open of the input that
  /// reads the source: the input's turn in the run begins, and a failure
  /// from now on may be its own, with or without a read.
  void (*opened)(void* state) = nullptr;
};

/// An input of a run: a file named by its path, standard input, or any
/// source of bytes. It is opened once and read as a stream; an archive's
/// members, which a run reads in another order than they stand, are read
/// at offsets of the open file, or of a temporary copy of all its bytes
/// where the input cannot be read twice (a pipe, a terminal, a source).
class Input {
 public:
  /// The input at `path`, or standard input when `path` is none. Nothing
  /// is opened before Open.
  explicit Input(std::optional<std::string> path);
  /// The input that `source` (lent for the Input's lifetime) delivers,
  /// named `label` in messages; it has no path.
  Input(std::string label, ByteSource source);
  /// The input that `source` (lent for the Input's lifetime) holds, named
  /// `label` in messages; it has no path, and an archive is read at offsets
  /// of it as of a file.
  Input(std::string label, RandomAccessSource source);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  /// Ends the run with InputOpenMessage, the system's reason on the next
  /// line, and status 3 when the input has a path and no file can be read
  /// there (platform::ReadProblem). Opens nothing.
  void CheckReadable() const;
  /// Opens the input, again after Release, and reads its first bytes to
  /// tell a zip archive from a document; does nothing while it is open.
  /// Ends the run with status 3 when it cannot be opened, or when the file
  /// opened again is another than the one opened first.
  void Open();
  /// Closes the input when it can be opened again by its path (a regular
  /// file), so that a run over many inputs holds one at a time; what was
  /// learnt of it (kind, identity, members) stays. Any other input stays
  /// open, since a second open would not read the same bytes.
  void Release();

  /// True when the input starts with the signature of a zip archive (once
  /// opened).
  bool IsArchive() const { return archive_; }
  /// The path, none for standard input and a source.
  const std::optional<std::string>& Path() const { return path_; }
  /// The path, or "standard input", as messages name the input.
  const std::string& Label() const { return label_; }
  /// Which file the input is, once opened; none when the system cannot
  /// tell (a pipe, a console, a source).
  const std::optional<platform::FileIdentity>& Identity() const { return identity_; }
  /// The input's bytes from its start, the ones read to tell its kind
  /// included, while it is open. Read once per Open, or per Rewind.
  ByteSource Bytes();
  /// Makes the next Bytes() of the open input give its bytes from the start
  /// again, for a run that reads a plain document twice. A file or source
  /// that can be read at offsets is read there again; any other input (a
  /// pipe, a terminal, a source read as a stream) is copied whole into a
  /// temporary file at the first Rewind, which must come before its first
  /// Bytes() is read, and read from that file from then on. Does nothing
  /// for an archive, whose members are read at offsets anyway. Returns the
  /// failure of the copy.
  std::optional<ParseFailure> Rewind();

  /// Lists the members of the archive, once: the failure that ended the
  /// listing, if any, also on every later call.
  std::optional<ParseFailure> ListMembers();
  /// The members ListMembers found, in archive order.
  const std::vector<ArchiveMember>& Members() const { return members_; }

 private:
  friend class ArchiveReader;
  /// Where an archive is read from at offsets, and the part of it that is
  /// the archive: the input's own file when it is a regular file, the
  /// caller's source when it can be read at offsets, else a temporary file
  /// that all the input's bytes are first copied to.
  struct Extent {
    std::FILE* file = nullptr;
    const RandomAccessSource* source = nullptr;
    platform::FileRange range;
  };
  std::optional<ParseFailure> ArchiveExtent(Extent& extent);
  static std::size_t Read(void* state, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure);
  static std::size_t ReadOnward(void* state, char* buffer, std::size_t size,
                                std::optional<ParseFailure>& failure);
  static std::size_t ReadRange(void* state, char* buffer, std::size_t size,
                               std::optional<ParseFailure>& failure);
  // Reads the first bytes, which tell an archive from a document.
  void ReadPrefix();

  std::optional<std::string> path_;
  std::string label_;
  /// Made from a source the caller gave, not from a path or standard input.
  bool given_ = false;
  FilePtr file_;
  /// The open stream (standard input included); null for a source and
  /// while released.
  std::FILE* stream_ = nullptr;
  bool open_ = false;
  bool openedBefore_ = false;
  ByteSource source_;
  /// A source the caller gave that is read at offsets, and where its
  /// bytes read as a stream have got to.
  std::optional<RandomAccessSource> randomAccess_;
  std::uint64_t onward_ = 0;
  std::optional<platform::FileRange> range_;
  /// Where a regular file read again from its range (Rewind) has got to.
  std::uint64_t rangeAt_ = 0;
  FilePtr spool_;
  std::uint64_t spoolSize_ = 0;
  std::optional<platform::FileIdentity> identity_;
  char prefix_[4] = {};
  std::size_t prefixSize_ = 0;
  std::size_t prefixUsed_ = 0;
  bool archive_ = false;
  /// Reading the first bytes failed: the first read of Bytes() fails.
  std::optional<ParseFailure> prefixFailure_;
  bool listed_ = false;
  std::optional<ParseFailure> listFailure_;
  std::vector<ArchiveMember> members_;
};

/// The order in which the documents among `members` are read: archive
/// order, except that a pocket query's caches `X.gpx` comes before its
/// additional waypoints `X-wpts.gpx` (names compared with `A`-`Z` folded,
/// in the same folder), so that the caches get the names first. Indices
/// into the archive.
std::vector<std::size_t> DocumentOrder(const std::vector<ArchiveMember>& members);

/// Reads the members of the zip archive of an open Input one after
/// another. Several readers of one input read it independently, each at
/// its own member. Every failure is kept in Failure() with the archive's
/// (and member's) name in its message.
class ArchiveReader {
 public:
  explicit ArchiveReader(Input& input);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  /// Moves to the next member; false at the end of the archive or on a
  /// failure. Once the input's members are listed, a member that is not
  /// the one listed at its place (by name and kind), or one past the last
  /// listed, is a failure (status 11).
  bool Next();
  /// Moves on to the member at `index` (the current one or after it);
  /// false when there is none or on a failure.
  bool SkipTo(std::size_t index);
  /// The current member.
  const ArchiveMember& Member() const { return member_; }
  /// The current member's header, as a writer copies it.
  archive_entry* Entry() const { return entry_; }
  /// True when a zip archive can be written with the current member's
  /// header: it has a name, and is a file, a folder or a symbolic link.
  /// Otherwise false, the failure (status 11) kept in Failure(): a member
  /// whose header has an empty name (named by its place), or whose Unix mode
  /// makes it a device, a socket or no kind at all (named by its name),
  /// cannot be copied under that header.
  bool IsCopyable();
  /// The current member's bytes: exactly as many as its header declares,
  /// else the read fails (status 11).
  ByteSource Data();
  /// The first failure, if any.
  const std::optional<ParseFailure>& Failure() const { return failure_; }

 private:
  static std::size_t Read(void* state, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure);
  void Fail(std::string_view what, bool inMember);

  Input& input_;
  /// The input's members were listed when the reader was made: it holds
  /// every member it reads to the listing.
  bool listed_ = false;
  Input::Extent extent_;
  /// Where the next block is read, from the start of the archive.
  std::uint64_t offset_ = 0;
  std::vector<char> block_;
  archive* archive_ = nullptr;
  archive_entry* entry_ = nullptr;
  ArchiveMember member_;
  bool started_ = false;
  bool ended_ = false;
  std::optional<std::uint64_t> declared_;
  std::uint64_t delivered_ = 0;
  std::optional<ParseFailure> failure_;
};

/// The message and status of an archive without any `.gpx` member.
ParseFailure NoDocumentFailure(const Input& input);

/// The message and status of a member the listing of `input` gave that a
/// later read did not find.
ParseFailure MissingMemberFailure(const Input& input);

/// Where an archive writer's bytes go: `write` takes all `size` bytes of
/// `data` or returns false. `state` is handed to every call unchanged.
struct ByteSink {
  using WriteFunction = bool (*)(void* state, const char* data, std::size_t size);
  WriteFunction write = nullptr;
  void* state = nullptr;
};

/// None when a zip archive's member can be named `name` as it is; otherwise
/// the refusal, with status 13 and a message that names the document by
/// `label`. A zip archive's names are written as UTF-8, so `name` must be
/// well-formed UTF-8: no stray, cut-off or overlong bytes, no surrogates,
/// nothing past U+10FFFF (the archive library cannot write such a name at
/// all). Control characters are written as they are.
std::optional<ParseFailure> CheckZipMemberName(std::string_view name, std::string_view label);

/// One output of a run, a file or standard output on the command line, or
/// what the engine hands its caller: bytes written in order, then committed
/// once complete, or discarded. The run writes one output at a time.
class Output {
 public:
  Output() = default;
  virtual ~Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Writes all of `bytes`; false when the write failed.
  virtual bool Write(std::string_view bytes) = 0;
  /// The output is complete: written out to its end and put in place.
  /// Returns the failure of that (the output then counts as discarded).
  virtual std::optional<ParseFailure> Commit() = 0;
  /// The output is abandoned: where it replaces a file only once complete,
  /// nothing of it stays; a stream keeps what it was given.
  virtual void Discard() = 0;
  /// Once a Write has returned false: the failure in the output's own
  /// words, its path and the system's reason (FileWriteFailure), which a run
  /// ends with in place of the failure its writer made of it. None before,
  /// and for an output that has no words of its own (standard output, the
  /// engine's caller): the writer's failure stands.
  virtual std::optional<ParseFailure> WriteProblem() const { return std::nullopt; }
};

/// A ByteSink into an Output that stays the caller's.
ByteSink OutputByteSink(Output& output);

/// Writes every piece of a document into an Output that stays the
/// caller's.
class OutputSink final : public DocumentSink {
 public:
  explicit OutputSink(Output& output) : output_(output) {}
  void Text(std::string_view text) override;
  void Waypoint(const WaypointRecord& record, const WaypointNotes& /*notes*/) override {
    Text(record.rawText);
  }
  void End() override {}

 private:
  Output& output_;
};

/// Writes a zip archive into a ByteSink.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink sink);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  /// Starts a member with the header of `entry` (name, time, mode); its
  /// size is taken from the header only when `sized`, else it is counted as
  /// the data is written.
  void Begin(archive_entry* entry, bool sized);
  /// Starts a member of its own: a file named `name`, modified at `time`
  /// (seconds since the epoch), its size counted as it is written; a name
  /// that CheckZipMemberName refuses is the writer's failure.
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
  ByteSink sink_;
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
class ReplacedFile final : public Output {
 public:
  /// Creates the temporary file for `path` (or opens `path` itself when it
  /// names no regular file: a link, a device, a pipe); ends the run with
  /// "Error opening output file: PATH\n", the system's reason on the next
  /// line, and status 4 when it cannot.
  explicit ReplacedFile(std::string path);
  ~ReplacedFile() override;

  std::FILE* Stream() const { return file_.get(); }
  bool Write(std::string_view bytes) override;
  /// Flushes the file and, unless it is written in place, has the system
  /// write it to its device (platform::FlushToDevice), so that a medium
  /// taken out once it is renamed holds all of it; then closes it, renames
  /// it over the path and has the folder's new entry written to the device
  /// too (platform::FlushFolderOf). On a failure the temporary file is removed,
  /// the file at the path stays as it was, and the failure is
  /// FileWriteFailure with the system's reason.
  std::optional<ParseFailure> Commit() override;
  /// Removes the temporary file.
  void Discard() override;
  std::optional<ParseFailure> WriteProblem() const override;

 private:
  /// Keeps the system's words for the failure of the call just made, unless
  /// an earlier failure's are kept.
  void NoteProblem();

  std::string path_;
  std::optional<std::string> problem_;
  std::string temporary_;
  TemporaryFileRecord record_;
  FilePtr file_;
};

/// True when `path` names the file `identity` is (by any path).
bool IsSameFile(const std::optional<platform::FileIdentity>& identity, const std::string& path);

/// One document of an input, as ForEachDocument hands it on.
struct InputDocument {
  /// The archive member it is, with its name and place; null for a plain
  /// input. Lent for the call.
  const ArchiveMember* member = nullptr;
  /// How messages and the preview name it: the input's label, or
  /// MemberLabel.
  std::string label;
  ByteSource bytes;
};

/// Whether the messages of a run or a preview name `document` by its label:
/// always for an archive's member, and for every document where the run
/// reads several inputs (`severalInputs`); a plain input read alone is not
/// named.
bool IsNamedInMessages(const InputDocument& document, bool severalInputs);

/// `failure` as a run or a preview of `document` ends with it: a failure of
/// the document itself (ParseFailure::ofDocument: a read, a parse, the
/// parser's limit) is led by the document's label and a colon where
/// IsNamedInMessages; any other failure says what it is about itself and is
/// returned as it is.
std::optional<ParseFailure> LabelledFailure(std::optional<ParseFailure> failure,
                                            const InputDocument& document, bool severalInputs);

/// The documents of the open `input` in the order a run reads them
/// (DocumentOrder for an archive, from a file, a pipe or standard input
/// alike), each handed to `each`. Stops at the first failure, of the
/// archive or returned by `each`.
std::optional<ParseFailure> ForEachDocument(
    Input& input, const std::function<std::optional<ParseFailure>(const InputDocument&)>& each);

}  // namespace trailmark
