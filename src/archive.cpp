#include "archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "file.hpp"
#include "mem_str.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

// What the reader and the writer hand libarchive at a time; the writer
// gathers the many small pieces of a document into blocks of this size, as
// each call compresses what it is given.
constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

constexpr std::string_view kStandardInput = "standard input";

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

ParseFailure WriteFailure() {
  return ParseFailure{ExitStatus::kWriteError, "Error writing output\n"};
}

void StreamSink::Text(std::string_view text) {
  if (failure || text.empty()) return;
  if (platform::WriteUnlocked(text.data(), text.size(), stream_) != text.size())
    failure = WriteFailure();
}

void StreamSink::Waypoint(const WaypointRecord& record, const WaypointNotes& /*notes*/) {
  Text(record.rawText);
}

// ---- inputs -------------------------------------------------------------------

Input::Input(const char* path)
    : path_(path), label_(path != nullptr ? path : kStandardInput), stream_(stdin) {
  if (path != nullptr) {
    file_ = OpenInputFile(path);
    stream_ = file_.get();
  }
  prefixSize_ = std::fread(prefix_, 1, sizeof prefix_, stream_);
  prefixFailed_ = std::ferror(stream_) != 0;
  archive_ = !prefixFailed_ && IsZipSignature(std::string_view(prefix_, prefixSize_));
}

std::size_t Input::Read(void* state, char* buffer, std::size_t size,
                        std::optional<ParseFailure>& failure) {
  auto& input = *static_cast<Input*>(state);
  if (input.prefixFailed_) {
    failure = ParseFailure{ExitStatus::kReadError, "Read error\n"};
    return 0;
  }
  std::size_t got = 0;
  if (input.prefixUsed_ < input.prefixSize_) {
    got = std::min(size, input.prefixSize_ - input.prefixUsed_);
    std::memcpy(buffer, input.prefix_ + input.prefixUsed_, got);
    input.prefixUsed_ += got;
  }
  // The bytes read to tell the kind were all the stream had when they were
  // fewer than asked for; a read after the end would wait on a terminal.
  if (got < size && input.prefixSize_ == sizeof input.prefix_) {
    got += std::fread(buffer + got, 1, size - got, input.stream_);
    if (std::ferror(input.stream_)) {
      failure = ParseFailure{ExitStatus::kReadError, "Read error\n"};
      return 0;
    }
  }
  return got;
}

ByteSource Input::Bytes() {
  return ByteSource{Read, this};
}

// ---- member names -------------------------------------------------------------

std::string_view MemberFileName(std::string_view memberName) {
  const std::size_t slash = memberName.find_last_of("/\\");
  return slash == std::string_view::npos ? memberName : memberName.substr(slash + 1);
}

std::string_view InputFileName(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !platform::IsPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

bool IsUnsafeMemberName(std::string_view memberName) {
  if (memberName.empty() || memberName[0] == '/' || memberName[0] == '\\') return true;
  if (memberName.size() >= 2 && memberName[1] == ':') return true;
  std::size_t start = 0;
  while (start <= memberName.size()) {
    std::size_t end = memberName.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = memberName.size();
    if (memberName.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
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
    after.emplace(found->second, m.index);
    deferred[m.index] = true;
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

ArchiveReader::ArchiveReader(Input& input) : input_(input), archive_(archive_read_new()) {
  if (archive_ == nullptr) {
    failure_ = ParseFailure{ExitStatus::kArchiveRead,
                            input.Label() + ": Error reading archive: out of memory\n"};
    return;
  }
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
  int status = ARCHIVE_OK;
  if (input.Path() != nullptr) {
    status = platform::OpenArchiveFile(archive_, input.Path(), kBlockSize);
  } else {
    streamBuffer_.resize(kBlockSize);
    const auto read = [](struct archive* /*a*/, void* state, const void** buffer) -> la_ssize_t {
      auto& reader = *static_cast<ArchiveReader*>(state);
      std::optional<ParseFailure> failure;
      const ByteSource bytes = reader.input_.Bytes();
      const std::size_t got = bytes.read(bytes.state, reader.streamBuffer_.data(),
                                         reader.streamBuffer_.size(), failure);
      if (failure) return -1;
      *buffer = reader.streamBuffer_.data();
      return static_cast<la_ssize_t>(got);
    };
    status = archive_read_open(archive_, this, nullptr, read, nullptr);
  }
  if (status != ARCHIVE_OK) Fail(ArchiveError(archive_), false);
}

ArchiveReader::~ArchiveReader() {
  if (entry_ != nullptr) archive_entry_free(entry_);
  if (archive_ != nullptr) archive_read_free(archive_);
}

void ArchiveReader::Fail(std::string_view what, bool inMember) {
  if (failure_) return;
  const std::string where = inMember ? MemberLabel() : input_.Label();
  failure_ = ParseFailure{ExitStatus::kArchiveRead,
                          where + ": Error reading archive: " + std::string(what) + "\n"};
}

std::string ArchiveReader::MemberLabel() const {
  return input_.Label() + ", member " + member_.name;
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
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    reader.delivered_ += static_cast<std::uint64_t>(n);
    // A member that expands past the size its header declares is not read
    // on: what it says of itself is false, and it might never end.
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

std::optional<ParseFailure> ListMembers(Input& input, std::vector<ArchiveMember>& members) {
  members.clear();
  ArchiveReader reader(input);
  while (reader.Next()) members.push_back(reader.Member());
  return reader.Failure();
}

ParseFailure NoDocumentFailure(const Input& input) {
  return ParseFailure{ExitStatus::kNoDocument,
                      input.Label() + ": Error: the archive holds no .gpx member\n"};
}

// ---- writing archives ---------------------------------------------------------

ArchiveWriter::ArchiveWriter(int descriptor) : archive_(archive_write_new()) {
  // Names are written as UTF-8 (marked so where they leave ASCII); the
  // library takes the character set of names from the locale it is first
  // asked under.
  const platform::ArchiveNames names;
  if (archive_ == nullptr || archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_options(archive_, "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
      archive_write_open_fd(archive_, descriptor) != ARCHIVE_OK) {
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
      Fatal(ExitStatus::kOutputOpen, "Error opening output file: " + path_ + "\n");
    }
    std::setvbuf(file_.get(), nullptr, _IOFBF, kBlockSize);
    return;
  }
  file_ = platform::CreateTemporaryBeside(path_, temporary_, record_);
  if (!file_) Fatal(ExitStatus::kOutputOpen, "Error opening output file: " + path_ + "\n");
  std::setvbuf(file_.get(), nullptr, _IOFBF, kBlockSize);
}

ReplacedFile::~ReplacedFile() {
  Discard();
}

int ReplacedFile::Descriptor() const {
  return platform::DescriptorOf(file_.get());
}

std::optional<ParseFailure> ReplacedFile::Commit() {
  const bool flushed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  const bool closed = std::fclose(file_.release()) == 0;
  if (!flushed || !closed || (!temporary_.empty() && !platform::RenameOver(temporary_, path_))) {
    Discard();
    return WriteFailure();
  }
  temporary_.clear();
  record_.Unregister();
  return std::nullopt;
}

void ReplacedFile::Discard() {
  file_.reset();
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
  temporary_.clear();
  record_.Unregister();
}

bool IsSameFile(std::FILE* stream, const std::string& path) {
  const auto open = platform::IdentityOf(stream);
  return open && platform::IdentityOf(path.c_str()) == open;
}

// ---- the documents of an input ------------------------------------------------

std::optional<ParseFailure> ForEachDocument(
    Input& input, const std::function<std::optional<ParseFailure>(const InputDocument&)>& each) {
  if (!input.IsArchive()) {
    const std::string name(input.Path() != nullptr ? InputFileName(input.Path()) : kStandardInput);
    return each(InputDocument{name, input.Label(), input.Bytes()});
  }
  const auto run = [&each](ArchiveReader& reader) {
    const ArchiveMember& m = reader.Member();
    return each(
        InputDocument{std::string(MemberFileName(m.name)), reader.MemberLabel(), reader.Data()});
  };
  bool any = false;
  if (input.Path() == nullptr) {
    ArchiveReader reader(input);
    while (reader.Next()) {
      if (!reader.Member().document) continue;
      any = true;
      if (auto failure = run(reader)) return failure;
    }
    if (reader.Failure()) return reader.Failure();
    if (!any) return NoDocumentFailure(input);
    return std::nullopt;
  }
  std::vector<ArchiveMember> members;
  if (auto failure = ListMembers(input, members)) return failure;
  const std::vector<std::size_t> order = DocumentOrder(members);
  if (order.empty()) return NoDocumentFailure(input);
  // One reader moves forward through the archive; a member behind it is
  // read by a reader of its own.
  auto reader = std::make_unique<ArchiveReader>(input);
  for (const std::size_t index : order) {
    if (reader->Member().index >= index && any) reader = std::make_unique<ArchiveReader>(input);
    any = true;
    if (!reader->SkipTo(index)) {
      if (reader->Failure()) return reader->Failure();
      return ParseFailure{ExitStatus::kArchiveRead,
                          input.Label() + ": Error reading archive: a member is missing\n"};
    }
    if (auto failure = run(*reader)) return failure;
  }
  return std::nullopt;
}

}  // namespace trailmark
