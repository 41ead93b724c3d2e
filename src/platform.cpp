#include "platform.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <archive.h>
#include <archive_entry.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace trailmark::platform {

namespace {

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
  for (char& c : stem) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

bool IsWrittenInPlace(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  // A device (NUL, CON) in any folder, and a name that is no file's, which
  // then fails to open as it stands.
  if (IsReservedFileName(path.substr(start))) return true;
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool IsDirectory(const char* path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int DescriptorOf(std::FILE* stream) {
  return ::_fileno(stream);
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  const std::string stem = path.substr(0, start) + "." + path.substr(start) + ".";
  // A name of its own: the process, the time and a counter, tried until one
  // is free.
  const auto seed = (std::uint64_t{::GetCurrentProcessId()} << 32) ^ ::GetTickCount64();
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(seed * 6364136223846793005ULL + attempt));
    const std::string candidate = stem + suffix;
    const int fd =
        ::_wopen(Wide(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FilePtr file(::_fdopen(fd, "wb"));
    if (!file) {
      ::_close(fd);
      ::_wunlink(Wide(candidate).c_str());
      return nullptr;
    }
    temporaryPath = candidate;
    return file;
  }
  return nullptr;
}

int OpenArchiveFile(struct archive* a, const char* path, std::size_t blockSize) {
  return archive_read_open_filename_w(a, Wide(path).c_str(), blockSize);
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

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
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

int DescriptorOf(std::FILE* stream) {
  return ::fileno(stream);
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  // mkstemp makes a file only its owner may read; the output gets the mode
  // a newly created file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return nullptr;
  }
  temporaryPath = pattern;
  return file;
}

int OpenArchiveFile(struct archive* a, const char* path, std::size_t blockSize) {
  return archive_read_open_filename(a, path, blockSize);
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
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  return true;
}

bool UtcTime(std::time_t time, std::tm& utc) {
  return ::gmtime_r(&time, &utc) != nullptr;
}

void UseUtcAsLocalTime() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) != 0;
}

std::optional<std::size_t> TerminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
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

#endif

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
