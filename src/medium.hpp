// The medium a receiver is found on and written into, as the receiver's
// rules ask it: folders listed with the kind of each entry, small regular
// files read whole, folders made. The command line asks the system
// (SystemMedium); the engine asks its caller, who answers from the
// browser's handles of the folder the user chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trailmark {

/// What an entry of a folder is, as it stands: a link is a link whatever
/// it leads to.
enum class EntryKind { kFile, kFolder, kLink, kOther };

/// One entry of a folder of a medium.
struct MediumEntry {
  /// The entry's name as the folder holds it, UTF-8.
  std::string name;
  EntryKind kind = EntryKind::kFile;
  bool operator==(const MediumEntry&) const = default;
};

/// Why a file of a medium was not read.
enum class FileRefusal {
  /// Nothing, or no regular file, stands at the path (a folder, a pipe, a
  /// device), or it is a link, which is never followed.
  kNotRegular,
  /// It holds more bytes than the reader takes.
  kTooLarge,
  /// It is a regular file that cannot be read.
  kUnreadable,
};

/// The bytes of a regular file, or why there are none.
using MediumFile = std::variant<std::string, FileRefusal>;

/// A medium as the receiver's rules ask it. Paths are the medium's own:
/// a root as it was named, below it joined by Join.
class Medium {
 public:
  Medium() = default;
  virtual ~Medium() = default;
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  /// The entries of the folder `path`, without `.` and `..`, each of the
  /// kind it is as it stands; none when it cannot be read or is no folder.
  virtual std::optional<std::vector<MediumEntry>> List(const std::string& path) = 0;
  /// What stands at `path`, as it stands; none when nothing does.
  virtual std::optional<EntryKind> KindOf(const std::string& path) = 0;
  /// The bytes of the regular file at `path` when it holds at most `cap`
  /// of them: never through a link, never waiting on a pipe or a device.
  virtual MediumFile ReadFile(const std::string& path, std::size_t cap) = 0;
  /// Makes the folder `path`, whose parent is a folder; none when it is a
  /// folder now (also one there before), else why not, in the system's
  /// words ("It is a file, not a folder" where something else has the
  /// name).
  virtual std::optional<std::string> MakeFolder(const std::string& path) = 0;
  /// Why `path` is no folder to write into, in the system's words; none
  /// when it is one, or when the medium cannot tell.
  virtual std::optional<std::string> FolderProblem(const std::string& path) = 0;
  /// True when the link at `path` leads to something inside the folder
  /// `root`; false when it leads out of it or to nothing.
  virtual bool LeadsInside(const std::string& path, const std::string& root) = 0;
  /// The bytes that may still be written to the medium of `path`; none
  /// when it does not say.
  virtual std::optional<std::uint64_t> FreeSpace(const std::string& path) = 0;
  /// The path of `name` in the folder `folder`.
  virtual std::string Join(std::string_view folder, std::string_view name) const = 0;
};

/// The file systems of this system, as the command line reads and writes
/// them.
class SystemMedium final : public Medium {
 public:
  std::optional<std::vector<MediumEntry>> List(const std::string& path) override;
  std::optional<EntryKind> KindOf(const std::string& path) override;
  MediumFile ReadFile(const std::string& path, std::size_t cap) override;
  std::optional<std::string> MakeFolder(const std::string& path) override;
  std::optional<std::string> FolderProblem(const std::string& path) override;
  bool LeadsInside(const std::string& path, const std::string& root) override;
  std::optional<std::uint64_t> FreeSpace(const std::string& path) override;
  std::string Join(std::string_view folder, std::string_view name) const override;
};

/// The entry of `entries` named `name` in any case (`A`-`Z` folded, as FAT
/// finds names), the one spelled exactly where a case-sensitive file system
/// holds several, else the first by name; only entries of the `kinds`
/// given. Null when there is none.
const MediumEntry* FindEntry(const std::vector<MediumEntry>& entries, std::string_view name,
                             std::initializer_list<EntryKind> kinds);

}  // namespace trailmark
