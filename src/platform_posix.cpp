// The platform on POSIX systems: Linux, macOS, and the web build, whose
// runtime gives the POSIX calls; what the web build asks node instead is in
// platform_web.cpp, and the native forms of those calls stand at the end of
// this file.
#include "platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace trailmark::platform {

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

FilePtr OpenRegularForReading(const char* path) {
  // Opening a pipe for reading waits for a writer. What is no regular file
  // is not opened at all, as the web build's runtime opens without
  // O_NONBLOCK; the open does not block, for a pipe put in the file's place
  // meanwhile.
  struct stat entry {};
  if (::lstat(path, &entry) != 0 || !S_ISREG(entry.st_mode)) return nullptr;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FilePtr file(::fdopen(fd, "r"));
  if (!file) ::close(fd);
  return file;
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
  if (!file) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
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
  if (!S_ISDIR(s.st_mode)) return std::string(detail::kNoFolderProblem);
  return std::nullopt;
}

std::optional<std::string> CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  // Taken by a folder made in between, or there all along; or by a file.
  std::string problem = ErrorText();
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return problem;
  if (!S_ISDIR(s.st_mode)) return std::string(detail::kNoFolderProblem);
  return std::nullopt;
}

FilePtr CreateTemporaryBeside(const std::string& path, std::string& temporaryPath,
                              TemporaryFileRecord& record) {
  const std::size_t start = path.size() - LastPathComponent(path).size();
  // mkstemp writes the name into the record's own path.
  std::string& pattern = record.Path();
  pattern = path.substr(0, start) + TemporaryName(path.substr(start), "XXXXXX");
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
    ::fchmod(fd, 0666 & ~detail::CreationMask());
  }
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    record.Unregister();
    errno = error;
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

bool UtcTime(std::time_t time, std::tm& utc) {
  return ::gmtime_r(&time, &utc) != nullptr;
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
    const std::size_t n = detail::DecodeUtf8(text, pos, code);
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
    FolderEntry& added = entries.emplace_back(FolderEntry{std::string(name), false, false, false});
    // The kind comes with the entry on most file systems; a link, and an
    // entry of unknown kind, are asked about.
    if (entry->d_type == DT_DIR) {
      added.isFolder = true;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      const std::string full = path + "/" + added.name;
      struct stat s {};
      const bool stated = ::lstat(full.c_str(), &s) == 0;
      added.isLink = stated && S_ISLNK(s.st_mode);
      added.isOther = stated && !added.isLink && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
      added.isFolder = ::stat(full.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    } else if (entry->d_type != DT_REG) {
      added.isOther = true;
    }
  }
  if (errno != 0) return std::nullopt;
  return entries;
}

std::optional<FolderEntry> EntryAt(const std::string& path) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) return std::nullopt;
  FolderEntry entry{std::string(LastPathComponent(path)), S_ISDIR(s.st_mode), S_ISLNK(s.st_mode),
                    false};
  entry.isOther = !entry.isLink && !entry.isFolder && !S_ISREG(s.st_mode);
  if (entry.isLink) entry.isFolder = ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
  return entry;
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
  if (const std::string user = detail::UserName(); !user.empty()) {
    AddFoldersIn("/media/" + user, "", folders);
    AddFoldersIn("/run/media/" + user, "", folders);
  }
  AddFoldersIn("/run/user/" + std::to_string(detail::UserId()) + "/gvfs", "mtp:", folders);
#endif
  return folders;
}

#ifndef __EMSCRIPTEN__
// The web build asks node for these (platform_web.cpp).

namespace detail {

mode_t CreationMask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

uid_t UserId() {
  return ::getuid();
}

std::string UserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(UserId(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return {};
  }
  return found->pw_name;
}

}  // namespace detail

bool ReservedSpaceIsFree() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  return true;
}

void UseUtcAsLocalTime() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

std::optional<std::size_t> TerminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return std::nullopt;
}

std::optional<std::uint64_t> FreeSpace(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return std::uint64_t{s.f_bavail} * s.f_frsize;
}

bool FlushToDevice(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  return ::fsync(::fileno(stream)) == 0;
}

void FlushFolderOf(const std::string& path) {
  const int fd = ::open(detail::FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

#endif

}  // namespace trailmark::platform
