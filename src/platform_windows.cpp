// The platform on Windows: the wide API for every path, handles beside the C
// library's descriptors, the console.
#include "platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ascii.hpp"

namespace trailmark::platform {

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

// Sets errno to the C library's code for the last system call's failure
// `error`, as the C library's own calls set it, so that ErrorText gives the
// reason in the words POSIX gives it.
void SetErrno(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DIRECTORY:
      errno = ENOENT;
      break;
    default:
      errno = EIO;
      break;
  }
}

// The failure of the last system call in the C library's words, as POSIX
// gives them.
std::string LastErrorText() {
  SetErrno(::GetLastError());
  return ErrorText();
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

FilePtr OpenRegularForReading(const char* path) {
  if (IsReservedFileName(LastPathComponent(path))) return nullptr;
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotRegular) != 0) return nullptr;
  return OpenForReading(path);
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
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string(detail::kNoFolderProblem);
  return std::nullopt;
}

std::optional<std::string> CreateFolder(const std::string& path) {
  if (::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0) return std::nullopt;
  // Taken by a folder made in between, or there all along; or by a file.
  std::string problem = LastErrorText();
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return problem;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::string(detail::kNoFolderProblem);
  return std::nullopt;
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath,
                              TemporaryFileRecord& record) {
  const std::size_t start = path.size() - LastPathComponent(path).size();
  const std::string stem = path.substr(0, start) + TemporaryName(path.substr(start), "");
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
      SetErrno(error);
      return nullptr;
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    FilePtr file(fd >= 0 ? ::_fdopen(fd, "wb") : nullptr);
    if (!file) {
      const int error = errno;
      if (fd >= 0) {
        ::_close(fd);
      } else {
        ::CloseHandle(handle);
      }
      ::DeleteFileW(record.Path().c_str());
      record.Unregister();
      errno = error;
      return nullptr;
    }
    temporaryPath = candidate;
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

bool RenameOver(const std::string& from, const std::string& path) {
  if (::MoveFileExW(Wide(from).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  SetErrno(::GetLastError());
  return false;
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
  const std::size_t n = detail::DecodeUtf8(text, pos, code);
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
                       (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, false});
  } while (::FindNextFileW(find, &data) != 0);
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) return std::nullopt;
  return entries;
}

std::optional<FolderEntry> EntryAt(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return FolderEntry{
      std::string(LastPathComponent(path)), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, (attributes & FILE_ATTRIBUTE_DEVICE) != 0};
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
  if (std::fflush(stream) != 0) return false;
  if (::FlushFileBuffers(HandleOf(stream)) != 0) return true;
  SetErrno(::GetLastError());
  return false;
}

void FlushFolderOf(const std::string& /*path*/) {}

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

}  // namespace trailmark::platform
