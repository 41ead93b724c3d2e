#include "ggz.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <utf8proc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "mem_str.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

// Pieces are gathered up to this size before they go to the archive
// library, which deflates each write it is given.
constexpr std::size_t kWriteSize = std::size_t{64} * 1024;

// The sizes of a zip without Zip64 extensions end at 4 GiB. Receivers read
// the plain format, so a member leaves them out while the archive is below
// kZip64From; a member that starts there could take it past 4 GiB and has
// them. A member without them must stay below kPlainMemberMost.
constexpr std::uint64_t kZip64From = std::uint64_t{2} << 30;
constexpr std::uint64_t kPlainMemberMost = (std::uint64_t{4} << 30) - (std::uint64_t{64} << 20);

constexpr std::string_view kIndexFolders[] = {
    "data/",
    "index/",
    "index/com/",
    "index/com/garmin/",
    "index/com/garmin/geocaches/",
    "index/com/garmin/geocaches/v0/",
};

// The value of the attribute `name` in the start tag that `raw` begins
// with, as the reader wrote it: ` name="value"` after the element name,
// the value escaped, so that it holds no `"`.
std::string_view StartTagAttribute(std::string_view raw, std::string_view name) {
  std::size_t at = raw.find(' ');
  const std::size_t end = raw.find('>');
  while (at < end) {
    const std::size_t equals = raw.find('=', at);
    if (equals == std::string_view::npos || equals + 1 >= raw.size()) break;
    const std::size_t valueEnd = raw.find('"', equals + 2);
    if (valueEnd == std::string_view::npos) break;
    if (raw.substr(at + 1, equals - at - 1) == name) {
      return raw.substr(equals + 2, valueEnd - equals - 2);
    }
    at = valueEnd + 1;
  }
  return {};
}

void AppendField(std::string& entries, std::string_view text) {
  entries.append(text).push_back('\0');
}

// Takes the next NUL-ended field of `entries` from `at`.
std::string_view NextField(std::string_view entries, std::size_t& at) {
  const std::size_t end = entries.find('\0', at);
  const std::string_view field = entries.substr(at, end - at);
  at = end + 1;
  return field;
}

void AppendElement(std::string& out, std::string_view indent, std::string_view tag,
                   std::string_view text) {
  out.append(indent).append("<").append(tag).append(">");
  out.append(text).append("</").append(tag).append(">\n");
}

la_ssize_t WriteToSink(struct archive* /*archive*/, void* state, const void* buffer,
                       std::size_t length) {
  const ByteSink& sink = *static_cast<const ByteSink*>(state);
  if (!sink.write(sink.state, static_cast<const char*>(buffer), length)) return -1;
  return static_cast<la_ssize_t>(length);
}

}  // namespace

bool ReadGgzCache(const WaypointRecord& record, std::string_view code, GgzCache& cache) {
  // The rewriting tells caches from additional waypoints by the same flag,
  // so that a cache element holding nothing but logs is a cache to both.
  if (!record.hasCacheData) return false;
  const auto text = [&record](TextSpan WaypointRecord::*span) {
    return TrimmedBlanks(SpanText(record, span));
  };
  cache.code.assign(TrimmedBlanks(code));
  cache.name.assign(SpanText(record, &WaypointRecord::cacheNameSpan));
  cache.type.assign(text(&WaypointRecord::cacheTypeSpan));
  cache.lat.assign(TrimmedBlanks(StartTagAttribute(record.rawText, "lat")));
  cache.lon.assign(TrimmedBlanks(StartTagAttribute(record.rawText, "lon")));
  cache.difficulty.assign(text(&WaypointRecord::difficultySpan));
  cache.terrain.assign(text(&WaypointRecord::terrainSpan));
  cache.size = GgzContainerSize(text(&WaypointRecord::containerSpan));
  return true;
}

bool IsGgzName(std::string_view name) {
  return EndsWithFolded(name, ".ggz");
}

int GgzContainerSize(std::string_view container) {
  constexpr std::pair<std::string_view, int> kSizes[] = {
      {"Micro", 2}, {"Small", 3}, {"Regular", 4}, {"Large", 5}};
  for (const auto& [word, size] : kSizes) {
    if (container == word) return size;
  }
  return 1;
}

std::int64_t GgzTime(const char* sourceDateEpoch) {
  // A time outside what the zip archive holds would be written as another
  // in each place (the DOS time stops at 1980 and 2107, the extended time
  // wraps past 2106): a clock that far off is taken at the nearest end, a
  // value given on purpose is refused, as a value in milliseconds would be.
  if (sourceDateEpoch == nullptr || *sourceDateEpoch == '\0') {
    return std::clamp(static_cast<std::int64_t>(std::time(nullptr)), kEarliestZipTime,
                      kLatestZipTime);
  }
  const std::string_view text(sourceDateEpoch);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds < 0) {
    Fatal(ExitStatus::kIncorrectArguments,
          "Error: SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(text) + "\n");
  }
  if (seconds < kEarliestZipTime || seconds > kLatestZipTime) {
    Fatal(ExitStatus::kIncorrectArguments,
          "Error: SOURCE_DATE_EPOCH is not a time a zip archive holds, from " +
              std::to_string(kEarliestZipTime) + " (" + FormatGgzTime(kEarliestZipTime) + ") to " +
              std::to_string(kLatestZipTime) + " (" + FormatGgzTime(kLatestZipTime) +
              "): " + std::string(text) + "\n");
  }
  return seconds;
}

std::string FormatGgzTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  std::array<char, 64> text{};
  if (!platform::UtcTime(time, utc)) return "1970-01-01T00:00:00Z";
  // printf, which the program has anyway: the web build's strftime is
  // JavaScript of its own, 2 KB of the page's download. A zip time's year
  // has four digits.
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text.data();
}

std::string GgzDataFileName(std::string_view documentName) {
  if (EndsWithFolded(documentName, ".gpx")) documentName.remove_suffix(4);
  std::string name(documentName);
  return name.append(".gpx");
}

std::optional<ParseFailure> CheckGgzDocumentName(std::string_view documentName,
                                                 std::string_view label) {
  const std::string name = GgzDataFileName(documentName);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  for (std::size_t at = 0; at < name.size();) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(name.size() - at), &c);
    // Tab, line ends and the controls XML holds as references are refused
    // too: a receiver shows the name, and none of them names a file well.
    if (n <= 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) {
      return ParseFailure{ExitStatus::kTargetName,
                          std::string(label) +
                              ": Error: the name has a control character or is not UTF-8, which "
                              "a GGZ index cannot hold\n",
                          false, FactsOf(FactCode::kNameNotHeld, {label})};
    }
    at += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

void GgzWriter::ArchiveDeleter::operator()(struct archive* a) const {
  archive_write_free(a);
}

GgzWriter::GgzWriter(ByteSink output, std::int64_t time, std::span<const std::string> documentNames,
                     std::size_t dataFileLimit)
    : archive_(archive_write_new()), output_(output), time_(time), limit_(dataFileLimit) {
  if (!archive_) {
    Fail();
    return;
  }
  for (const std::string& name : documentNames) reserved_.insert(Folded(GgzDataFileName(name)));
  struct archive* a = archive_.get();
  // The library takes the character set of names from the locale it is
  // first asked under.
  const platform::ArchiveNames names;
  // Unsized members get Zip64 extensions unless they are turned off; the
  // names are written as UTF-8 whatever the locale, and the archive ends
  // where its last byte is, without padding to a block.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression=deflate,zip:!zip64,zip:hdrcharset=UTF-8") !=
          ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, static_cast<int>(kWriteSize)) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &output_, nullptr, WriteToSink, nullptr, nullptr) != ARCHIVE_OK) {
    Fail();
    return;
  }
  for (const std::string_view folder : kIndexFolders) {
    if (OpenMember(folder, true)) CloseMember();
  }
  buffer_.reserve(kWriteSize);
}

GgzWriter::~GgzWriter() = default;

bool GgzWriter::Fail(std::string message, ExitStatus status) {
  if (!failure_) failure_ = ParseFailure{status, std::move(message)};
  return false;
}

bool GgzWriter::OpenMember(std::string_view path, bool directory) {
  if (failure_) return false;
  struct archive* a = archive_.get();
  if (!zip64_ && static_cast<std::uint64_t>(archive_filter_bytes(a, -1)) >= kZip64From) {
    zip64_ = true;
    if (archive_write_set_format_option(a, "zip", "zip64", "1") != ARCHIVE_OK) return Fail();
  }
  const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
  if (!entry) return Fail();
  const std::string name(path);
  platform::SetEntryName(entry.get(), name);
  archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
  archive_entry_set_mtime(entry.get(), static_cast<std::time_t>(time_), 0);
  if (directory) archive_entry_set_size(entry.get(), 0);
  const platform::ArchiveNames names;
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return Fail();
  fileBytes_ = 0;
  crc_ = 0;
  return true;
}

bool GgzWriter::CloseMember() {
  Flush();
  if (failure_) return false;
  if (archive_write_finish_entry(archive_.get()) != ARCHIVE_OK) return Fail();
  return true;
}

void GgzWriter::StartDocument(std::string_view name) {
  if (failure_) return;
  // The archive library is never handed a name that is not UTF-8 either.
  if (auto refused = CheckGgzDocumentName(name, name)) {
    Fail(std::move(refused->message), refused->status);
    return;
  }
  stem_ = GgzDataFileName(name);
  stem_.resize(stem_.size() - 4);
  part_ = 0;
  head_.clear();
  headCut_ = 0;
  depth_ = 0;
  root_.clear();
  lineEnd_.clear();
  holding_ = false;
  held_.clear();
  heldEntries_.clear();
  waiting_.clear();
}

void GgzWriter::OpenDataFile() {
  std::string name = stem_ + ".gpx";
  if (++part_ == 1) {
    if (!given_.insert(Folded(name)).second) {
      Fail("Error: two data files of the archive would be named " + std::string(kGgzDataFolder) +
           name + "\n");
      return;
    }
  } else {
    // A later part takes the next number whose name no document and no
    // earlier data file has.
    const auto named = [this](int part) { return stem_ + "_" + std::to_string(part) + ".gpx"; };
    for (name = named(part_); reserved_.contains(Folded(name)) || given_.contains(Folded(name));
         name = named(++part_)) {
    }
    given_.insert(Folded(name));
  }
  if (!OpenMember(std::string(kGgzDataFolder) + name, false)) return;
  files_.push_back(DataFile{std::move(name), 0, {}});
  fileOpen_ = true;
  fileHasChild_ = false;
  Put(head_);
}

void GgzWriter::OpenFirstDataFile() {
  // The text held so far goes into the first data file whole; the later
  // ones repeat it up to its last place between children of the root. What
  // follows that place is the start of a child, which the first data file
  // then holds.
  OpenDataFile();
  fileHasChild_ = headCut_ < head_.size();
  head_.resize(headCut_);
}

void GgzWriter::CloseDataFile() {
  if (!CloseMember()) return;
  files_.back().crc = crc_;
  fileOpen_ = false;
}

void GgzWriter::Text(std::string_view text) {
  while (!text.empty() && !failure_) Piece(TakeTextPiece(text));
}

void GgzWriter::Piece(std::string_view bytes) {
  const std::size_t depth = depth_;
  bool startTag = false;
  if (bytes.size() >= 2 && bytes[0] == '<') {
    if (bytes[1] == '/') {
      if (depth_ > 0) --depth_;
    } else if (bytes[1] != '?' && bytes[1] != '!' && !bytes.ends_with("/>")) {
      if (depth_++ == 0) root_.assign(bytes.substr(1, bytes.find_first_of(" \t\r\n>") - 1));
      startTag = true;
    }
  } else if (lineEnd_.empty()) {
    if (const std::size_t end = bytes.find_first_of("\r\n"); end != std::string_view::npos) {
      lineEnd_.assign(bytes.substr(end, bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1));
    }
  }
  if (!fileOpen_) {
    // The head stays small: it is repeated in every data file. Past its
    // share the first data file opens, and the child being read then goes
    // on in it.
    if (depth == 0 || head_.size() + bytes.size() <= limit_ / 16) {
      head_.append(bytes);
      if (depth_ <= 1) headCut_ = head_.size();
      return;
    }
    OpenFirstDataFile();
  }
  Place(bytes, depth, startTag);
}

void GgzWriter::Place(std::string_view bytes, std::size_t depth, bool startTag) {
  if (holding_) {
    Hold(bytes);
    return;
  }
  // Inside a child that goes into this data file, or before or after the
  // root.
  if (depth != 1) {
    Put(bytes);
    return;
  }
  // The root's end tag ends the last data file, after the text before it
  // even where that text did not fit: a data file of nothing but the head
  // would be of no use.
  if (depth_ == 0) {
    Put(waiting_);
    waiting_.clear();
    Put(bytes);
    return;
  }
  // Text between children counts as the data file's bytes like any other;
  // text that does not fit waits for what follows it.
  if (!startTag) {
    if (fileHasChild_ && (!waiting_.empty() || !Fits(bytes.size()))) {
      waiting_.append(bytes);
      if (waiting_.size() > limit_) PlaceWaitingText();
      return;
    }
    Put(bytes);
    return;
  }
  // A child other than a waypoint comes in pieces, so it is held until it
  // ends or no longer fits, unless the data file holds no child yet and
  // takes it whatever its size.
  PlaceWaitingText();
  if (fileHasChild_) {
    holding_ = true;
    // Room for all a data file can take at once, so that a large child is
    // not copied again and again as it grows; the pages it does not fill
    // are never touched.
    held_.reserve(limit_);
    held_.assign(bytes);
    return;
  }
  fileHasChild_ = true;
  Put(bytes);
}

void GgzWriter::PlaceWaitingText() {
  if (waiting_.empty()) return;
  Cut();
  Put(waiting_);
  waiting_.clear();
}

void GgzWriter::Hold(std::string_view bytes) {
  held_.append(bytes);
  const bool fits = Fits(held_.size());
  if (fits && depth_ > 1) return;
  // The child has ended and fits, or it has outgrown what is left of the
  // data file: it then starts the next one, and the rest of it follows
  // there as it comes.
  if (!fits) Cut();
  Release();
}

void GgzWriter::Release() {
  holding_ = false;
  const std::uint64_t base = fileBytes_;
  Put(held_);
  for (const HeldEntry& entry : heldEntries_) {
    AddIndexEntry(entry.cache, base + entry.offset, entry.length);
  }
  heldEntries_.clear();
  held_.clear();
  fileHasChild_ = true;
}

bool GgzWriter::Fits(std::size_t bytes) const {
  const std::size_t closing = root_.size() + 3 + LineEnd().size();
  return fileBytes_ + bytes + closing <= limit_;
}

void GgzWriter::Cut() {
  Put("</");
  Put(root_);
  Put(">");
  Put(LineEnd());
  CloseDataFile();
  OpenDataFile();
}

std::string_view GgzWriter::LineEnd() const {
  return lineEnd_.empty() ? GetXMLNewline(NEWLINE_UNKNOWN) : std::string_view(lineEnd_);
}

void GgzWriter::Waypoint(std::string_view rawText, const GgzCache* cache,
                         std::string_view lineEnd) {
  if (failure_) return;
  lineEnd_.assign(lineEnd);
  if (!fileOpen_) OpenFirstDataFile();
  const bool indexed =
      cache != nullptr && !cache->code.empty() && indexedCodes_.insert(cache->code).second;
  if (holding_) {
    if (indexed) heldEntries_.push_back(HeldEntry{*cache, held_.size(), rawText.size()});
    Hold(rawText);
    return;
  }
  // A waypoint comes whole: one that is a child of the root and does not
  // fit starts the next data file.
  if (depth_ == 1) {
    PlaceWaitingText();
    if (fileHasChild_ && !Fits(rawText.size())) Cut();
    fileHasChild_ = true;
  }
  const std::uint64_t position = fileBytes_;
  Put(rawText);
  if (indexed) AddIndexEntry(*cache, position, rawText.size());
}

void GgzWriter::EndDocument() {
  if (failure_) return;
  if (!fileOpen_) OpenFirstDataFile();
  // A document ends inside a held child, or without the root's end tag,
  // only for a caller that stops early.
  if (holding_) Release();
  Put(waiting_);
  CloseDataFile();
  head_.clear();
  head_.shrink_to_fit();
  std::string().swap(held_);
  std::string().swap(waiting_);
}

void GgzWriter::AddIndexEntry(const GgzCache& cache, std::uint64_t position, std::size_t length) {
  std::string& entries = files_.back().entries;
  AppendField(entries, cache.code);
  AppendField(entries, cache.name);
  AppendField(entries, cache.type);
  AppendField(entries, cache.lat);
  AppendField(entries, cache.lon);
  AppendField(entries, std::to_string(position));
  AppendField(entries, std::to_string(length));
  AppendField(entries, cache.difficulty);
  AppendField(entries, std::to_string(cache.size));
  AppendField(entries, cache.terrain);
  AppendField(entries, cache.found ? "true" : "");
}

void GgzWriter::Put(std::string_view bytes) {
  fileBytes_ += bytes.size();
  if (failure_) return;
  if (!zip64_ && fileBytes_ > kPlainMemberMost) {
    Fail("Error writing output: a data file of the archive would pass 4 GiB\n");
    return;
  }
  if (buffer_.size() + bytes.size() <= kWriteSize) {
    buffer_.append(bytes);
    return;
  }
  Flush();
  if (bytes.size() < kWriteSize) {
    buffer_.append(bytes);
  } else {
    WriteArchive(bytes);
  }
}

void GgzWriter::Flush() {
  WriteArchive(buffer_);
  buffer_.clear();
}

void GgzWriter::WriteArchive(std::string_view bytes) {
  if (failure_) return;
  crc_ = static_cast<std::uint32_t>(
      crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  while (!bytes.empty()) {
    const la_ssize_t written = archive_write_data(archive_.get(), bytes.data(), bytes.size());
    if (written <= 0) {
      Fail();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<ParseFailure> GgzWriter::Finish() {
  const std::string time = FormatGgzTime(time_);
  if (!OpenMember(kGgzIndexPath, false)) return failure_;
  std::string& out = buffer_;
  out.append(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)").append("\n");
  out.append(R"(<ggz xmlns="http://www.opencaching.com/xmlschemas/ggz/1/0">)").append("\n");
  AppendElement(out, "  ", "time", time);
  std::string escaped;
  for (DataFile& file : files_) {
    out.append("  <file>\n");
    escaped.clear();
    AppendEscaped(escaped, file.name);
    AppendElement(out, "    ", "name", escaped);
    std::array<char, 9> crc{};
    std::snprintf(crc.data(), crc.size(), "%08X", static_cast<unsigned>(file.crc));
    AppendElement(out, "    ", "crc", crc.data());
    AppendElement(out, "    ", "time", time);
    const std::string_view entries = file.entries;
    for (std::size_t at = 0; at < entries.size();) {
      constexpr std::string_view kIndent = "      ";
      out.append("    <gch>\n");
      for (const std::string_view tag :
           {"code", "name", "type", "lat", "lon", "file_pos", "file_len"}) {
        AppendElement(out, kIndent, tag, NextField(entries, at));
      }
      out.append(kIndent).append("<ratings>\n");
      AppendElement(out, "        ", "awesomeness", "3.0");
      for (const std::string_view tag : {"difficulty", "size", "terrain"}) {
        const std::string_view value = NextField(entries, at);
        if (!value.empty()) AppendElement(out, "        ", tag, value);
      }
      out.append(kIndent).append("</ratings>\n");
      if (!NextField(entries, at).empty()) AppendElement(out, kIndent, "found", "true");
      out.append("    </gch>\n");
      if (out.size() >= kWriteSize) Flush();
    }
    out.append("  </file>\n");
    std::string().swap(file.entries);
  }
  out.append("</ggz>\n");
  if (CloseMember() && archive_write_close(archive_.get()) != ARCHIVE_OK) Fail();
  return failure_;
}

GgzDocumentSink::GgzDocumentSink(GgzWriter& writer, std::string_view name) : writer_(writer) {
  writer_.StartDocument(name);
  TakeFailure();
}

void GgzDocumentSink::TakeFailure() {
  if (!failure && writer_.Failure()) failure = writer_.Failure();
}

void GgzDocumentSink::Text(std::string_view text) {
  writer_.Text(text);
  TakeFailure();
}

void GgzDocumentSink::Waypoint(const WaypointRecord& record, const WaypointNotes& notes) {
  const bool isCache = ReadGgzCache(record, notes.originalName, cache_);
  cache_.found = notes.found;
  writer_.Waypoint(record.rawText, isCache ? &cache_ : nullptr, GetXMLNewline(notes.newline));
  TakeFailure();
}

void GgzDocumentSink::End() {
  writer_.EndDocument();
  TakeFailure();
}

}  // namespace trailmark
