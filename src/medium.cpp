/*
 * Answers a medium's questions from the system's own file systems through the platform functions,
 * and picks an entry by name out of a listing. Listing a folder and asking about a single path
 * classify what they find by the same function, so equal flags give equal kinds. The class holds
 * no state of its own, so its calls need no order among them.
 */
#include "medium.hpp"

#include <algorithm>
#include <cstdio>

#include "mem_str.hpp"
#include "platform.hpp"

namespace trailmark {

namespace {

// The link flag is tested first, so an entry flagged as both link and folder is a link.
EntryKind KindOfEntry(const platform::FolderEntry& entry) {
  if (entry.isLink) return EntryKind::kLink;
  if (entry.isFolder) return EntryKind::kFolder;
  if (entry.isOther) return EntryKind::kOther;
  return EntryKind::kFile;
}

}  // namespace

const MediumEntry* FindEntry(const std::vector<MediumEntry>& entries, std::string_view name,
                             std::initializer_list<EntryKind> kinds) {
  const MediumEntry* found = nullptr;
  for (const MediumEntry& entry : entries) {
    if (std::find(kinds.begin(), kinds.end(), entry.kind) == kinds.end()) continue;
    if (!EqualsFolded(entry.name, name)) continue;
    if (entry.name == name) return &entry;
    // The smallest name is kept, so the order of the listing does not matter: for `Garmin`,
    // `GARMIN` wins over `garmin`. The scan goes on, since the exact spelling may still follow.
    if (found == nullptr || entry.name < found->name) found = &entry;
  }
  return found;
}

std::optional<std::vector<MediumEntry>> SystemMedium::List(const std::string& path) {
  const auto listed = platform::ListFolder(path);
  if (!listed) return std::nullopt;
  std::vector<MediumEntry> entries;
  entries.reserve(listed->size());
  for (const platform::FolderEntry& entry : *listed) {
    entries.push_back(MediumEntry{entry.name, KindOfEntry(entry)});
  }
  return entries;
}

std::optional<EntryKind> SystemMedium::KindOf(const std::string& path) {
  const auto entry = platform::EntryAt(path);
  if (!entry) return std::nullopt;
  return KindOfEntry(*entry);
}

MediumFile SystemMedium::ReadFile(const std::string& path, std::size_t cap) {
  const FilePtr file = platform::OpenRegularForReading(path.c_str());
  if (!file) {
    // A regular file that does not open is one that cannot be read; what
    // is no regular file is not opened at all.
    const auto entry = platform::EntryAt(path);
    const bool regular = entry && !entry->isLink && !entry->isFolder && !entry->isOther;
    return regular ? FileRefusal::kUnreadable : FileRefusal::kNotRegular;
  }
  std::string bytes;
  char block[16384];
  // A short read ends the loop: 20000 bytes come as 16384 and 3616.
  for (std::size_t got = sizeof block; got == sizeof block;) {
    got = std::fread(block, 1, sizeof block, file.get());
    if (std::ferror(file.get()) != 0) return FileRefusal::kUnreadable;
    // Tested before appending, so `bytes` never outgrows `cap`; a file of exactly `cap` bytes is
    // taken.
    if (bytes.size() + got > cap) return FileRefusal::kTooLarge;
    bytes.append(block, got);
  }
  return bytes;
}

std::optional<std::string> SystemMedium::MakeFolder(const std::string& path) {
  return platform::CreateFolder(path);
}

std::optional<std::string> SystemMedium::FolderProblem(const std::string& path) {
  return platform::FolderProblem(path.c_str());
}

bool SystemMedium::LeadsInside(const std::string& path, const std::string& root) {
  const auto resolved = platform::ResolvedPath(path);
  // A root that does not resolve is compared as given; an unresolved `path` gives false.
  const std::string resolvedRoot = platform::ResolvedPath(root).value_or(root);
  return resolved && platform::IsInside(*resolved, resolvedRoot);
}

std::optional<std::uint64_t> SystemMedium::FreeSpace(const std::string& path) {
  return platform::FreeSpace(path);
}

std::string SystemMedium::Join(std::string_view folder, std::string_view name) const {
  return platform::JoinPath(folder, name);
}

}  // namespace trailmark
