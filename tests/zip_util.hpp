// Zip archives for the tests, written and read back with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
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

/// A zip archive of stored `members` written as older zip tools write one:
/// sizes and CRC in each local header, no data descriptor, so that nothing
/// but the headers says how long a member is. A member's headers declare
/// `declared` bytes where it is given, whatever its data holds; `mode`, where
/// it is given, is the Unix mode (file kind and permissions) its central
/// header gives, as a Unix zip tool writes it.
struct StoredMember {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> declared;
  std::optional<std::uint32_t> mode = {};
};
inline std::string MakeStoredZip(const std::vector<StoredMember>& members) {
  const auto u16 = [](std::string& out, std::size_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::string& out, std::uint64_t v) {
    u16(out, v & 0xFFFF);
    u16(out, (v >> 16) & 0xFFFF);
  };
  std::string bytes;
  std::string central;
  for (const StoredMember& m : members) {
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size());
    const std::uint64_t offset = bytes.size();
    // The fields the local header and the central entry share, from the
    // version needed to the extra field's length.
    std::string common;
    u16(common, 10);    // version needed
    u16(common, 0);     // flags
    u16(common, 0);     // stored
    u16(common, 0);     // time
    u16(common, 0x21);  // date: 1980-01-01
    u32(common, crc);
    u32(common, m.data.size());
    u32(common, m.declared.value_or(static_cast<std::uint32_t>(m.data.size())));
    u16(common, m.name.size());
    u16(common, 0);  // extra field
    bytes.append("PK\x03\x04", 4).append(common).append(m.name).append(m.data);
    central.append("PK\x01\x02", 4);
    // version made by: Unix where a mode is given, else MS-DOS
    u16(central, m.mode ? (3 << 8) | 20 : 20);
    central.append(common);
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    // external attributes: the Unix mode in the high half
    u32(central, std::uint64_t{m.mode.value_or(0)} << 16);
    u32(central, offset);
    central.append(m.name);
  }
  const std::uint64_t directory = bytes.size();
  bytes.append(central).append("PK\x05\x06", 4);
  u16(bytes, 0);
  u16(bytes, 0);
  u16(bytes, members.size());
  u16(bytes, members.size());
  u32(bytes, central.size());
  u32(bytes, directory);
  u16(bytes, 0);
  return bytes;
}

}  // namespace trailmark::test
