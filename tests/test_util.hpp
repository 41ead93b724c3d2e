// Helpers shared by the tests: running the built program and temporary files.
// The program is started with fork and exec on POSIX systems, with
// CreateProcessW on Windows and through node's child_process in the web
// build (tests/test_util.js); everything else is written once.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive.hpp"
#include "platform.hpp"

#ifdef __EMSCRIPTEN__
// tests/test_util.js: runs the program file `program` under node, as the
// comment there says.
extern "C" int trailmark_test_run(const char* program, const char* const* args, const char* inPath,
                                  const char* outPath, const char* errPath,
                                  const char* const* environment, int seconds);
extern "C" int trailmark_test_link(const char* target, const char* link);
#endif

// Defined when the tests are built under AddressSanitizer, whose runtime
// needs more address space than the limits some tests set.
#if defined(__SANITIZE_ADDRESS__)
#define TRAILMARK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAILMARK_UNDER_ASAN 1
#endif
#endif

namespace trailmark::test {

/// True where the program runs as a Windows program; tests of what only a
/// POSIX system has (terminals, resource limits, /dev/full, a shell) skip
/// themselves there with GTEST_SKIP and the reason.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

/// True when the program runs as a Windows program under Wine, which maps
/// drive `Z:` to the root of the build machine.
inline bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

/// True where the tests and the program are WebAssembly programs under node
/// (the web build): tests of what node cannot give a program (a closed
/// standard stream, resource limits, a terminal, a fork) skip themselves
/// there with the reason.
#ifdef __EMSCRIPTEN__
inline constexpr bool kWeb = true;
#else
inline constexpr bool kWeb = false;
#endif

/// Why the program cannot be run under an address-space limit (ulimit -v)
/// here, for a test that needs one to skip with; null where it can.
inline const char* NoAddressSpaceLimit() {
#ifdef TRAILMARK_UNDER_ASAN
  return "the sanitizer runtime needs more address space than the limit";
#else
  if (kWindows) return "needs an address-space limit (ulimit -v), POSIX only";
  if (kWeb) return "needs an address-space limit (ulimit -v), which node cannot set";
  return nullptr;
#endif
}

/// A count of different element names for which the parser of a document
/// holding them needs more than its memory limit (kParserMemoryLimit): it
/// keeps a few pointers per name, which take fewer bytes in a 32-bit
/// program (the web build's), so that one needs more names.
inline constexpr int kNamesPastParserLimit = sizeof(void*) >= 8 ? 700000 : 1000000;

/// The path named by the UTF-8 bytes `utf8` (a narrow string names a path
/// in the ANSI code page on Windows).
inline std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// `path` as UTF-8 bytes, as the program is given paths.
inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// A directory of its own for one test, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = base / ("trailmark-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = std::move(candidate);
        return;
      }
    }
    std::abort();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to the file `name` (UTF-8) in this directory and
  /// returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / PathOf(name);
    std::ofstream(file, std::ios::binary) << content;
    return Utf8Of(file);
  }
  std::string File(const std::string& name) const { return Utf8Of(path_ / PathOf(name)); }

 private:
  std::filesystem::path path_;
};

/// The names of the files in `dir` (UTF-8), sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(Utf8Of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Sets the environment variable `name` for the programs the test starts;
/// a null `value` removes it.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  ::_putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

/// Makes `link` (UTF-8) a hard link to the file `target`: through
/// std::filesystem, or node in the web build, whose C library has none to
/// make.
inline void CreateHardLink(const std::string& target, const std::string& link) {
#ifdef __EMSCRIPTEN__
  if (trailmark_test_link(target.c_str(), link.c_str()) != 0) std::abort();
#else
  std::filesystem::create_hard_link(PathOf(target), PathOf(link));
#endif
}

/// A temporary file opened for reading and writing, gone when closed.
inline FilePtr TempStream() {
  FilePtr file = platform::TemporaryFile();
  if (!file) std::abort();
  return file;
}

/// A ByteSink into `stream`, which stays the caller's, who flushes it.
inline ByteSink StreamByteSink(std::FILE* stream) {
  const auto write = [](void* state, const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(state)) == size;
  };
  return ByteSink{write, stream};
}

/// A stream that reads `bytes`.
inline FilePtr InputStream(std::string_view bytes) {
  FilePtr file = TempStream();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) std::abort();
  std::rewind(file.get());
  return file;
}

/// A stream whose every read fails with the stream's error indicator set.
inline FilePtr UnreadableStream(const TempDir& dir) {
#ifdef _WIN32
  // The C library of Windows reports no error for a read from a stream
  // opened for writing only; a read stream over a handle that may only
  // write fails as a read does.
  const std::string path = dir.Write("unreadable", "x");
  FilePtr file = platform::OpenForReading(path.c_str());
  const int writeOnly = ::_open(path.c_str(), _O_WRONLY | _O_BINARY);
  if (!file || writeOnly < 0 || ::_dup2(writeOnly, ::_fileno(file.get())) != 0) std::abort();
  ::_close(writeOnly);
#else
  FilePtr file = platform::OpenForWritingKept(dir.File("write-only").c_str());
  if (!file) std::abort();
#endif
  return file;
}

/// Everything written to `stream` from its start.
inline std::string StreamText(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    text.append(buffer, n);
  return text;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  /// Bytes for standard input; without them standard input is /dev/null.
  std::optional<std::string> input;
  /// Where standard output goes instead of being captured (e.g. "/dev/full").
  std::optional<std::string> stdoutPath;
  /// Run with standard output closed.
  bool closeStdout = false;
  /// Address-space limit in bytes for the program (POSIX only).
  std::optional<std::uint64_t> addressSpaceLimit;
  /// CPU-time limit in seconds: a run that hangs ends with SIGXCPU (POSIX
  /// only; on Windows a safety net the run goes without).
  std::optional<std::uint64_t> cpuSecondsLimit;
  /// Another program of the build to run instead of the program under test
  /// (its path, as ProgramPath gives that one's).
  std::optional<std::string> program;
};

/// The program under test, as built beside the tests.
inline std::string ProgramPath() {
  return TRAILMARK_BINARY;
}

/// The words of a POSIX shell command that start the program, each quoted:
/// the program itself, or in the web build the node runner and the
/// program's script.
inline std::string ProgramShellWords() {
  const std::string program = "'" + ProgramPath() + "'";
  if (kWeb) return "'" TRAILMARK_SOURCE_DIR "/scripts/node-run' " + program;
  return program;
}

#ifdef _WIN32

inline std::wstring WideOf(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

/// Appends `arg` to a command line so that the C library of the started
/// program reads it back as one argument, exactly.
inline void AppendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

/// One run of the program with `args`: its status and output.
inline RunResult RunOnce(const std::vector<std::string>& args, const RunOptions& options) {
  TempDir dir;
  const std::string inPath = options.input ? dir.Write("stdin", *options.input) : "NUL";
  const std::string outPath = options.stdoutPath.value_or(dir.File("stdout"));
  const std::string errPath = dir.File("stderr");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return ::CreateFileW(WideOf(path).c_str(), access, share, &inherit, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = open(inPath, GENERIC_READ, OPEN_EXISTING);
  HANDLE out =
      options.closeStdout ? INVALID_HANDLE_VALUE : open(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);

  const std::wstring program = WideOf(options.program.value_or(ProgramPath()));
  std::wstring line;
  AppendArgument(line, program);
  for (const std::string& arg : args) AppendArgument(line, WideOf(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  RunResult result;
  // Wine, busy with many programs at once, now and then fails to start one
  // with ERROR_INTERNAL_ERROR; the start is tried again then.
  bool started = false;
  for (int attempt = 1; attempt <= 5 && !started; ++attempt) {
    started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process) != 0;
    if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
    if (!started) ::Sleep(static_cast<DWORD>(100 * attempt));
  }
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    result.status = 127;
    result.err = "CreateProcessW failed: error " + std::to_string(::GetLastError()) + "\n";
  }
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!options.stdoutPath && !options.closeStdout) result.out = ReadFile(outPath);
  if (result.status != 127) result.err = ReadFile(errPath);
  return result;
}

/// Runs the program with `args` and collects its status and output. The
/// program says why it fails; a failure without a byte of output is Wine
/// failing to start it, now and then, while it runs many programs at once,
/// and the run is tried again.
inline RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
  RunResult result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = RunOnce(args, options);
    if (result.status == 0 || !result.out.empty() || !result.err.empty()) break;
  }
  return result;
}

#elif defined(__EMSCRIPTEN__)

/// Runs the program with `args` and collects its status and output. Its
/// environment is the test's C environment (as set by SetEnvironment),
/// which node does not share with the process it starts.
inline RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir dir;
  const std::string inPath = options.input ? dir.Write("stdin", *options.input) : "/dev/null";
  const std::string outPath = options.stdoutPath.value_or(dir.File("stdout"));
  const std::string errPath = dir.File("stderr");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  RunResult result;
  result.status = trailmark_test_run(
      options.program.value_or(ProgramPath()).c_str(), argv.data(), inPath.c_str(),
      options.closeStdout ? nullptr : outPath.c_str(), errPath.c_str(), ::environ,
      static_cast<int>(options.cpuSecondsLimit.value_or(0)));
  if (!options.stdoutPath && !options.closeStdout) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

#else

/// Ends a forked child by running `program` (the program under test by
/// default) with `args`; exits with 127 when it cannot be started.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& args,
                                     const std::string& program = ProgramPath()) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ::execv(cargv[0], cargv.data());
  ::_exit(127);
}

/// Runs the program with `args` and collects its status and output.
inline RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir dir;
  const std::string inPath = options.input ? dir.Write("stdin", *options.input) : "/dev/null";
  const std::string outPath = options.stdoutPath.value_or(dir.File("stdout"));
  const std::string errPath = dir.File("stderr");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(err, 2);
    if (options.closeStdout) {
      ::close(1);
    } else {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
    }
    if (options.addressSpaceLimit) {
      const auto bytes = static_cast<rlim_t>(*options.addressSpaceLimit);
      const rlimit limit{bytes, bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.cpuSecondsLimit) {
      const auto seconds = static_cast<rlim_t>(*options.cpuSecondsLimit);
      const rlimit limit{seconds, seconds};
      ::setrlimit(RLIMIT_CPU, &limit);
    }
    ExecProgram(args, options.program.value_or(ProgramPath()));
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!options.stdoutPath && !options.closeStdout) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

/// A new pseudo-terminal: `master`, the side a test reads and sets up, and
/// `slave`, the side a program writes to, named `slavePath`. Both are closed
/// with it; CloseSlave closes the slave sooner, so that a read of the master
/// ends once the program has ended. Where the system has no terminal to give
/// (a build root without /dev/pts) both are -1 and `failure` says why, for
/// the test to skip with.
class Terminal {
 public:
  Terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      failure = std::string("no terminal can be opened: ") + std::strerror(errno);
    } else if (slavePath = ::ptsname(master);
               (slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY)) < 0) {
      failure = std::string("the new terminal cannot be opened: ") + std::strerror(errno);
    }
    if (!failure.empty()) Close();
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { Close(); }

  void CloseSlave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
  }

  int master = -1;
  int slave = -1;
  std::string slavePath;
  std::string failure;

 private:
  void Close() {
    CloseSlave();
    if (master >= 0) ::close(master);
    master = -1;
  }
};

#endif

/// `out` with the free space of each line `--receivers` writes, which is the
/// test machine's, as `; SPACE free`.
inline std::string WithoutFreeSpace(const std::string& out) {
  static const std::regex kFree("; [0-9.]+ (bytes|kB|MB|GB|TB|PB|EB) free");
  return std::regex_replace(out, kFree, "; SPACE free");
}

#ifndef _WIN32

/// Runs `script` with /bin/sh in user and mount namespaces of its own, as
/// root there, so that it may mount file systems (a tmpfs, a folder of the
/// test bind-mounted at a media folder) that no other process sees and that
/// go with it; the command `trailmark` runs the program. Its status and
/// what it wrote to standard output and error; none when the system gives
/// no such namespaces.
inline std::optional<RunResult> RunInMountNamespace(const std::string& script) {
  if (std::system("unshare --user --map-root-user --mount sh -c 'mount -t tmpfs tmpfs /mnt' "
                  "> /dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  TempDir scratch;
  const std::string scriptPath =
      scratch.Write("script.sh", "trailmark() { " + ProgramShellWords() + " \"$@\"; }\n" + script);
  const std::string out = scratch.File("out");
  const std::string err = scratch.File("err");
  const int raw = std::system(("unshare --user --map-root-user --mount sh '" + scriptPath +
                               "' > '" + out + "' 2> '" + err + "' < /dev/null")
                                  .c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

/// `arg` quoted for /bin/sh.
inline std::string ShellQuoted(std::string_view arg) {
  std::string quoted = "'";
  for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// A folder of the test and the mount folder it is bind-mounted at.
using Mount = std::pair<std::string, std::filesystem::path>;

/// Runs the program with `args` in namespaces of its own
/// (RunInMountNamespace) in which empty file systems hide the machine's
/// /media and /run and each of `mounts` is bind-mounted at its mount folder,
/// as the system mounts a receiver for the user, here root; what the
/// program writes there goes to the test's folder. A run that has not ended
/// after kMountedRunSeconds is ended, with status 124. None when the system
/// gives no such namespaces.
inline constexpr int kMountedRunSeconds = 30;
inline std::optional<RunResult> RunWithMounts(const std::vector<Mount>& mounts,
                                              const std::vector<std::string>& args) {
  if (!std::filesystem::is_directory("/media") || !std::filesystem::is_directory("/run")) {
    return std::nullopt;
  }
  std::string script = "set -e\nmount -t tmpfs tmpfs /media\nmount -t tmpfs tmpfs /run\n";
  for (const auto& [folder, source] : mounts) {
    script += "mkdir -p " + ShellQuoted(folder) + "\nmount --bind " + ShellQuoted(source.string()) +
              " " + ShellQuoted(folder) + "\n";
  }
  script += "timeout " + std::to_string(kMountedRunSeconds) + " " + ProgramShellWords();
  for (const std::string& arg : args) script += " " + ShellQuoted(arg);
  return RunInMountNamespace(script + "\n");
}

#endif

/// Makes a named pipe at `path` (UTF-8); false where it cannot.
inline bool MakePipe(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  // The web build's C library makes none: the shell does.
  if (kWeb) return std::system(("mkfifo " + ShellQuoted(path)).c_str()) == 0;
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

/// Runs `command` with /bin/sh in `dir`, standard error merged into the
/// captured standard output.
inline RunResult Shell(const std::filesystem::path& dir, const std::string& command) {
  TempDir scratch;
  const std::string script = scratch.Write("script.sh", command);
  const std::string out = scratch.File("out");
  const std::string line =
      "cd '" + dir.string() + "' && /bin/sh '" + script + "' > '" + out + "' 2>&1 < /dev/null";
  const int raw = std::system(line.c_str());
  RunResult result;
#ifdef _WIN32
  result.status = raw;
#else
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
#endif
  result.out = ReadFile(out);
  return result;
}

/// What a build whose parser lacks the later DTD fixes says of a document
/// whose internal DTD subset starts on `line`.
inline std::string InternalSubsetRefusal(int line) {
  const XML_Expat_Version v = XML_ExpatVersionInfo();
  return "Parse error at line " + std::to_string(line) +
         ":\na DOCTYPE with an internal subset is not read: this build's XML parser, expat " +
         std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.micro) +
         ", lacks later security fixes\n";
}

/// The folder of real pocket queries written by others, when this checkout
/// sits in the workspace that has it.
inline std::optional<std::filesystem::path> PublicCorpus() {
  const std::filesystem::path dir = TRAILMARK_PUBLIC_CORPUS;
  if (std::filesystem::is_directory(dir)) return dir;
  return std::nullopt;
}

}  // namespace trailmark::test
