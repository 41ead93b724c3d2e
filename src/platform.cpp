#include "platform.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#include <iconv.h>
#include <strings.h>

#include "cp437_table.h"
#endif

#include <archive.h>
#include <archive_entry.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ascii.hpp"

#ifdef __EMSCRIPTEN__
// What the web build asks node, where the runtime of emscripten keeps its own
// idea. Each answers as the runtime would where there is no node (a
// browser), which has no process to ask.

// The process's umask (set and put back: asked without an argument, node
// warns of a deprecation on standard error).
EM_JS(int, trailmark_node_umask, (), {
  if (typeof process != 'object') return 18;
  var mask = process.umask(18);
  process.umask(mask);
  return mask;
});

// Makes node's local time UTC: node reads TZ again when it is assigned.
EM_JS(void, trailmark_node_use_utc, (), {
  if (typeof process == 'object') process.env.TZ = 'UTC';
});

// The columns of the terminal of standard output, 0 when it is none.
EM_JS(int, trailmark_node_columns, (), {
  if (typeof process != 'object' || !require('tty').isatty(1)) return 0;
  return process.stdout.columns || 0;
});

// The bytes free to the user on the file system of `path`, -1 when node
// cannot tell (the runtime's statvfs gives the same made-up figures for
// every path, also a missing one).
EM_JS(double, trailmark_node_free_space, (const char* path), {
  if (typeof process != 'object') return -1;
  try {
    var s = require('fs').statfsSync(UTF8ToString(path));
    return s.bavail * s.bsize;
  } catch (e) {
    return -1;
  }
});

// Flushes the file open as `fd` to its device; -1 on failure. The runtime's
// fsync does nothing for a file node opened.
EM_JS(int, trailmark_node_fsync, (int fd), {
  var stream = typeof FS == 'object' ? FS.getStream(fd) : null;
  if (!stream || typeof stream.nfd != 'number') return -1;
  try {
    require('fs').fsyncSync(stream.nfd);
    return 0;
  } catch (e) {
    return -1;
  }
});

// The user the program runs as, which the runtime gives as 0 (root) for
// everyone.
EM_JS(int, trailmark_node_uid, (),
      { return typeof process == 'object' && process.getuid ? process.getuid() : 0; });

// Writes the name of that user into `buffer` of `size` bytes, NUL-ended;
// 0 when there is none (the runtime knows no user names at all).
EM_JS(int, trailmark_node_user_name, (char* buffer, int size), {
  try {
    return stringToUTF8(require('os').userInfo().username, buffer, size);
  } catch (e) {
    return 0;
  }
});
#endif

namespace trailmark::platform {

namespace {

// What ReadProblem says of a folder, the same on every system: POSIX opens
// a folder and fails at its first read, Windows refuses to open it at all.
constexpr std::string_view kFolderProblem = "It is a folder, not a file";
constexpr std::string_view kNoFolderProblem = "It is a file, not a folder";

// The length of the well-formed UTF-8 character at `pos` and its code
// point, or 0 when the bytes there are none.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::int32_t& code) {
  utf8proc_int32_t decoded = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &decoded);
  if (n <= 0) return 0;
  code = decoded;
  return static_cast<std::size_t>(n);
}

}  // namespace

namespace {

// The file systems receivers and memory cards are mounted as on Linux.
constexpr std::string_view kRemovableFileSystems[] = {"vfat",  "msdos",   "exfat",  "ntfs",
                                                      "ntfs3", "fuseblk", "hfsplus"};

// A mount-table field with its octal escapes (`\040`) decoded; other
// backslashes stay as they are.
std::string DecodeMountField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at, char high) {
      return at < field.size() && field[at] >= '0' && field[at] <= high;
    };
    if (field[i] == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      decoded.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                          field[i + 3] - '0'));
      i += 3;
    } else {
      decoded.push_back(field[i]);
    }
  }
  return decoded;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  std::string path(folder);
  if (!path.empty() && !IsPathSeparator(path.back())) path.push_back(kSeparator);
  return path.append(name);
}

std::optional<std::string> RemovableMountFolder(std::string_view line) {
  std::string_view fields[3];
  std::size_t count = 0;
  for (std::size_t start = 0; count < 3 && start < line.size();) {
    std::size_t end = line.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields[count++] = line.substr(start, end - start);
    start = end + 1;
  }
  if (count < 3) return std::nullopt;
  const std::string_view type = fields[2];
  bool removable = false;
  for (const std::string_view known : kRemovableFileSystems) removable = removable || type == known;
  if (type.starts_with("fuse.") && type.substr(5).find("mtp") != std::string_view::npos) {
    removable = true;
  }
  if (!removable) return std::nullopt;
  return DecodeMountField(fields[1]);
}

#ifdef _WIN32

namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// The failure of the last system call in the C library's words, as POSIX
// gives them, for a path that names nothing or may not be read.
std::string LastErrorText() {
  return std::strerror(::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
}

HANDLE HandleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileInformationByHandle(handle, &info) == 0) {
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    args.assign(argv, argv + argc);
    return args;
  }
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

void PrepareStandardStreams() {
  for (std::FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
  DWORD mode = 0;
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
      ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0) {
    // The console shows the UTF-8 bytes of the output and of the messages
    // as characters while the program runs; its own code page comes back
    // when the program ends.
    static const UINT previous = ::GetConsoleOutputCP();
    if (::SetConsoleOutputCP(CP_UTF8) != 0) std::atexit([] { ::SetConsoleOutputCP(previous); });
  }
}

FilePtr OpenForReading(const char* path) {
  return FilePtr(::_wfopen(Wide(path).c_str(), L"rb"));
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) {
  return IdentityOfHandle(HandleOf(stream));
}

std::optional<FileIdentity> IdentityOf(const char* path) {
  // No access asked for: the identity of a file that is open elsewhere, or
  // that this user may not read, can be had all the same.
  HANDLE handle =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const auto identity = IdentityOfHandle(handle);
  ::CloseHandle(handle);
  return identity;
}

bool IsRegularFile(std::FILE* stream) {
  return ::GetFileType(HandleOf(stream)) == FILE_TYPE_DISK;
}

std::optional<FileRange> RandomAccessRange(std::FILE* stream) {
  HANDLE handle = HandleOf(stream);
  LARGE_INTEGER position{};
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0 ||
      ::GetFileSizeEx(handle, &size) == 0 || position.QuadPart > size.QuadPart) {
    return std::nullopt;
  }
  return FileRange{static_cast<std::uint64_t>(position.QuadPart),
                   static_cast<std::uint64_t>(size.QuadPart)};
}

std::optional<std::size_t> ReadAt(std::FILE* stream, std::uint64_t offset, char* buffer,
                                  std::size_t size) {
  HANDLE handle = HandleOf(stream);
  std::size_t got = 0;
  while (got < size) {
    // A synchronous handle reads at the offset of the OVERLAPPED structure
    // and returns when the read is done.
    OVERLAPPED at{};
    const std::uint64_t where = offset + got;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
    DWORD n = 0;
    if (::ReadFile(handle, buffer + got, want, &n, &at) == 0) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

FilePtr OpenForWritingKept(const char* path) {
  const int fd = ::_wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FilePtr file(::_fdopen(fd, "wb"));
  if (!file) ::_close(fd);
  return file;
}

bool Truncate(std::FILE* stream) {
  return ::_chsize_s(::_fileno(stream), 0) == 0;
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

std::optional<std::string> ReadProblem(const char* path) {
  // A pipe or a device of the `\\.\` namespace is asked nothing before
  // the one open that reads it: a question would take one of a pipe's
  // instances. Whether another file may be read only its open can tell
  // (its access rights), as the C library's access() does not.
  const std::string_view name(path);
  if (name.starts_with("\\\\.\\") || name.starts_with("//./")) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorText();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string(kFolderProblem);
  return std::nullopt;
}

bool IsReservedFileName(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return true;
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = ToLowerAscii(c);
  for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         IsAsciiDigit(stem[3]);
}

bool IsWrittenInPlace(const std::string& path) {
  // A device (NUL, CON) in any folder, and a name that is no file's, which
  // then fails to open as it stands.
  if (IsReservedFileName(LastPathComponent(path))) return true;
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> FolderProblem(const char* path) {
  // The attributes, where the C library's stat fails on a folder written
  // with a separator at its end; the system's error in the C library's
  // words, as on POSIX.
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorText();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string(kNoFolderProblem);
  return std::nullopt;
}

std::optional<std::string> CreateFolder(const std::string& path) {
  if (::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0) return std::nullopt;
  // Taken by a folder made in between, or there all along; or by a file.
  std::string problem = LastErrorText();
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return problem;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string(kNoFolderProblem);
  return std::nullopt;
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath,
                              TemporaryFileRecord& record) {
  const std::size_t start = path.size() - LastPathComponent(path).size();
  const std::string stem = path.substr(0, start) + "." + path.substr(start) + ".";
  // A name of its own: the process, the time and a counter, tried until one
  // is free.
  const auto seed = (std::uint64_t{::GetCurrentProcessId()} << 32) ^ ::GetTickCount64();
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(seed * 6364136223846793005ULL + attempt));
    const std::string candidate = stem + suffix;
    record.Path() = Wide(candidate);
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
      const ExitPathHold hold;
      // Shared for deletion, unlike a file the C library opens: the console
      // control handler, on a thread of its own, removes it while the
      // program may still be writing it. Not inherited, as _O_NOINHERIT.
      handle = ::CreateFileW(record.Path().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) record.Register();
    }
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    FilePtr file(fd >= 0 ? ::_fdopen(fd, "wb") : nullptr);
    if (!file) {
      if (fd >= 0) {
        ::_close(fd);
      } else {
        ::CloseHandle(handle);
      }
      ::DeleteFileW(record.Path().c_str());
      record.Unregister();
      return nullptr;
    }
    temporaryPath = candidate;
    return file;
  }
  return nullptr;
}

bool RenameOver(const std::string& from, const std::string& path) {
  return ::MoveFileExW(Wide(from).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& path) {
  ::_wunlink(Wide(path).c_str());
}

FilePtr TemporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(folder, L"trm", 0, name) == 0) return nullptr;
  HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  FilePtr file(::_fdopen(fd, "w+b"));
  if (!file) ::_close(fd);
  return file;
}

std::size_t WriteUnlocked(const void* data, std::size_t size, std::FILE* stream) {
  // msvcrt.dll, the C library every Windows has, offers no fwrite without
  // the lock; the lock it takes is a critical section nobody else waits on.
  return std::fwrite(data, 1, size, stream);
}

bool ReservedSpaceIsFree() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                  nullptr) == 0) {
    return true;  // in no job
  }
  return (info.BasicLimitInformation.LimitFlags &
          (JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY)) == 0;
}

bool UtcTime(std::time_t time, std::tm& utc) {
  return ::gmtime_s(&utc, &time) == 0;
}

void UseUtcAsLocalTime() {
  ::_putenv_s("TZ", "UTC0");
  ::_tzset();
}

std::optional<std::size_t> TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
    return std::nullopt;
  }
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return static_cast<std::size_t>(width);
}

CharacterWidths::CharacterWidths(const char*) {}

CharacterWidths::~CharacterWidths() = default;

std::optional<DisplayCharacter> CharacterWidths::At(std::string_view text, std::size_t pos) const {
  std::int32_t code = 0;
  const std::size_t n = DecodeUtf8(text, pos, code);
  if (n == 0) return std::nullopt;
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return DisplayCharacter{n, code, -1};
    default:
      return DisplayCharacter{n, code, utf8proc_charwidth(code)};
  }
}

ArchiveNames::ArchiveNames() = default;
ArchiveNames::~ArchiveNames() = default;

std::optional<std::string> EntryName(struct archive_entry* entry) {
  const wchar_t* name = archive_entry_pathname_w(entry);
  if (name == nullptr) return std::nullopt;
  return Utf8(name);
}

void SetEntryName(struct archive_entry* entry, const std::string& name) {
  archive_entry_copy_pathname_w(entry, Wide(name).c_str());
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  std::wstring pattern = Wide(path);
  if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // The root of an empty drive has no `.` entry to find.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({Utf8(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (::FindNextFileW(find, &data) != 0);
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) return std::nullopt;
  return entries;
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  HANDLE handle =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(handle, resolved.data(),
                                        static_cast<DWORD>(resolved.size()), VOLUME_NAME_DOS);
  if (n >= resolved.size()) {
    resolved.resize(n);
    n = ::GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                    VOLUME_NAME_DOS);
  }
  ::CloseHandle(handle);
  if (n == 0 || n >= resolved.size()) return std::nullopt;
  resolved.resize(n);
  return Utf8(resolved);
}

bool IsInside(std::string_view path, std::string_view folder) {
  const auto same = [&](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]) &&
          !(IsPathSeparator(a[i]) && IsPathSeparator(b[i]))) {
        return false;
      }
    }
    return true;
  };
  while (folder.size() > 1 && IsPathSeparator(folder.back())) folder.remove_suffix(1);
  if (path.size() < folder.size() || !same(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || IsPathSeparator(path[folder.size()]) ||
         IsPathSeparator(folder.back());
}

std::optional<std::uint64_t> FreeSpace(const std::string& path) {
  ULARGE_INTEGER available{};
  if (::GetDiskFreeSpaceExW(Wide(path).c_str(), &available, nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  return available.QuadPart;
}

bool FlushToDevice(std::FILE* stream) {
  return std::fflush(stream) == 0 && ::FlushFileBuffers(HandleOf(stream)) != 0;
}

std::vector<std::string> MediaFolders() {
  // A card reader without a card would otherwise have the system ask for
  // one in a dialog.
  DWORD previousMode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  std::vector<std::string> folders;
  const DWORD drives = ::GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (DWORD{1} << letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', L'\0'};
    const UINT type = ::GetDriveTypeW(root);
    if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED && type != DRIVE_RAMDISK) continue;
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(root, &available, nullptr, nullptr) == 0) continue;  // no medium
    folders.push_back(Utf8(root));
  }
  ::SetThreadErrorMode(previousMode, nullptr);
  return folders;
}

#else  // POSIX

namespace {

std::optional<FileIdentity> IdentityOfStat(const struct stat& s) {
  return FileIdentity{static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

// Makes `locale` the calling thread's locale for the scope, so that mbrtowc
// and wcwidth decode UTF-8 whatever locale the program runs under.
class ScopedLocale {
 public:
  explicit ScopedLocale(locale_t locale) : previous_(locale ? ::uselocale(locale) : nullptr) {}
  ~ScopedLocale() {
    if (previous_) ::uselocale(previous_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  locale_t previous_;
};

// The permissions a newly created file does not get. The runtime of the
// web build keeps a umask of its own, 0777 whatever the process's, while
// node creates the files under the process's.
mode_t CreationMask() {
#ifdef __EMSCRIPTEN__
  return static_cast<mode_t>(trailmark_node_umask());
#else
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
#endif
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() {}

FilePtr OpenForReading(const char* path) {
  return FilePtr(std::fopen(path, "r"));
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) {
  struct stat s {};
  if (::fstat(::fileno(stream), &s) != 0) return std::nullopt;
  return IdentityOfStat(s);
}

std::optional<FileIdentity> IdentityOf(const char* path) {
  struct stat s {};
  if (::stat(path, &s) != 0) return std::nullopt;
  return IdentityOfStat(s);
}

bool IsRegularFile(std::FILE* stream) {
  struct stat s {};
  return ::fstat(::fileno(stream), &s) == 0 && S_ISREG(s.st_mode);
}

std::optional<FileRange> RandomAccessRange(std::FILE* stream) {
  struct stat s {};
  const int fd = ::fileno(stream);
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0 || position > s.st_size) return std::nullopt;
  return FileRange{static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(s.st_size)};
}

std::optional<std::size_t> ReadAt(std::FILE* stream, std::uint64_t offset, char* buffer,
                                  std::size_t size) {
  const int fd = ::fileno(stream);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) != 0;
}

FilePtr OpenForWritingKept(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FilePtr file(::fdopen(fd, "w"));
  if (!file) ::close(fd);
  return file;
}

bool Truncate(std::FILE* stream) {
  return ::ftruncate(::fileno(stream), 0) == 0;
}

bool IsPathSeparator(char c) {
  return c == '/';
}

std::optional<std::string> ReadProblem(const char* path) {
  if (IsDirectory(path)) return std::string(kFolderProblem);
  if (::access(path, R_OK) != 0) return ErrorText();
  return std::nullopt;
}

bool IsReservedFileName(std::string_view /*name*/) {
  return false;
}

bool IsWrittenInPlace(const std::string& path) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode);
}

bool IsDirectory(const char* path) {
  struct stat s {};
  return ::stat(path, &s) == 0 && S_ISDIR(s.st_mode);
}

std::optional<std::string> FolderProblem(const char* path) {
  struct stat s {};
  if (::stat(path, &s) != 0) return ErrorText();
  if (!S_ISDIR(s.st_mode)) return std::string(kNoFolderProblem);
  return std::nullopt;
}

std::optional<std::string> CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  // Taken by a folder made in between, or there all along; or by a file.
  std::string problem = ErrorText();
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return problem;
  if (!S_ISDIR(s.st_mode)) return std::string(kNoFolderProblem);
  return std::nullopt;
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath,
                              TemporaryFileRecord& record) {
  const std::size_t start = path.size() - LastPathComponent(path).size();
  // mkstemp writes the name into the record's own path.
  std::string& pattern = record.Path();
  pattern = path.substr(0, start) + "." + path.substr(start) + ".XXXXXX";
  int fd = -1;
  {
    const ExitPathHold hold;
    fd = ::mkstemp(pattern.data());
    if (fd >= 0) record.Register();
  }
  if (fd < 0) return nullptr;
  // mkstemp makes a file only its owner may read. A replaced output keeps
  // the old file's mode, and its owner and group where the user may set
  // them (the group alone where not); they are set before the mode, since
  // changing them drops the set-user-ID and set-group-ID bits. A new output
  // gets the mode a newly created file would have.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither may be set: the file is the user's, in the user's group.
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~CreationMask());
  }
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    ::unlink(pattern.c_str());
    record.Unregister();
    return nullptr;
  }
  temporaryPath = pattern;
  return file;
}

bool RenameOver(const std::string& from, const std::string& path) {
  return std::rename(from.c_str(), path.c_str()) == 0;
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

FilePtr TemporaryFile() {
  return FilePtr(std::tmpfile());
}

bool ReservedSpaceIsFree() {
#ifdef __EMSCRIPTEN__
  // The memory of a WebAssembly program is all its own once it has grown,
  // written or not.
  return false;
#else
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  return true;
#endif
}

bool UtcTime(std::time_t time, std::tm& utc) {
  return ::gmtime_r(&time, &utc) != nullptr;
}

void UseUtcAsLocalTime() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
#ifdef __EMSCRIPTEN__
  // The runtime takes local time from JavaScript's Date, which reads no C
  // environment.
  trailmark_node_use_utc();
#endif
}

std::optional<std::size_t> TerminalWidth() {
#ifdef __EMSCRIPTEN__
  // The runtime's terminals report no size; node knows it.
  const int columns = trailmark_node_columns();
  if (columns > 0) return static_cast<std::size_t>(columns);
#else
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return std::nullopt;
}

ArchiveNames::ArchiveNames() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
  if (utf8_) previous_ = ::uselocale(utf8_);
}

ArchiveNames::~ArchiveNames() {
  if (!utf8_) return;
  ::uselocale(previous_);
  ::freelocale(utf8_);
}

std::optional<std::string> EntryName(struct archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

void SetEntryName(struct archive_entry* entry, const std::string& name) {
  archive_entry_set_pathname_utf8(entry, name.c_str());
}

CharacterWidths::CharacterWidths(const char* localeName)
    : utf8_(::newlocale(LC_CTYPE_MASK, localeName, nullptr)) {}

CharacterWidths::~CharacterWidths() {
  if (utf8_) ::freelocale(utf8_);
}

std::optional<DisplayCharacter> CharacterWidths::At(std::string_view text, std::size_t pos) const {
  if (utf8_ == nullptr) {
    std::int32_t code = 0;
    const std::size_t n = DecodeUtf8(text, pos, code);
    if (n == 0) return std::nullopt;
    return DisplayCharacter{n, code, 1};
  }
  const ScopedLocale scope(utf8_);
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t rest = text.size() - pos;
  const std::size_t n = std::mbrtowc(&wide, text.data() + pos, rest, &state);
  // 0 is a NUL byte; (size_t)-1 and -2 are bytes that are no whole character.
  if (n == 0) return DisplayCharacter{1, 0, 0};
  if (n > rest) return std::nullopt;
  return DisplayCharacter{n, static_cast<std::int32_t>(wide), ::wcwidth(wide)};
}

std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return std::nullopt;
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry& added = entries.emplace_back(FolderEntry{std::string(name), false, false});
    // The kind comes with the entry on most file systems; a link, and an
    // entry of unknown kind, are asked about.
    if (entry->d_type == DT_DIR) {
      added.isFolder = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      const std::string full = path + "/" + added.name;
      struct stat s {};
      added.isLink = ::lstat(full.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
      added.isFolder = ::stat(full.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    }
  }
  if (errno != 0) return std::nullopt;
  return entries;
}

std::optional<std::string> ResolvedPath(const std::string& path) {
  const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr),
                                                        std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool IsInside(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::optional<std::uint64_t> FreeSpace(const std::string& path) {
#ifdef __EMSCRIPTEN__
  const double bytes = trailmark_node_free_space(path.c_str());
  if (bytes < 0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
#else
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return std::uint64_t{s.f_bavail} * s.f_frsize;
#endif
}

bool FlushToDevice(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
#ifdef __EMSCRIPTEN__
  return trailmark_node_fsync(::fileno(stream)) == 0;
#else
  return ::fsync(::fileno(stream)) == 0;
#endif
}

namespace {

// Appends `folder`/NAME for each folder directly in `folder` (links left
// out) whose name starts with `prefix`.
void AddFoldersIn(const std::string& folder, std::string_view prefix,
                  std::vector<std::string>& folders) {
  const auto entries = ListFolder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (entry.isFolder && !entry.isLink && std::string_view(entry.name).starts_with(prefix)) {
      folders.push_back(folder + "/" + entry.name);
    }
  }
}

// The user the program runs as.
uid_t UserId() {
#ifdef __EMSCRIPTEN__
  return static_cast<uid_t>(trailmark_node_uid());
#else
  return ::getuid();
#endif
}

// The name of the user the program runs as; empty when the system has none.
std::string UserName() {
#ifdef __EMSCRIPTEN__
  char name[256];
  if (trailmark_node_user_name(name, sizeof name) <= 0) return {};
  return name;
#else
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(UserId(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return found->pw_name;
#endif
}

}  // namespace

std::vector<std::string> MediaFolders() {
  std::vector<std::string> folders;
#ifdef __APPLE__
  AddFoldersIn("/Volumes", "", folders);
#else
  if (const FilePtr mounts = OpenForReading("/proc/self/mounts")) {
    std::string table;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, mounts.get())) > 0;) {
      table.append(buffer, n);
    }
    for (std::size_t start = 0; start < table.size();) {
      std::size_t end = table.find('\n', start);
      if (end == std::string::npos) end = table.size();
      if (auto folder = RemovableMountFolder(std::string_view(table).substr(start, end - start))) {
        folders.push_back(std::move(*folder));
      }
      start = end + 1;
    }
  }
  if (const std::string user = UserName(); !user.empty()) {
    AddFoldersIn("/media/" + user, "", folders);
    AddFoldersIn("/run/media/" + user, "", folders);
  }
  AddFoldersIn("/run/user/" + std::to_string(UserId()) + "/gvfs", "mtp:", folders);
#endif
  return folders;
}

#endif

std::string_view LastPathComponent(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

std::string ErrorText() {
  return std::strerror(errno);
}

int RunProgram(int argc, char** argv, int (*run)(int argc, char** argv)) {
  PrepareStandardStreams();
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return run(static_cast<int>(args.size()), pointers.data());
}

}  // namespace trailmark::platform

#ifdef __EMSCRIPTEN__
// The one conversion of names libarchive asks for (the names of zip members
// not marked as UTF-8, read as CP437), by the table the Linux program's C
// library gives (cmake/cp437_table.cmake), in place of the C library's
// iconv, whose tables of every character set it knows would take a third of
// the browser's download. Every other conversion is refused as one of a
// character set nobody knows; libarchive converts between UTF-8 and UTF-16
// itself.
extern "C" iconv_t iconv_open(const char* to, const char* from) {
  if (::strcasecmp(from, "CP437") == 0 && ::strcasecmp(to, "UTF-8") == 0) {
    // The handle is the table it converts by.
    return const_cast<char32_t*>(kCp437ToUnicode);
  }
  errno = EINVAL;
  return reinterpret_cast<iconv_t>(-1);
}

extern "C" size_t iconv(iconv_t /*descriptor*/, char** in, size_t* inLeft, char** out,
                        size_t* outLeft) {
  // CP437 has no shift state to reset or write.
  if (in == nullptr || *in == nullptr) return 0;
  while (*inLeft > 0) {
    utf8proc_uint8_t bytes[4];
    const auto n = static_cast<std::size_t>(utf8proc_encode_char(
        static_cast<utf8proc_int32_t>(kCp437ToUnicode[static_cast<unsigned char>(**in)]), bytes));
    if (*outLeft < n) {
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    std::memcpy(*out, bytes, n);
    *out += n;
    *outLeft -= n;
    ++*in;
    --*inLeft;
  }
  return 0;
}

extern "C" int iconv_close(iconv_t /*descriptor*/) {
  return 0;
}
#endif
