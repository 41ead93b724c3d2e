// Zip archives for the tests, written and read back with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace trailmark::test {

struct ZipMember {
  std::string name;
  std::string data;
  std::time_t mtime = 1700000000;
  /// A directory entry instead of a file.
  bool directory = false;
};

inline bool operator==(const ZipMember& a, const ZipMember& b) {
  return a.name == b.name && a.data == b.data && a.mtime == b.mtime && a.directory == b.directory;
}

/// A zip archive of `members`, in that order, names outside ASCII marked as
/// UTF-8; `options` are libarchive
/// write options (such as "zip:compression=store"), `passphrase` encrypts
/// every member.
inline std::string MakeZip(const std::vector<ZipMember>& members, const char* options = nullptr,
                           const char* passphrase = nullptr) {
  const platform::ArchiveNames names;
  std::string bytes;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:hdrcharset=UTF-8");
  archive_write_set_bytes_in_last_block(a, 1);
  if (options != nullptr && archive_write_set_options(a, options) != ARCHIVE_OK) std::abort();
  if (passphrase != nullptr) archive_write_set_passphrase(a, passphrase);
  const auto write = [](archive*, void* state, const void* buffer, size_t size) -> la_ssize_t {
    static_cast<std::string*>(state)->append(static_cast<const char*>(buffer), size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &bytes, nullptr, write, nullptr) != ARCHIVE_OK) std::abort();
  for (const ZipMember& m : members) {
    archive_entry* e = archive_entry_new();
    platform::SetEntryName(e, m.name);
    archive_entry_set_filetype(e, m.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, m.directory ? 0755 : 0644);
    archive_entry_set_mtime(e, m.mtime, 0);
    if (!m.directory) archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    if (archive_write_header(a, e) != ARCHIVE_OK) std::abort();
    if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return bytes;
}

/// `zip` with every occurrence of the bytes `from` replaced by `to`, of the
/// same length: a member's name changed in its local header and in the
/// central directory, keeping the flags, to one that libarchive would not
/// write, such as a name in CP437 without the UTF-8 flag.
inline std::string WithNameBytes(std::string zip, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) std::abort();
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at)) {
    zip.replace(at, from.size(), to);
    at += to.size();
  }
  return zip;
}

/// The members of the zip archive `bytes`; `ok` is false when it cannot be
/// read to its end.
inline std::vector<ZipMember> ReadZip(const std::string& bytes, bool* ok = nullptr) {
  const platform::ArchiveNames names;
  std::vector<ZipMember> members;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  bool good = archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK;
  archive_entry* e = nullptr;
  while (good) {
    const int status = archive_read_next_header(a, &e);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      good = false;
      break;
    }
    ZipMember m;
    const std::optional<std::string> name = platform::EntryName(e);
    if (!name) {
      good = false;
      break;
    }
    m.name = *name;
    m.mtime = archive_entry_mtime(e);
    m.directory = archive_entry_filetype(e) == AE_IFDIR;
    char buffer[65536];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        good = false;
        break;
      }
      m.data.append(buffer, static_cast<std::size_t>(n));
    }
    members.push_back(std::move(m));
  }
  archive_read_free(a);
  if (ok != nullptr) *ok = good;
  return members;
}

}  // namespace trailmark::test
