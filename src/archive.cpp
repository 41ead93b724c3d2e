#include "archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "file.hpp"
#include "mem_str.hpp"

namespace trailmark {

namespace {

// What the reader and the writer hand libarchive at a time; the writer
// gathers the many small pieces of a document into blocks of this size, as
// each call compresses what it is given.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

constexpr std::string_view kStandardInput = "standard input";

// "WHERE: Error reading archive: WHAT", the archive's (and member's) name
// first; `member` the member's name where it is one's.
ParseFailure ArchiveReadFailure(std::string_view where, std::string_view what,
                                std::string_view member = {}) {
  std::string message(where);
  message.append(": Error reading archive: ").append(what).append("\n");
  return ParseFailure{ExitStatus::kArchiveRead, std::move(message), false,
                      FactsOf(FactCode::kArchiveRead, {what}, member)};
}

// The library's words for its last failure, on the one line of a message:
// some of its texts end in a line end of their own.
std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  std::string error = text != nullptr ? text : "unknown error";
  while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  return error;
}

}  // namespace

ParseFailure WriteFailure() {
  return ParseFailure{ExitStatus::kWriteError, std::string(kWriteErrorMessage), false,
                      FactsOf(FactCode::kWriteError)};
}

ParseFailure FileWriteFailure(std::string_view path, std::string_view reason) {
  std::string message("Error writing output file: ");
  message.append(path).append("\n").append(reason).append("\n");
  return ParseFailure{ExitStatus::kWriteError, std::move(message), false,
                      FactsOf(FactCode::kOutputWrite, {path, reason})};
}

void StreamSink::Text(std::string_view text) {
  if (failure || text.empty()) return;
  if (platform::WriteUnlocked(text.data(), text.size(), stream_) != text.size())
    failure = WriteFailure();
}

void StreamSink::Waypoint(const WaypointRecord& record, const WaypointNotes& /*notes*/) {
  Text(record.rawText);
}

std::string MemberLabel(std::string_view inputLabel, std::string_view memberName) {
  std::string label(inputLabel);
  return label.append(", member ").append(memberName);
}

std::string InputOpenMessage(std::string_view path) {
  std::string message("Error opening input file: ");
  return message.append(path).append("\n");
}

std::string OutputOpenMessage(std::string_view path) {
  std::string message("Error opening output file: ");
  return message.append(path).append("\n");
}

void FatalOutputOpen(const std::string& path) {
  const std::string reason = platform::ErrorText();
  const ParseFailure failure =
      OutputOpenFailure(path, platform::OutputProblem(path.c_str()).value_or(reason));
  Fatal(failure.status, failure.message, failure.facts);
}

ParseFailure OutputOpenFailure(std::string_view path, std::string_view problem) {
  std::string message = OutputOpenMessage(path);
  message.append(problem).append("\n");
  return ParseFailure{ExitStatus::kOutputOpen, std::move(message), false,
                      problem == platform::kFolderProblem
                          ? FactsOf(FactCode::kOutputIsFolder, {path})
                          : FactsOf(FactCode::kOutputOpen, {path, problem})};
}

// ---- inputs -------------------------------------------------------------------

Input::Input(std::optional<std::string> path)
    : path_(std::move(path)), label_(path_ ? *path_ : std::string(kStandardInput)) {}

Input::Input(std::string label, ByteSource source)
    : label_(std::move(label)), given_(true), source_(source) {}

Input::Input(std::string label, RandomAccessSource source)
    : label_(std::move(label)), given_(true), randomAccess_(source) {
  source_ = ByteSource{ReadOnward, this};
}

Input::~Input() = default;

void Input::CheckReadable() const {
  if (!path_) return;
  if (const auto problem = platform::ReadProblem(path_->c_str())) {
    Fatal(ExitStatus::kInputOpen, InputOpenMessage(*path_) + *problem + "\n");
  }
}

void Input::Open() {
  if (randomAccess_ && randomAccess_->opened != nullptr) {
    randomAccess_->opened(randomAccess_->state);
  }
  // Only a file opened by its path is closed between its turns (Release);
  // any other input stays open from its first turn on.
  if (open_) return;
  if (!given_) {
    if (path_) {
      file_ = platform::OpenForReading(path_->c_str());
      if (!file_) {
        Fatal(ExitStatus::kInputOpen, InputOpenMessage(*path_) + platform::ErrorText() + "\n");
      }
      stream_ = file_.get();
    } else {
      stream_ = stdin;
    }
    const auto identity = platform::IdentityOf(stream_);
    // The members listed, and the names claimed for them, are the first
    // file's: another file under the path now would get names nobody
    // checked.
    if (openedBefore_ && identity != identity_) {
      Fatal(ExitStatus::kInputOpen,
            InputOpenMessage(label_) + "It was replaced by another file during the run\n");
    }
    identity_ = identity;
    // Taken before the first read moves the descriptor.
    range_ = platform::RandomAccessRange(stream_);
    source_ = FileByteSource(stream_);
  }
  open_ = true;
  openedBefore_ = true;
  onward_ = 0;
  ReadPrefix();
  archive_ = !prefixFailure_ && IsZipSignature(std::string_view(prefix_, prefixSize_));
}

void Input::ReadPrefix() {
  prefixUsed_ = 0;
  prefixFailure_.reset();
  prefixSize_ = source_.read(source_.state, prefix_, sizeof prefix_, prefixFailure_);
  if (prefixFailure_) prefixSize_ = 0;
}

std::optional<ParseFailure> Input::Rewind() {
  if (!open_ || archive_) return std::nullopt;
  if (randomAccess_) {
    onward_ = 0;
  } else if (range_ && stream_ != nullptr) {
    rangeAt_ = range_->start;
    source_ = ByteSource{ReadRange, this};
  } else {
    // Read as a stream only: copied once, then read from the copy.
    if (!spool_) {
      FilePtr spool = platform::TemporaryFile();
      if (!spool) return WriteFailure();
      std::vector<char> block(kBlockSize);
      const ByteSource bytes = Bytes();
      for (std::size_t got = block.size(); got == block.size();) {
        std::optional<ParseFailure> failure;
        got = bytes.read(bytes.state, block.data(), block.size(), failure);
        if (failure) return failure;
        if (std::fwrite(block.data(), 1, got, spool.get()) != got) return WriteFailure();
      }
      if (std::fflush(spool.get()) != 0) return WriteFailure();
      spool_ = std::move(spool);
    }
    std::rewind(spool_.get());
    source_ = FileByteSource(spool_.get());
  }
  ReadPrefix();
  return std::nullopt;
}

std::size_t Input::ReadRange(void* state, char* buffer, std::size_t size,
                             std::optional<ParseFailure>& failure) {
  auto& input = *static_cast<Input*>(state);
  const std::uint64_t left = input.range_->end - std::min(input.rangeAt_, input.range_->end);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  if (want == 0) return 0;
  const auto got = platform::ReadAt(input.stream_, input.rangeAt_, buffer, want);
  if (!got) {
    failure = ReadFailure();
    return 0;
  }
  input.rangeAt_ += *got;
  return *got;
}

void Input::Release() {
  if (!open_ || !path_ || !range_) return;
  file_.reset();
  stream_ = nullptr;
  range_.reset();
  open_ = false;
}

std::size_t Input::Read(void* state, char* buffer, std::size_t size,
                        std::optional<ParseFailure>& failure) {
  auto& input = *static_cast<Input*>(state);
  if (input.prefixFailure_) {
    failure = input.prefixFailure_;
    return 0;
  }
  std::size_t got = 0;
  if (input.prefixUsed_ < input.prefixSize_) {
    got = std::min(size, input.prefixSize_ - input.prefixUsed_);
    std::memcpy(buffer, input.prefix_ + input.prefixUsed_, got);
    input.prefixUsed_ += got;
  }
  // The bytes read to tell the kind were all the input had when they were
  // fewer than asked for; a read after the end would wait on a terminal.
  if (got < size && input.prefixSize_ == sizeof input.prefix_) {
    got += input.source_.read(input.source_.state, buffer + got, size - got, failure);
    if (failure) return 0;
  }
  return got;
}

std::size_t Input::ReadOnward(void* state, char* buffer, std::size_t size,
                              std::optional<ParseFailure>& failure) {
  auto& input = *static_cast<Input*>(state);
  const RandomAccessSource& source = *input.randomAccess_;
  const std::size_t got = source.read(source.state, input.onward_, buffer, size, failure);
  input.onward_ += got;
  return got;
}

ByteSource Input::Bytes() {
  return ByteSource{Read, this};
}

std::optional<ParseFailure> Input::ArchiveExtent(Extent& extent) {
  if (range_) {
    extent = Extent{stream_, nullptr, *range_};
    return std::nullopt;
  }
  if (randomAccess_) {
    extent = Extent{nullptr, &*randomAccess_, platform::FileRange{0, randomAccess_->size}};
    return std::nullopt;
  }
  // An input that cannot be read at offsets is copied once, all of it, to
  // a temporary file that can.
  if (!spool_) {
    FilePtr spool = platform::TemporaryFile();
    if (!spool) return WriteFailure();
    std::vector<char> block(kBlockSize);
    const ByteSource bytes = Bytes();
    std::uint64_t size = 0;
    for (std::size_t got = block.size(); got == block.size();) {
      std::optional<ParseFailure> failure;
      got = bytes.read(bytes.state, block.data(), block.size(), failure);
      if (failure) return failure;
      if (std::fwrite(block.data(), 1, got, spool.get()) != got) return WriteFailure();
      size += got;
    }
    if (std::fflush(spool.get()) != 0) return WriteFailure();
    spool_ = std::move(spool);
    spoolSize_ = size;
  }
  extent = Extent{spool_.get(), nullptr, platform::FileRange{0, spoolSize_}};
  return std::nullopt;
}

std::optional<ParseFailure> Input::ListMembers() {
  if (listed_) return listFailure_;
  ArchiveReader reader(*this);
  while (reader.Next()) members_.push_back(reader.Member());
  listed_ = true;
  listFailure_ = reader.Failure();
  return listFailure_;
}

std::vector<std::size_t> DocumentOrder(const std::vector<ArchiveMember>& members) {
  constexpr std::string_view kWaypointsSuffix = "-wpts.gpx";
  // The caches member of each additional-waypoints member, by folded name.
  std::map<std::string, std::size_t> documents;
  for (const ArchiveMember& m : members) {
    if (m.document) documents.emplace(Folded(m.name), m.index);
  }
  std::map<std::size_t, std::size_t> after;  // caches index -> its waypoints member
  std::vector<bool> deferred(members.size(), false);
  for (const ArchiveMember& m : members) {
    if (!m.document || !EndsWithFolded(m.name, kWaypointsSuffix)) continue;
    const std::string folded = Folded(m.name);
    const std::string caches = folded.substr(0, folded.size() - kWaypointsSuffix.size()) + ".gpx";
    const auto found = documents.find(caches);
    if (found == documents.end() || found->second < m.index) continue;
    // One additional-waypoints member follows its caches; another whose
    // name differs only in case keeps its place in the archive.
    if (after.emplace(found->second, m.index).second) deferred[m.index] = true;
  }
  std::vector<std::size_t> order;
  for (const ArchiveMember& m : members) {
    if (!m.document || deferred[m.index]) continue;
    order.push_back(m.index);
    if (const auto w = after.find(m.index); w != after.end()) order.push_back(w->second);
  }
  return order;
}

// ---- reading archives ---------------------------------------------------------

ArchiveReader::ArchiveReader(Input& input) : input_(input), listed_(input.listed_) {
  if (auto failure = input.ArchiveExtent(extent_)) {
    failure_ = std::move(failure);
    return;
  }
  archive_ = archive_read_new();
  if (archive_ == nullptr) {
    failure_ = ArchiveReadFailure(input.Label(), "out of memory");
    return;
  }
  block_.resize(kBlockSize);
  archive_read_support_format_zip(archive_);
  {
    // A name not marked as UTF-8 is in CP437, the zip format's own character
    // set, as older zip tools write names; the library converts it to UTF-8,
    // the character set of names under ArchiveNames when the option is set.
    // Where the system has no such conversion the option fails, and such a
    // name outside ASCII cannot be read (below).
    const platform::ArchiveNames names;
    archive_read_set_options(archive_, "zip:hdrcharset=CP437");
  }
  // The archive is read at offsets of its file, so that the library finds
  // the members in the central directory at the end, as it would in a file
  // it opened itself.
  const auto read = [](struct archive* a, void* state, const void** buffer) -> la_ssize_t {
    auto& reader = *static_cast<ArchiveReader*>(state);
    const platform::FileRange& range = reader.extent_.range;
    const std::uint64_t left = range.end - range.start - reader.offset_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize));
    std::optional<std::size_t> got;
    if (const RandomAccessSource* source = reader.extent_.source) {
      std::optional<ParseFailure> failure;
      got = source->read(source->state, range.start + reader.offset_, reader.block_.data(), want,
                         failure);
      if (failure) got.reset();
    } else {
      got = platform::ReadAt(reader.extent_.file, range.start + reader.offset_,
                             reader.block_.data(), want);
    }
    if (!got) {
      archive_set_error(a, EIO, "read error");
      return ARCHIVE_FATAL;
    }
    reader.offset_ += *got;
    *buffer = reader.block_.data();
    return static_cast<la_ssize_t>(*got);
  };
  const auto seek = [](struct archive* /*a*/, void* state, la_int64_t offset,
                       int whence) -> la_int64_t {
    auto& reader = *static_cast<ArchiveReader*>(state);
    const auto size =
        static_cast<la_int64_t>(reader.extent_.range.end - reader.extent_.range.start);
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<la_int64_t>(reader.offset_)
                                                 : size;
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    reader.offset_ = static_cast<std::uint64_t>(std::min(target, size));
    return static_cast<la_int64_t>(reader.offset_);
  };
  const auto skip = [](struct archive* /*a*/, void* state, la_int64_t request) -> la_int64_t {
    auto& reader = *static_cast<ArchiveReader*>(state);
    const std::uint64_t left =
        reader.extent_.range.end - reader.extent_.range.start - reader.offset_;
    const std::uint64_t n =
        std::min(left, static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)));
    reader.offset_ += n;
    return static_cast<la_int64_t>(n);
  };
  if (archive_read_set_read_callback(archive_, read) != ARCHIVE_OK ||
      archive_read_set_seek_callback(archive_, seek) != ARCHIVE_OK ||
      archive_read_set_skip_callback(archive_, skip) != ARCHIVE_OK ||
      archive_read_set_callback_data(archive_, this) != ARCHIVE_OK ||
      archive_read_open1(archive_) != ARCHIVE_OK) {
    Fail(ArchiveError(archive_), false);
  }
}

ArchiveReader::~ArchiveReader() {
  if (entry_ != nullptr) archive_entry_free(entry_);
  if (archive_ != nullptr) archive_read_free(archive_);
}

void ArchiveReader::Fail(std::string_view what, bool inMember) {
  if (failure_) return;
  const std::string where = inMember ? MemberLabel(input_.Label(), member_.name) : input_.Label();
  failure_ = ArchiveReadFailure(where, what, inMember ? member_.name : std::string());
}

bool ArchiveReader::Next() {
  if (failure_ || ended_) return false;
  const platform::ArchiveNames names;
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(archive_, &entry);
  if (status == ARCHIVE_EOF) {
    ended_ = true;
    return false;
  }
  if (status < ARCHIVE_WARN || entry == nullptr) {
    Fail(ArchiveError(archive_), false);
    return false;
  }
  if (entry_ != nullptr) archive_entry_free(entry_);
  entry_ = archive_entry_clone(entry);
  member_.index = started_ ? member_.index + 1 : 0;
  started_ = true;
  // The library has no name, nor its bytes, to give for a name it cannot
  // convert: one marked as UTF-8 that is not, or, where the system has no
  // UTF-8 locale or no CP437 conversion, one outside ASCII. Such a member
  // can be neither told apart nor copied; its place in the archive names it.
  std::optional<std::string> name = platform::EntryName(entry);
  if (!name) {
    Fail("the name of member number " + std::to_string(member_.index + 1) +
             " cannot be read as UTF-8",
         false);
    return false;
  }
  member_.name = std::move(*name);
  member_.document =
      archive_entry_filetype(entry) == AE_IFREG && EndsWithFolded(member_.name, ".gpx");
  // A damaged archive can give other members to a reader that reads a
  // member's data than to one that skips it (the library then finds the
  // next member by searching the bytes); every later read must find the
  // members listed, or the documents would be read under the names
  // claimed for others.
  if (listed_) {
    const std::vector<ArchiveMember>& members = input_.members_;
    if (member_.index >= members.size() || members[member_.index].name != member_.name ||
        members[member_.index].document != member_.document) {
      Fail("the archive's members differ from one read to the next (member number " +
               std::to_string(member_.index + 1) + ")",
           false);
      return false;
    }
  }
  declared_.reset();
  if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0) {
    declared_ = static_cast<std::uint64_t>(archive_entry_size(entry));
  }
  delivered_ = 0;
  if (archive_entry_is_encrypted(entry) != 0) {
    Fail("the member is encrypted", true);
    return false;
  }
  return true;
}

bool ArchiveReader::IsCopyable() {
  if (failure_ || entry_ == nullptr) return false;
  // The library's zip writer fails on either header only once it has
  // begun the member, which would end the copy as if the output could not
  // be written.
  if (member_.name.empty()) {
    Fail("member number " + std::to_string(member_.index + 1) + " has no name", false);
    return false;
  }
  const auto kind = archive_entry_filetype(entry_);
  if (kind == AE_IFREG || kind == AE_IFDIR || kind == AE_IFLNK) return true;
  Fail("the member is no file, folder or symbolic link", true);
  return false;
}

bool ArchiveReader::SkipTo(std::size_t index) {
  while (!started_ || member_.index < index) {
    if (!Next()) return false;
  }
  return member_.index == index;
}

std::size_t ArchiveReader::Read(void* state, char* buffer, std::size_t size,
                                std::optional<ParseFailure>& failure) {
  auto& reader = *static_cast<ArchiveReader*>(state);
  std::size_t got = 0;
  while (got < size && !reader.failure_) {
    const la_ssize_t n = archive_read_data(reader.archive_, buffer + got, size - got);
    if (n < 0) reader.Fail(ArchiveError(reader.archive_), true);
    if (n < 0) break;
    // What a member says of itself is checked both ways here, the one place
    // its bytes pass: one that ends short of its declared size would be
    // copied under a header that promises more than it holds, and one that
    // expands past it might never end.
    if (n == 0) {
      if (reader.declared_ && reader.delivered_ < *reader.declared_) {
        reader.Fail("the member holds fewer than the " + std::to_string(*reader.declared_) +
                        " bytes it declares",
                    true);
      }
      break;
    }
    got += static_cast<std::size_t>(n);
    reader.delivered_ += static_cast<std::uint64_t>(n);
    if (reader.declared_ && reader.delivered_ > *reader.declared_) {
      reader.Fail("the member holds more than the " + std::to_string(*reader.declared_) +
                      " bytes it declares",
                  true);
    }
  }
  if (reader.failure_) {
    failure = reader.failure_;
    return 0;
  }
  return got;
}

ByteSource ArchiveReader::Data() {
  return ByteSource{Read, this};
}

ParseFailure NoDocumentFailure(const Input& input) {
  return ParseFailure{ExitStatus::kNoDocument,
                      input.Label() + ": Error: the archive holds no .gpx member\n", false,
                      FactsOf(FactCode::kNoDocument)};
}

ParseFailure MissingMemberFailure(const Input& input) {
  return ArchiveReadFailure(input.Label(), "a member is missing");
}

// ---- writing archives ---------------------------------------------------------

std::optional<ParseFailure> CheckZipMemberName(std::string_view name, std::string_view label) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  for (std::size_t at = 0; at < name.size();) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &c);
    // The library converts a name through the locale's character set; for
    // one that does not convert its zip writer has no name to write, and
    // crashes on the name it lacks.
    if (n <= 0) {
      return ParseFailure{ExitStatus::kTargetName,
                          std::string(label) +
                              ": Error: the name is not UTF-8, which the names of a zip "
                              "archive's members must be\n",
                          false, FactsOf(FactCode::kNameNotHeld, {label})};
    }
    at += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

ByteSink OutputByteSink(Output& output) {
  const auto write = [](void* state, const char* data, std::size_t size) {
    return static_cast<Output*>(state)->Write(std::string_view(data, size));
  };
  return ByteSink{write, &output};
}

void OutputSink::Text(std::string_view text) {
  if (failure || text.empty()) return;
  if (!output_.Write(text)) failure = WriteFailure();
}

ArchiveWriter::ArchiveWriter(ByteSink sink) : archive_(archive_write_new()), sink_(sink) {
  const auto write = [](struct archive* /*a*/, void* state, const void* buffer,
                        std::size_t size) -> la_ssize_t {
    const ByteSink& out = static_cast<ArchiveWriter*>(state)->sink_;
    if (!out.write(out.state, static_cast<const char*>(buffer), size)) return -1;
    return static_cast<la_ssize_t>(size);
  };
  // Names are written as UTF-8 (marked so where they leave ASCII); the
  // library takes the character set of names from the locale it is first
  // asked under.
  const platform::ArchiveNames names;
  if (archive_ == nullptr || archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_options(archive_, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
      archive_write_open(archive_, this, nullptr, write, nullptr) != ARCHIVE_OK) {
    failure_ = WriteFailure();
  }
  buffer_.reserve(kBlockSize);
}

ArchiveWriter::~ArchiveWriter() {
  if (archive_ != nullptr) archive_write_free(archive_);
}

void ArchiveWriter::Begin(archive_entry* entry, bool sized) {
  if (failure_) return;
  archive_entry* header = archive_entry_clone(entry);
  if (!sized) archive_entry_unset_size(header);
  const platform::ArchiveNames names;
  if (archive_write_header(archive_, header) < ARCHIVE_WARN) failure_ = WriteFailure();
  archive_entry_free(header);
}

void ArchiveWriter::Begin(std::string_view name, std::int64_t time) {
  if (failure_) return;
  if (auto refused = CheckZipMemberName(name, name)) {
    failure_ = std::move(refused);
    return;
  }
  archive_entry* entry = archive_entry_new();
  if (entry == nullptr) {
    failure_ = WriteFailure();
    return;
  }
  platform::SetEntryName(entry, std::string(name));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, static_cast<std::time_t>(time), 0);
  Begin(entry, false);
  archive_entry_free(entry);
}

void ArchiveWriter::Flush() {
  if (failure_ || buffer_.empty()) return;
  if (archive_write_data(archive_, buffer_.data(), buffer_.size()) < 0) failure_ = WriteFailure();
  buffer_.clear();
}

void ArchiveWriter::Write(std::string_view bytes) {
  if (failure_) return;
  if (buffer_.size() + bytes.size() > kBlockSize) {
    Flush();
    if (bytes.size() >= kBlockSize) {
      if (archive_write_data(archive_, bytes.data(), bytes.size()) < 0) failure_ = WriteFailure();
      return;
    }
  }
  buffer_.append(bytes);
}

void ArchiveWriter::EndMember() {
  Flush();
  if (!failure_ && archive_write_finish_entry(archive_) < ARCHIVE_WARN) failure_ = WriteFailure();
}

void ArchiveWriter::Close() {
  if (failure_ || closed_) return;
  closed_ = true;
  if (archive_write_close(archive_) != ARCHIVE_OK) failure_ = WriteFailure();
}

std::optional<ParseFailure> CopyBytes(ByteSource source, ArchiveWriter& writer) {
  std::string block(kBlockSize, '\0');
  for (;;) {
    std::optional<ParseFailure> failure;
    const std::size_t got = source.read(source.state, block.data(), block.size(), failure);
    if (failure) return failure;
    writer.Write(std::string_view(block.data(), got));
    if (got < block.size()) return std::nullopt;
  }
}

// ---- output files -------------------------------------------------------------

ReplacedFile::ReplacedFile(std::string path) : path_(std::move(path)) {
  // A path that is no regular file (a symbolic link, a device such as
  // /dev/null, a pipe) is written as it stands, as a GPX output is: a file
  // renamed over it would take its place.
  if (platform::IsWrittenInPlace(path_)) {
    file_ = platform::OpenForWritingKept(path_.c_str());
    if (!file_ || (platform::IsRegularFile(file_.get()) && !platform::Truncate(file_.get()))) {
      FatalOutputOpen(path_);
    }
    std::setvbuf(file_.get(), nullptr, _IOFBF, kBlockSize);
    return;
  }
  file_ = platform::CreateTemporaryBeside(path_, temporary_, record_);
  if (!file_) FatalOutputOpen(path_);
  std::setvbuf(file_.get(), nullptr, _IOFBF, kBlockSize);
}

ReplacedFile::~ReplacedFile() {
  Discard();
}

bool ReplacedFile::Write(std::string_view bytes) {
  if (platform::WriteUnlocked(bytes.data(), bytes.size(), file_.get()) == bytes.size()) return true;
  NoteProblem();
  return false;
}

std::optional<ParseFailure> ReplacedFile::Commit() {
  // A receiver or a card may be unplugged as soon as the run has ended: the
  // new file is on the device before it takes the old one's name, or the
  // name would lead to a file the system has yet to write.
  bool done =
      temporary_.empty() ? std::fflush(file_.get()) == 0 : platform::FlushToDevice(file_.get());
  if (!done) NoteProblem();
  done = done && !std::ferror(file_.get());
  if (std::fclose(file_.release()) != 0 && done) {
    NoteProblem();
    done = false;
  }
  if (done && !temporary_.empty() && !platform::RenameOver(temporary_, path_)) {
    NoteProblem();
    done = false;
  }
  if (!done) {
    // A stream that failed a write before reports it again here: the
    // reason is that write's.
    if (!problem_) NoteProblem();
    Discard();
    return WriteProblem();
  }
  // The new name is the folder's: it reaches the device as the file did.
  if (!temporary_.empty()) platform::FlushFolderOf(path_);
  temporary_.clear();
  record_.Unregister();
  return std::nullopt;
}

std::optional<ParseFailure> ReplacedFile::WriteProblem() const {
  if (!problem_) return std::nullopt;
  return FileWriteFailure(path_, *problem_);
}

void ReplacedFile::NoteProblem() {
  if (!problem_) problem_ = platform::ErrorText();
}

void ReplacedFile::Discard() {
  file_.reset();
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
  temporary_.clear();
  record_.Unregister();
}

bool IsSameFile(const std::optional<platform::FileIdentity>& identity, const std::string& path) {
  return identity && platform::IdentityOf(path.c_str()) == identity;
}

// ---- the documents of an input ------------------------------------------------

bool IsNamedInMessages(const InputDocument& document, bool severalInputs) {
  return severalInputs || document.member != nullptr;
}

std::optional<ParseFailure> LabelledFailure(std::optional<ParseFailure> failure,
                                            const InputDocument& document, bool severalInputs) {
  if (failure && failure->ofDocument && IsNamedInMessages(document, severalInputs)) {
    failure->message = document.label + ": " + failure->message;
  }
  if (failure && failure->ofDocument && document.member != nullptr) {
    failure->facts.member = document.member->name;
  }
  return failure;
}

std::optional<ParseFailure> ForEachDocument(
    Input& input, const std::function<std::optional<ParseFailure>(const InputDocument&)>& each) {
  if (!input.IsArchive()) return each(InputDocument{nullptr, input.Label(), input.Bytes()});
  if (auto failure = input.ListMembers()) return failure;
  const std::vector<ArchiveMember>& members = input.Members();
  const std::vector<std::size_t> order = DocumentOrder(members);
  if (order.empty()) return NoDocumentFailure(input);
  // One reader moves forward through the archive; a member behind it is
  // read by a reader of its own.
  std::unique_ptr<ArchiveReader> reader;
  std::size_t last = 0;
  for (const std::size_t index : order) {
    if (!reader || index <= last) reader = std::make_unique<ArchiveReader>(input);
    last = index;
    if (!reader->SkipTo(index)) {
      if (reader->Failure()) return reader->Failure();
      return MissingMemberFailure(input);
    }
    const ArchiveMember& member = members[index];
    if (auto failure =
            each(InputDocument{&member, MemberLabel(input.Label(), member.name), reader->Data()})) {
      return failure;
    }
  }
  return std::nullopt;
}

}  // namespace trailmark
