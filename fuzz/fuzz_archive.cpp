// Fuzz target for archive input: the bytes of one input, a zip archive or
// whatever else their first bytes make them, go through what a run does
// with an input, the functions of the run itself:
// - the names of a `-t` run claimed (OutputNames), as before anything is
//   written;
// - every document written as `-t` writes it, one output each, in the one
//   document order (ForEachDocument);
// - for an archive whose names were claimed, every document into one zip as
//   `-o x.zip` writes it;
// - for an archive, the copy of zip to zip (CopyArchive), which also reads
//   the members that are no documents.
// Runs of an input of odd size set `Waypoint_Unique = Yes`; runs of an
// input whose size leaves 2 or 3 when divided by 4 read it from a file, at
// offsets and closed between the steps as a run over many inputs does,
// and write the zips to a temporary file; the others read it from a stream
// read once, which an archive is first copied from. Runs of an input whose
// size leaves 4 to 7 when divided by 8 first mend the CRC-32 of each stored
// member that the central directory lists, so that a change to the bytes
// of a stored document reaches the reader and the rewriting instead of
// ending as a CRC mismatch.
//
// Besides crashes, leaks and undefined behaviour it checks what a run
// promises:
// - every failure has a status of an archive's failures (6, 11, 12, 13, or
//   20 with the message of exhausted memory), and its message names the
//   input first, and for 13 somewhere (a plain document's parse error has
//   only "Parse error at line ", as a run over one file writes it);
// - the names the `-t` outputs get are the ones claimed, in the same order;
//   a listing that failed fails each step with the same failure, and the
//   zip of `-o` ends as the `-t` step ends;
// - the zip of `-o` reads back with one member per document, named as
//   claimed, holding what `-t` wrote;
// - the copy fails whenever the `-t` step failed, and a copy that
//   succeeded reads back with libarchive to its end with the members of the
//   input as listed, in order, with their names, kinds and times (up to
//   2106), the members that are no documents byte for byte, each document
//   as `-t` wrote it;
// - each document written is well-formed XML where its input was as UTF-8.

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"
#include "archive_copier.hpp"
#include "fuzz_common.hpp"
#include "output_names.hpp"
#include "platform.hpp"
#include "rewrite.hpp"
#include "run.hpp"

namespace {

using trailmark::ExitStatus;
using trailmark::ParseFailure;
using trailmark::fuzz::Fail;
using trailmark::fuzz::IsWellFormed;

constexpr std::string_view kStreamLabel = "pq.zip";

// The file a run over a file reads; one per process, written anew by each
// run and removed at the end.
const std::string& InputPath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("trailmark-fuzz-archive-" + std::to_string(::getpid()) + ".zip"))
                              .string();
    static const std::string removed = p;
    std::atexit([] { std::remove(removed.c_str()); });
    return p;
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::abort();
  }
}

std::uint32_t Le(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes the CRC-32 of the data of each stored member into its central
// and local headers, and into its data descriptor where one follows.
void MendStoredChecksums(std::string& zip) {
  constexpr std::string_view kCentral("PK\x01\x02", 4);
  constexpr std::string_view kLocal("PK\x03\x04", 4);
  constexpr std::string_view kDescriptor("PK\x07\x08", 4);
  for (std::size_t c = zip.find(kCentral); c != std::string::npos && c + 46 <= zip.size();
       c = zip.find(kCentral, c + 4)) {
    if (Le(zip, c + 10, 2) != 0) continue;  // not stored
    const std::uint32_t packed = Le(zip, c + 20, 4);
    const std::size_t local = Le(zip, c + 42, 4);
    if (local > zip.size() || zip.size() - local < 30 || zip.compare(local, 4, kLocal) != 0) {
      continue;
    }
    const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    if (data > zip.size() || zip.size() - data < packed) continue;
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(zip.data() + data), packed));
    PutLe32(zip, c + 16, crc);
    PutLe32(zip, local + 14, crc);
    const std::size_t end = data + packed;
    if (end + 8 <= zip.size() && zip.compare(end, 4, kDescriptor) == 0) PutLe32(zip, end + 4, crc);
  }
}

bool SameFailure(const std::optional<ParseFailure>& a, const std::optional<ParseFailure>& b) {
  if (!a || !b) return !a && !b;
  return a->status == b->status && a->message == b->message;
}

// Holds a failure to the statuses and messages of an input's failures.
void CheckFailure(const ParseFailure& failure, const trailmark::Input& input, const char* step) {
  const std::string& label = input.Label();
  const std::string_view message = failure.message;
  const bool namesInput =
      message.starts_with(label + ": ") || message.starts_with(label + ", member ");
  bool good = false;
  switch (failure.status) {
    case ExitStatus::kParseError:
      good = input.IsArchive() ? message.starts_with(label + ", member ")
                               : message.starts_with("Parse error at line ");
      break;
    case ExitStatus::kArchiveRead:
    case ExitStatus::kNoDocument:
      good = input.IsArchive() && namesInput;
      break;
    case ExitStatus::kTargetName:
      good = input.IsArchive() && message.find(label + ", member ") != std::string_view::npos;
      break;
    case ExitStatus::kOutOfMemory:
      // Memory the system refused, or a document past the parser's limit,
      // named as a parse error is.
      good = message == trailmark::kOutOfMemoryMessage ||
             (input.IsArchive() ? message.starts_with(label + ", member ")
                                : message.starts_with("Error: reading the document needs more "));
      break;
    default:
      break;
  }
  if (!good || !message.ends_with('\n')) {
    std::fprintf(stderr, "%s: status %d: %.*s", step, static_cast<int>(failure.status),
                 static_cast<int>(message.size()), message.data());
    Fail("a failure of another status, or a message that does not name the input");
  }
}

trailmark::RewriteContext MakeContext(bool unique) {
  trailmark::SettingsList list;
  trailmark::WriteDefaultSettings(list);
  if (unique) trailmark::WriteSetting(list, trailmark::kUniqueNamesKey, "Yes");
  return trailmark::RewriteContext(std::move(list));
}

// A source that keeps a copy of every byte it delivers.
struct Tee {
  trailmark::ByteSource source;
  std::string bytes;
  static std::size_t Read(void* state, char* buffer, std::size_t size,
                          std::optional<ParseFailure>& failure) {
    auto& tee = *static_cast<Tee*>(state);
    const std::size_t got = tee.source.read(tee.source.state, buffer, size, failure);
    tee.bytes.append(buffer, got);
    return got;
  }
};

// Collects what a stdio stream is written, as a `-t` output file would be.
class MemoryStream {
 public:
  MemoryStream() : stream_(::open_memstream(&text_, &size_)) {
    if (stream_ == nullptr) std::abort();
  }
  ~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(text_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* Stream() const { return stream_; }
  std::string Take() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

struct Written {
  std::string name;
  std::string output;
};

// The `-t` step: every document of the input into an output of its own.
std::optional<ParseFailure> WriteEachDocument(trailmark::Input& input, bool unique,
                                              std::vector<Written>& written) {
  trailmark::RewriteContext context = MakeContext(unique);
  return trailmark::ForEachDocument(
      input, [&](const trailmark::InputDocument& document) -> std::optional<ParseFailure> {
        Tee tee{document.bytes, {}};
        const trailmark::InputDocument teed{document.member, document.label,
                                            trailmark::ByteSource{Tee::Read, &tee}};
        MemoryStream out;
        trailmark::StreamSink sink(out.Stream());
        if (auto failure = trailmark::RunInputDocument(context, teed, sink, false)) {
          return failure;
        }
        std::string output = out.Take();
        if (IsWellFormed(tee.bytes, "UTF-8") && !IsWellFormed(output)) {
          std::fwrite(output.data(), 1, output.size(), stderr);
          Fail("the output of an accepted document is not well-formed XML");
        }
        written.push_back(
            Written{trailmark::DocumentFileName(input, document.member), std::move(output)});
        return std::nullopt;
      });
}

// Where a zip goes: a string in memory, or a temporary file read back into
// one.
class ZipOutput {
 public:
  explicit ZipOutput(bool toFile) {
    if (toFile) {
      file_ = trailmark::platform::TemporaryFile();
      if (!file_) std::abort();
    }
  }
  trailmark::ByteSink Sink() {
    if (file_) return trailmark::fuzz::StreamByteSink(file_.get());
    const auto write = [](void* state, const char* data, std::size_t size) {
      static_cast<std::string*>(state)->append(data, size);
      return true;
    };
    return trailmark::ByteSink{write, &bytes_};
  }
  std::string Bytes() {
    if (!file_) return bytes_;
    if (std::fflush(file_.get()) != 0) std::abort();
    std::rewind(file_.get());
    std::string bytes;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file_.get())) > 0;) {
      bytes.append(block, got);
    }
    return bytes;
  }

 private:
  trailmark::FilePtr file_;
  std::string bytes_;
};

struct Member {
  std::string name;
  unsigned type = 0;
  std::int64_t mtime = 0;
  std::string data;
};

// The members of `zip` as libarchive reads them, and whether it read to
// the end without a failure.
std::vector<Member> ReadBack(const std::string& zip, bool& readable) {
  const trailmark::platform::ArchiveNames names;
  std::vector<Member> members;
  archive* a = archive_read_new();
  if (a == nullptr) std::abort();
  archive_read_support_format_zip(a);
  readable = archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK;
  archive_entry* entry = nullptr;
  while (readable) {
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    const std::optional<std::string> name =
        status == ARCHIVE_OK ? trailmark::platform::EntryName(entry) : std::nullopt;
    if (!name) {
      readable = false;
      break;
    }
    Member m{*name, archive_entry_filetype(entry), archive_entry_mtime(entry), {}};
    char block[65536];
    for (la_ssize_t n; (n = archive_read_data(a, block, sizeof block)) != 0;) {
      if (n < 0) {
        readable = false;
        break;
      }
      m.data.append(block, static_cast<std::size_t>(n));
    }
    members.push_back(std::move(m));
  }
  archive_read_free(a);
  return members;
}

// The members of the input as the run's reader reads them, the data of
// those that are no documents (a damaged archive may give other members to
// a reader that reads a document's data than to one that skips it, as the
// copy does); the input's failure, if any.
std::optional<ParseFailure> ReadInput(trailmark::Input& input, std::vector<Member>& members) {
  trailmark::ArchiveReader reader(input);
  while (reader.Next()) {
    Member m{reader.Member().name,
             archive_entry_filetype(reader.Entry()),
             archive_entry_mtime(reader.Entry()),
             {}};
    if (reader.Member().document) {
      members.push_back(std::move(m));
      continue;
    }
    const trailmark::ByteSource data = reader.Data();
    char block[65536];
    std::optional<ParseFailure> failure;
    for (std::size_t got = sizeof block; got == sizeof block;) {
      got = data.read(data.state, block, sizeof block, failure);
      if (failure) return failure;
      m.data.append(block, got);
    }
    members.push_back(std::move(m));
  }
  return reader.Failure();
}

// The `-o x.zip` step: every document into one zip, each member under the
// name claimed for it.
void CheckOutputZip(trailmark::Input& input, bool unique, bool toFile,
                    const std::vector<std::string>& claimed,
                    const std::optional<ParseFailure>& eachFailure,
                    const std::vector<Written>& written) {
  trailmark::RewriteContext context = MakeContext(unique);
  ZipOutput out(toFile);
  trailmark::ArchiveWriter zip(out.Sink());
  constexpr std::int64_t kTime = 1700000000;
  const auto failure = trailmark::ForEachDocument(
      input, [&](const trailmark::InputDocument& document) -> std::optional<ParseFailure> {
        zip.Begin(trailmark::DocumentFileName(input, document.member), kTime);
        trailmark::ArchiveMemberSink sink(zip);
        auto failed = trailmark::RunInputDocument(context, document, sink, false);
        if (!failed) failed = zip.Failure();
        return failed;
      });
  if (!SameFailure(failure, eachFailure)) Fail("-o x.zip ends otherwise than -t");
  if (failure) return;
  zip.Close();
  if (zip.Failure()) Fail("the zip of -o could not be written to memory");
  bool readable = false;
  const std::vector<Member> members = ReadBack(out.Bytes(), readable);
  if (!readable) Fail("the zip of -o cannot be read back");
  if (members.size() != claimed.size()) Fail("the zip of -o holds another number of members");
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name != claimed[i]) Fail("a member of -o has another name than claimed");
    if (members[i].data != written[i].output) Fail("a member of -o holds other bytes than -t");
  }
}

// The copy of zip to zip, checked against the input and the `-t` outputs.
void CheckCopy(trailmark::Input& input, bool unique, bool toFile,
               const std::optional<ParseFailure>& eachFailure,
               const std::vector<Written>& written) {
  trailmark::RewriteContext context = MakeContext(unique);
  ZipOutput out(toFile);
  trailmark::ArchiveWriter writer(out.Sink());
  auto failure = trailmark::CopyArchive(
      input, writer, [&](const trailmark::InputDocument& document, trailmark::DocumentSink& sink) {
        return trailmark::RunInputDocument(context, document, sink, true);
      });
  if (!failure) {
    writer.Close();
    failure = writer.Failure();
  }
  if (failure) {
    CheckFailure(*failure, input, "zip copy");
    return;
  }
  if (eachFailure) Fail("the zip copy succeeded where -t failed");

  std::vector<Member> original;
  if (ReadInput(input, original)) Fail("the input read again fails where its copy succeeded");
  bool readable = false;
  const std::vector<Member> copy = ReadBack(out.Bytes(), readable);
  if (!readable) Fail("the zip copy cannot be read back to its end");
  if (copy.size() != original.size()) Fail("the zip copy holds another number of members");
  const std::vector<trailmark::ArchiveMember>& members = input.Members();
  if (members.size() != original.size()) Fail("the listing and a read found other members");
  // The documents of the copy, in the order the run read them.
  const std::vector<std::size_t> order = trailmark::DocumentOrder(members);
  if (order.size() != written.size()) Fail("the copy rewrote another number of documents");
  std::vector<const std::string*> rewritten(members.size(), nullptr);
  for (std::size_t k = 0; k < order.size(); ++k) rewritten[order[k]] = &written[k].output;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (copy[i].name != original[i].name || copy[i].name != members[i].name) {
      Fail("a member of the copy has another name");
    }
    if (copy[i].type != original[i].type) Fail("a member of the copy is of another kind");
    // The library's writer also puts the time into the 32 bits of the zip's
    // extended timestamp, so a time past February 2106 (only a DOS date of
    // 2106 or 2107 gives one) comes back cut to them.
    if (copy[i].mtime != original[i].mtime && original[i].mtime >= 0 &&
        original[i].mtime <= std::int64_t{UINT32_MAX}) {
      Fail("a member of the copy has another time");
    }
    const std::string& expected = rewritten[i] != nullptr ? *rewritten[i] : original[i].data;
    if (copy[i].data != expected) {
      Fail(rewritten[i] != nullptr ? "a document of the copy differs from what -t wrote"
                                   : "a member of the copy that is no document differs");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string mended;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool unique = size % 2 == 1;
  const bool fromFile = size % 4 >= 2;
  if (size % 8 >= 4) {
    mended.assign(bytes);
    MendStoredChecksums(mended);
    bytes = mended;
  }

  std::FILE* stream = nullptr;
  std::unique_ptr<trailmark::Input> input;
  if (fromFile) {
    WriteFile(InputPath(), bytes);
    input = std::make_unique<trailmark::Input>(InputPath());
  } else {
    stream = trailmark::fuzz::OpenMemory(bytes);
    input = std::make_unique<trailmark::Input>(std::string(kStreamLabel),
                                               trailmark::FileByteSource(stream));
  }

  input->Open();
  trailmark::OutputNames names(trailmark::NameScope::kFolder, "out");
  const std::optional<ParseFailure> claimFailure = names.TryClaim(*input);
  if (claimFailure) CheckFailure(*claimFailure, *input, "names");
  input->Release();

  input->Open();
  std::vector<Written> written;
  const std::optional<ParseFailure> eachFailure = WriteEachDocument(*input, unique, written);
  if (eachFailure) CheckFailure(*eachFailure, *input, "-t");
  input->Release();
  if (claimFailure && claimFailure->status != ExitStatus::kTargetName &&
      !SameFailure(claimFailure, eachFailure)) {
    Fail("-t ends otherwise than the claiming of its names");
  }
  if (!claimFailure) {
    if (written.size() > names.Names().size() ||
        (!eachFailure && written.size() != names.Names().size())) {
      Fail("-t wrote another number of documents than it claimed names");
    }
    for (std::size_t k = 0; k < written.size(); ++k) {
      if (written[k].name != names.Names()[k]) Fail("-t wrote a document under another name");
    }
  }

  if (input->IsArchive()) {
    if (!claimFailure) {
      input->Open();
      CheckOutputZip(*input, unique, fromFile, names.Names(), eachFailure, written);
      input->Release();
    }
    input->Open();
    CheckCopy(*input, unique, fromFile, eachFailure, written);
    input->Release();
  }

  input.reset();
  if (stream != nullptr) std::fclose(stream);
  return 0;
}
