// The few calls that differ between POSIX systems, Windows and the web
// build. Everything else in the program is written once for all of them.
// Paths are UTF-8 bytes on every system; on Windows they are opened through
// the wide API, so a name outside the ANSI code page opens as well. What the
// systems share is in platform.cpp; the build adds platform_posix.cpp (with
// platform_web.cpp for the web build) or platform_windows.cpp.
#pragma once

#ifndef _WIN32
#include <locale.h>
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.hpp"

struct archive;
struct archive_entry;

namespace trailmark {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

/// Closes the stream when it goes out of scope. Never holds the standard
/// streams: code that may write to stdout keeps a plain pointer beside it.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

namespace platform {

/// The lines of the help that send a user to the whole manual: the manual
/// page on POSIX systems; on Windows, which has no `man`, and for the program
/// run by node, which no system installs, the manual as HTML that their
/// packages hold beside the program.
#ifdef _WIN32
inline constexpr std::string_view kHelpManualLines =
    "The manual trailmark.html, beside trailmark.exe, lists the settings, format\n"
    "codes, symbol keys and exit statuses.\n";
#elif defined(__EMSCRIPTEN__)
inline constexpr std::string_view kHelpManualLines =
    "The manual trailmark.html, beside trailmark.js, lists the settings, format\n"
    "codes, symbol keys and exit statuses.\n";
#else
inline constexpr std::string_view kHelpManualLines =
    "The manual page trailmark(1) lists the settings, format codes, symbol keys and\n"
    "exit statuses.\n";
#endif

/// Runs `run` as the program: prepares the standard streams
/// (PrepareStandardStreams) and hands it the UTF-8 arguments
/// (CommandLineArguments). Returns what `run` returns.
int RunProgram(int argc, char** argv, int (*run)(int argc, char** argv));

/// The arguments of the process as UTF-8 strings, the program's name first.
/// POSIX: `argv` as it is. Windows: the wide command line converted, since
/// `argv` holds the names in the ANSI code page, where most characters of
/// the world are missing.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

/// Puts standard input, output and error into binary mode, so that no byte
/// is added or dropped on the way (no CR before LF, no end of file at
/// Ctrl-Z), and makes a console that shows the output or the messages
/// show UTF-8 while the program runs. Nothing to do on POSIX.
void PrepareStandardStreams();

/// Opens the file at the UTF-8 `path` in binary mode for reading; null when
/// it cannot be opened.
FilePtr OpenForReading(const char* path);

/// Opens the regular file at `path` for reading in binary mode, never
/// through a symbolic link (a reparse point on Windows) and never waiting on
/// a pipe or a device; null for anything else and when it cannot be opened.
FilePtr OpenRegularForReading(const char* path);

/// Which file an open stream or a path is: equal identities are one file,
/// however it was named (another spelling, another case, a hard link).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file `stream` reads or writes; none when the system
/// cannot tell (a pipe, a console).
std::optional<FileIdentity> IdentityOf(std::FILE* stream);

/// The identity of the file at `path`; none when there is no such file.
std::optional<FileIdentity> IdentityOf(const char* path);

/// True when `stream` is a regular file (not a device, pipe or console).
bool IsRegularFile(std::FILE* stream);

/// The bytes of a regular file that can be read at any offset: from where
/// its descriptor stands (the start, but for a standard input redirected
/// from a file that was read before) to its end.
struct FileRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// The range of `stream` when it is a regular file, taken before anything
/// is read from it; none for a pipe, a device or a console.
std::optional<FileRange> RandomAccessRange(std::FILE* stream);

/// Reads up to `size` bytes of `stream` at `offset` from the start of its
/// file without moving anything a stdio read depends on (pread, or
/// ReadFile at an offset), so that readers of one file can stand at
/// different places. Fewer than `size` only at the end of the file; none
/// on a read error. Written data must have been flushed.
std::optional<std::size_t> ReadAt(std::FILE* stream, std::uint64_t offset, char* buffer,
                                  std::size_t size);

/// True when `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

/// Opens the file at `path` for writing in binary mode, creating it when
/// it is missing, without emptying it; null when it cannot be opened,
/// `errno` then saying why (ErrorText).
FilePtr OpenForWritingKept(const char* path);

/// Empties the regular file `stream` writes; false on failure, `errno` then
/// saying why.
bool Truncate(std::FILE* stream);

/// True for a character that separates the folders of a path: `/`, and on
/// Windows `\` too.
bool IsPathSeparator(char c);

/// `name` in the folder `folder`: joined by the system's separator (`\` on
/// Windows) unless `folder` ends in a separator; `name` alone for an empty
/// `folder`.
std::string JoinPath(std::string_view folder, std::string_view name);

/// The last component of `path`: what follows its last IsPathSeparator
/// (on POSIX `a\b.gpx` is one name), the whole path when it has none.
std::string_view LastPathComponent(std::string_view path);

/// What ReadProblem and OutputProblem say of a folder, the same on every
/// system (POSIX opens a folder and fails at its first read, Windows refuses
/// to open it at all), and what the engine says of a folder its caller
/// lists where an output goes.
inline constexpr std::string_view kFolderProblem = "It is a folder, not a file";

/// Why the file at `path` cannot be opened for reading, in the system's
/// words (`No such file or directory`, `Permission denied`), or "It is a
/// folder, not a file" for a folder; none when it can be. Opens nothing, so
/// that a pipe named by a path is left for the one open that reads it.
std::optional<std::string> ReadProblem(const char* path);

/// The system's words for the failure of the last call that set `errno`.
std::string ErrorText();

/// True when the system would not make a plain file of that name in a
/// folder: on Windows a device name (`CON`, `NUL`, `COM1`, with any
/// extension), a name with a control character or one of `<>:"|?*` (`:`
/// names a stream of another file), or one that ends in a dot or a blank,
/// which Windows drops; never on POSIX.
bool IsReservedFileName(std::string_view name);

/// True when `path` names something other than a regular file or a
/// folder (a symbolic link, a device, a pipe), which an output is written
/// into as it stands rather than replaced.
bool IsWrittenInPlace(const std::string& path);

/// True when `path` names a directory.
bool IsDirectory(const char* path);

/// Why no file can be written at `path`, as far as can be told without
/// writing one: "It is a folder, not a file" for a folder (also one a link
/// leads to), the same on every system; none otherwise, where only the
/// open can tell.
std::optional<std::string> OutputProblem(const char* path);

/// Why `path` is no folder to write into, in the system's words for a
/// path that names nothing (`No such file or directory`), or "It is a
/// file, not a folder"; none for a folder.
std::optional<std::string> FolderProblem(const char* path);

/// Creates the folder `path`, whose parent exists, with the permissions a
/// new folder gets; none when it is a folder now (also when it was one
/// before), else why not: "It is a file, not a folder" where something else
/// has the name, else the system's words (`No such file or directory`).
std::optional<std::string> CreateFolder(const std::string& path);

/// A new file beside `path` (in its folder), opened for writing in binary
/// mode; its path in `temporaryPath`. Its name is `.`, the name of `path`,
/// `.` and a suffix of letters and digits, so that it never ends in the
/// extension of `path`: a receiver reads every file of its folder named
/// `.gpx` or `.ggz`, a half-written one too. It is registered with `record`
/// as it is created, so that any end of the process before the record is
/// unregistered removes it. On POSIX it takes the mode of the file at
/// `path`, and its owner and group as far as the user may set them, or,
/// where there is none, the permissions a newly created file gets; on
/// Windows it is opened shared for deletion, so that the exit path can
/// remove it while it is open. Null when none can be created, `errno` then
/// saying why (on Windows set from the system's error).
FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath,
                              TemporaryFileRecord& record);

/// The name of a temporary file beside the file named `name`, as
/// CreateTemporaryBeside names it: `.`, `name`, `.` and `suffix` (letters
/// and digits), which never ends in the extension of `name`.
std::string TemporaryName(std::string_view name, std::string_view suffix);

/// Puts the file at `from` in the place of `path`, replacing a file there
/// (rename, MoveFileExW with MOVEFILE_REPLACE_EXISTING); false on failure,
/// `errno` then saying why.
bool RenameOver(const std::string& from, const std::string& path);

/// Removes the file at `path`, if it can.
void RemoveFile(const std::string& path);

/// A temporary file, opened for reading and writing in binary mode, that is
/// gone when it is closed: in the user's folder of temporary files, where
/// Windows' tmpfile() would try the root of drive C:. Null on failure.
FilePtr TemporaryFile();

/// fwrite without taking the stream's lock for each call where the C library
/// offers it (not on Windows): the program has one thread, and the output is
/// written in many small pieces, so the POSIX form is inline.
#ifdef _WIN32
std::size_t WriteUnlocked(const void* data, std::size_t size, std::FILE* stream);
#else
inline std::size_t WriteUnlocked(const void* data, std::size_t size, std::FILE* stream) {
  return ::fwrite_unlocked(data, 1, size, stream);
}
#endif

/// True when address space that is reserved but never written costs the
/// process nothing against a limit: POSIX, no address-space or data limit
/// is set; Windows, the process runs in no job that limits its memory.
bool ReservedSpaceIsFree();

/// `time` as a calendar time in UTC; false when it has none.
bool UtcTime(std::time_t time, std::tm& utc);

/// Makes the process's local time UTC (the TZ variable, read again), so
/// that the member times of a zip archive, which the format holds in local
/// time, are the same on every machine.
void UseUtcAsLocalTime();

/// The width in columns the terminal of standard output reports; none when
/// standard output is no terminal or the terminal does not say.
std::optional<std::size_t> TerminalWidth();

/// One whole UTF-8 character of a text: its length in bytes, its code point
/// and the columns a terminal gives it, -1 for a character it does not
/// print (an unassigned code point, a control).
struct DisplayCharacter {
  std::size_t length;
  std::int32_t codePoint;
  int width;
};

/// For its lifetime, member names pass between libarchive and the program
/// as UTF-8, also outside ASCII. POSIX: libarchive converts a name to and
/// from the character set of the calling thread's locale, and the C locale
/// the program runs in has none outside ASCII, so the scope gives the thread
/// a UTF-8 character locale (where the system has none, names outside ASCII
/// stay unreadable, as before). Windows: the library keeps names as wide
/// strings, nothing to do. Read and set names with `EntryName` and
/// `SetEntryName`; a writer sets libarchive's `zip:hdrcharset=UTF-8`.
class ArchiveNames {
 public:
  ArchiveNames();
  ~ArchiveNames();
  ArchiveNames(const ArchiveNames&) = delete;
  ArchiveNames& operator=(const ArchiveNames&) = delete;

 private:
#ifndef _WIN32
  locale_t utf8_;
  locale_t previous_ = nullptr;
#endif
};

/// The name of a member libarchive read, as UTF-8 (under `ArchiveNames`);
/// null when the library has none to give.
std::optional<std::string> EntryName(struct archive_entry* entry);

/// Sets the UTF-8 `name` as the name of a member to write (under
/// `ArchiveNames`): POSIX as UTF-8, Windows as a wide string, the only form
/// in which the library there takes a name outside the ANSI code page.
void SetEntryName(struct archive_entry* entry, const std::string& name);

/// Measures characters as a terminal shows them. POSIX: decoded with
/// `mbrtowc` and measured with `wcwidth` under the UTF-8 locale named, the
/// object's own, so the program's locale stays as it was and the result
/// does not depend on the user's; without that locale on the system,
/// decoded by utf8proc, every character taking one column. Windows, where
/// the C library knows no widths and there are no such locales: decoded
/// and measured by utf8proc whatever the name, unassigned code points,
/// controls and the line and paragraph separators taking -1 as `wcwidth`
/// gives them.
class CharacterWidths {
 public:
  explicit CharacterWidths(const char* localeName);
  ~CharacterWidths();
  CharacterWidths(const CharacterWidths&) = delete;
  CharacterWidths& operator=(const CharacterWidths&) = delete;

  /// The character that starts at byte `pos` of `text` (`pos` < size);
  /// none when the bytes there are no whole, well-formed UTF-8 character.
  std::optional<DisplayCharacter> At(std::string_view text, std::size_t pos) const;

 private:
#ifndef _WIN32
  locale_t utf8_;
#endif
};

/// One entry of a folder, as ListFolder reads it.
struct FolderEntry {
  /// The entry's name as the folder holds it, UTF-8.
  std::string name;
  /// True for a folder, also one a link leads to.
  bool isFolder = false;
  /// True for a symbolic link (a reparse point on Windows).
  bool isLink = false;
  /// True for what is neither a regular file, a folder nor a link: a pipe,
  /// a device, a socket.
  bool isOther = false;
  bool operator==(const FolderEntry&) const = default;
};

/// The entries of the folder at `path`, without `.` and `..`, in the order
/// the system gives them; none when the folder cannot be read. Reads the
/// one folder only.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path);

/// What stands at `path`, as an entry of its folder shows it (its name the
/// last component of `path`), links not followed; none when nothing does.
std::optional<FolderEntry> EntryAt(const std::string& path);

/// The path of the existing file or folder at `path` with every link and
/// every `.` and `..` resolved (realpath, GetFinalPathNameByHandleW); none
/// when there is none or it cannot be resolved (a link to nothing).
std::optional<std::string> ResolvedPath(const std::string& path);

/// True when the resolved path `path` is the resolved folder `folder` or
/// lies inside it, compared as the system compares names (without regard
/// to case on Windows).
bool IsInside(std::string_view path, std::string_view folder);

/// The bytes this user may still write to the file system holding `path`
/// (statvfs, GetDiskFreeSpaceExW); none when the system does not say.
std::optional<std::uint64_t> FreeSpace(const std::string& path);

/// Hands what stdio buffers for `stream` to the system and has the system
/// write the file to its device (fsync, FlushFileBuffers) before it returns,
/// so that a medium taken out after the call holds the whole file; false on
/// failure, `errno` then saying why.
bool FlushToDevice(std::FILE* stream);

/// Has the system write the folder that holds `path` to its device, so that
/// the name RenameOver has just given a file there is on the medium too when
/// it is taken out: POSIX opens the folder and flushes it (fsync), the web
/// build under node the same through node; nothing in a browser, which has
/// no folder to flush, and on Windows, where the rename needs no flush of
/// its own. A folder the system cannot flush is left as it is: the file
/// has its name by then either way.
void FlushFolderOf(const std::string& path);

/// The mount folder of one line of the Linux mount table
/// (`/proc/self/mounts`: device, folder, type, options, each blank, tab, LF
/// and backslash of the folder written as `\040`, `\011`, `\012`, `\134`),
/// decoded, when its file system is one a receiver or a memory card is
/// mounted as: FAT (`vfat`, `msdos`), `exfat`, NTFS (`ntfs`, `ntfs3`,
/// `fuseblk`), `hfsplus`, or a FUSE file system of MTP devices (a type
/// `fuse.NAME` with `mtp` in its name); none for every other file system
/// (which never holds a receiver, or may hang when read, as network file
/// systems do) and for a line that is no mount. The same on every system.
std::optional<std::string> RemovableMountFolder(std::string_view line);

/// The folders a receiver or a memory card may be mounted at now, each to
/// be looked in and one level down, never further: on Linux
/// RemovableMountFolder of each line of `/proc/self/mounts`, the folders in
/// `/media/USER` and `/run/media/USER` and the GNOME MTP mounts
/// `/run/user/UID/gvfs/mtp:*`; on macOS the folders in `/Volumes`; on
/// Windows the root of every drive letter that is ready (removable, fixed
/// or RAM disk; no network drive or CD, which may be slow to answer),
/// without the system asking for a missing medium. Links among the folders
/// listed are left out. Some folders may appear twice.
std::vector<std::string> MediaFolders();

/// What the files of this module share among themselves; the rest of the
/// program calls none of it.
namespace detail {

/// What FolderProblem says of a file, the same on every system.
inline constexpr std::string_view kNoFolderProblem = "It is a file, not a folder";

/// The separator JoinPath puts between a folder and a name.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

/// The folder of `path` as FlushFolderOf opens it: what comes before its last
/// component, without the separators at its end but for the root, `.` when
/// there is nothing before it.
std::string FolderOf(std::string_view path);

/// The length of the well-formed UTF-8 character at `pos` of `text` and its
/// code point in `code`, or 0 when the bytes there are none.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::int32_t& code);

#ifndef _WIN32
/// The permissions a newly created file does not get.
mode_t CreationMask();

/// The user the program runs as.
uid_t UserId();

/// The name of the user the program runs as; empty when the system has
/// none.
std::string UserName();
#endif

}  // namespace detail

}  // namespace platform
}  // namespace trailmark
