// Outputs replaced only once they are complete (an archive written to a file,
// each file of -t), through the built program: a run that ends before, by
// running out of memory or by a signal, leaves the earlier file as it was and
// no temporary file beside it; the file that replaces it is a new one with
// the old one's mode.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_util.hpp"
#include "zip_util.hpp"

namespace trailmark {
namespace {

using test::FilesIn;
using test::ReadFile;
using test::TempDir;

// An output a run replaces and the arguments that write it: DIR stands for
// the output's folder, OUT for the output, S for the settings, IN for the
// input.
struct Destination {
  const char* label;
  std::string file;  // the output's name in its folder
  std::vector<std::string> pattern;
};

std::vector<std::string> Arguments(const Destination& destination,
                                   const std::filesystem::path& folder, const std::string& settings,
                                   const std::string& input) {
  std::vector<std::string> args;
  for (const std::string& word : destination.pattern) {
    if (word == "DIR") {
      args.push_back(test::Utf8Of(folder));
    } else if (word == "OUT") {
      args.push_back(test::Utf8Of(folder / test::PathOf(destination.file)));
    } else {
      args.push_back(word == "S" ? settings : word == "IN" ? input : word);
    }
  }
  return args;
}

// The signal and console tests, which a WebAssembly program under node
// cannot take, start runs that wait in the middle of a document.
#ifndef __EMSCRIPTEN__
// True once `folder` holds more than `files` files: the run's temporary file
// beside the old output is there.
bool WaitForTemporaryFile(const std::filesystem::path& folder, std::size_t files) {
  for (int i = 0; i < 3000; ++i) {
    if (FilesIn(folder).size() > files) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The start of a document whose input is held open: the run waits in the
// middle of its first waypoint, its output's temporary file written.
constexpr std::string_view kDocumentStart = "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>GC1</name>";
constexpr std::string_view kDocumentEnd = "</wpt>\n</gpx>\n";
#endif

// Memory that runs out while an output is written ends the run with status
// 20, the earlier file as it was.
TEST(ReplacedOutput, OutOfMemoryLeavesTheOldFile) {
  if (const char* why = test::NoAddressSpaceLimit()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  // One waypoint of 128 MiB, twice the limit, deflated to a few hundred kB.
  const std::string zip =
      dir.Write("big.zip", test::MakeZip({{"big.gpx", "<gpx><wpt><name>GC1</name><desc>" +
                                                          std::string(std::size_t{128} << 20, 'x') +
                                                          "</desc></wpt></gpx>"}}));
  ASSERT_LT(ReadFile(zip).size(), std::size_t{1} << 20);
  const Destination destinations[] = {
      {"-t", "big.gpx", {"-t", "DIR", "S", "IN"}},
      {"-o GGZ", "big.ggz", {"-o", "OUT", "S", "IN"}},
      {"zip to zip", "big.zip", {"S", "IN", "OUT"}},
  };
  test::RunOptions limited;
  limited.addressSpaceLimit = std::uint64_t{64} << 20;
  limited.cpuSecondsLimit = 60;
  for (const Destination& destination : destinations) {
    SCOPED_TRACE(destination.label);
    TempDir out;
    const std::string old = out.Write(destination.file, "old");
    const auto r = test::Run(Arguments(destination, out.path(), settings, zip), limited);
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, "Unable to allocate memory!\n");
    EXPECT_EQ(ReadFile(old), "old");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{destination.file});
  }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

// The program started in the background with its input a named pipe, which
// the test writes as it goes; standard error goes to a file.
class PipedRun {
 public:
  PipedRun(const std::vector<std::string>& args, const std::string& fifo, bool ignoreHangUp)
      : errPath_(dir_.File("stderr")), pid_(::fork()) {
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      // As a shell starts a program in the foreground, whatever the test
      // was started with: no signal held back, each at its default action;
      // no core file of a signal whose action dumps one.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
#ifdef TRAILMARK_UNDER_ASAN
      // The sanitizer's own handlers of faults would take the program's
      // place: it leaves them to the program.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string handled = std::string(options != nullptr ? options : "") +
                                  ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
      ::setenv("ASAN_OPTIONS", handled.c_str(), 1);
#endif
      // As nohup starts a program; the disposition stays through exec.
      if (ignoreHangUp) ::signal(SIGHUP, SIG_IGN);
      test::ExecProgram(args);
    }
    // An open for writing that does not wait fails until the program has
    // opened the pipe for reading.
    for (int i = 0; i < 3000 && fd_ < 0; ++i) {
      fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);
  }
  ~PipedRun() {
    CloseInput();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  bool Connected() const {
    return fd_ >= 0;
  }
  bool Write(std::string_view bytes) const {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseInput() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Signal(int number) const {
    ::kill(pid_, number);
  }
  // Its status as test::Run gives it, 128 + the number of a signal that
  // ended it, and its messages.
  test::RunResult Wait() {
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    waited_ = true;
    test::RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.err = ReadFile(errPath_);
    return result;
  }

 private:
  TempDir dir_;
  std::string errPath_;
  pid_t pid_;
  int fd_ = -1;
  bool waited_ = false;
};

#endif

// A signal that ends a run in the middle of a document removes the
// temporary file and ends the program as the signal does; one the program
// was started ignoring changes nothing.
TEST(ReplacedOutput, SignalLeavesTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals; the console's control events of Windows are tested below";
#elif defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly program under node is given no signal while it runs (node ends "
                  "on SIGINT, SIGTERM and SIGHUP without it), and cannot fork";
#else
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string fifo = dir.File("big.gpx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Destination destinations[] = {
      {"-t", "big.gpx", {"-t", "DIR", "S", "IN"}},
      {"-o GGZ", "big.ggz", {"-o", "OUT", "S", "IN"}},
      {"-o zip", "big.zip", {"-o", "OUT", "S", "IN"}},
  };
  const std::pair<int, const char*> signals[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Destination& destination : destinations) {
    for (const auto& [number, name] : signals) {
      SCOPED_TRACE(std::string(destination.label) + ", " + name);
      TempDir out;
      const std::string old = out.Write(destination.file, "old");
      PipedRun run(Arguments(destination, out.path(), settings, fifo), fifo, false);
      ASSERT_TRUE(run.Connected());
      ASSERT_TRUE(run.Write(kDocumentStart));
      ASSERT_TRUE(WaitForTemporaryFile(out.path(), 1));
      run.Signal(number);
      const auto r = run.Wait();
      EXPECT_EQ(r.status, 128 + number);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(old), "old");
      EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{destination.file});
    }
  }

  SCOPED_TRACE("SIGHUP ignored from the start");
  TempDir out;
  const std::string old = out.Write("big.gpx", "old");
  PipedRun run({"-t", out.path().string(), settings, fifo}, fifo, true);
  ASSERT_TRUE(run.Connected());
  ASSERT_TRUE(run.Write(kDocumentStart));
  ASSERT_TRUE(WaitForTemporaryFile(out.path(), 1));
  run.Signal(SIGHUP);
  ASSERT_TRUE(run.Write(kDocumentEnd));
  run.CloseInput();
  const auto r = run.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(old).find("<wpt lat=\"1\" lon=\"2\">"), std::string::npos);
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"big.gpx"});
#endif
}

// Every other signal whose default action ends the process does so too,
// after removing the temporary file, with the signal's own end: a fault
// (SIGSEGV, SIGBUS) and an abort as much as a quit, a file-size limit or a
// timer.
TEST(ReplacedOutput, EveryEndingSignalLeavesTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#elif defined(__EMSCRIPTEN__)
  GTEST_SKIP() << "a WebAssembly program under node is given no signal while it runs";
#else
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string fifo = dir.File("big.gpx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<int, std::string> > signals = {
      {SIGQUIT, "SIGQUIT"},     {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"},
      {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},
      {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},     {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
      {SIGSYS, "SIGSYS"},
#ifdef __linux__
      {SIGSTKFLT, "SIGSTKFLT"}, {SIGIO, "SIGIO"},         {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGRTMIN
      {SIGRTMIN, "SIGRTMIN"},   {SIGRTMAX, "SIGRTMAX"},
#endif
  };
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    TempDir out;
    const std::string old = out.Write("big.gpx", "old");
    PipedRun run({"-t", out.path().string(), settings, fifo}, fifo, false);
    ASSERT_TRUE(run.Connected());
    ASSERT_TRUE(run.Write(kDocumentStart));
    ASSERT_TRUE(WaitForTemporaryFile(out.path(), 1));
    run.Signal(number);
    const auto r = run.Wait();
    EXPECT_EQ(r.status, 128 + number);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(old), "old");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{"big.gpx"});
  }
#endif
}

#ifdef _WIN32
// True where the program runs under Wine rather than Windows.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// Ctrl-C in the console of a run in the middle of a document removes the
// temporary file, and the system ends the program as it does on Ctrl-C.
// Wine delivers Ctrl-C to a console a test attaches to, but neither
// Ctrl-Break from another process nor the closing of a console.
TEST(ReplacedOutput, ConsoleControlLeavesTheOldFile) {
#ifndef _WIN32
  GTEST_SKIP() << "the console's control events are Windows' own; the POSIX signals are tested "
                  "above";
#else
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  // The input is a named pipe, its name the document's.
  const std::string document = "trailmark-" + std::to_string(::GetCurrentProcessId()) + ".gpx";
  const std::string pipePath = "\\\\.\\pipe\\" + document;
  HANDLE pipe = ::CreateNamedPipeW(test::WideOf(pipePath).c_str(),
                                   PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  TempDir out;
  const std::string old = out.Write(document, "old");

  const std::wstring program = test::WideOf(test::ProgramPath());
  std::wstring line;
  test::AppendArgument(line, program);
  for (const std::string& arg : {std::string("-t"), test::Utf8Of(out.path()), settings, pipePath}) {
    test::AppendArgument(line, test::WideOf(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A console of its own, which the test attaches to for the event alone.
  ASSERT_NE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process),
            0);

  OVERLAPPED io{};
  io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto finish = [&](BOOL started) {
    if (started != 0) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    const HANDLE waits[] = {io.hEvent, process.hProcess};
    return ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
  };
  const bool connected = finish(::ConnectNamedPipe(pipe, &io));
  ::ResetEvent(io.hEvent);
  const bool written =
      connected && finish(::WriteFile(pipe, kDocumentStart.data(),
                                      static_cast<DWORD>(kDocumentStart.size()), nullptr, &io));
  const bool waiting = written && WaitForTemporaryFile(out.path(), 1);

  DWORD ended = WAIT_TIMEOUT;
  if (waiting) {
    // The test leaves its own console for the run's and ignores Ctrl-C
    // meanwhile, since the event goes to every process of the console.
    ::FreeConsole();
    if (::AttachConsole(process.dwProcessId) != 0) {
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0) {
        ended = ::WaitForSingleObject(process.hProcess, 30000);
      }
      ::FreeConsole();
      ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
  }
  if (ended != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  for (HANDLE h : {process.hProcess, process.hThread, io.hEvent, pipe}) ::CloseHandle(h);

  EXPECT_TRUE(connected);
  EXPECT_TRUE(written);
  EXPECT_TRUE(waiting);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  // Windows ends a process on Ctrl-C with STATUS_CONTROL_C_EXIT, Wine's
  // handler with 0.
  EXPECT_EQ(code, UnderWine() ? 0 : static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(ReadFile(old), "old");
  EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{document});
#endif
}

// A replaced output is a new file: it has the mode of the file it replaces
// (and its owner and group, where the user may set them), and a hard link to
// the old file keeps the old content.
TEST(ReplacedOutput, IsANewFileWithTheOldMode) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  const std::string zip = dir.Write("in.zip", test::MakeZip({{"a.gpx", gpx}}));
  const Destination destinations[] = {
      {"-t", "a.gpx", {"-t", "DIR", "S", "IN"}},
      {"-o GGZ", "a.ggz", {"-o", "OUT", "S", "IN"}},
      {"zip to zip", "a.zip", {"S", "IN", "OUT"}},
  };
  for (const Destination& destination : destinations) {
    SCOPED_TRACE(destination.label);
    TempDir out;
    const std::string old = out.Write(destination.file, "old");
    const std::filesystem::path link = dir.path() / ("link-" + destination.file);
    test::CreateHardLink(old, test::Utf8Of(link));
#ifndef _WIN32
    ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
    // Only the superuser may give a file to someone else.
    const bool owners = ::geteuid() == 0;
    if (owners) {
      ASSERT_EQ(::chown(old.c_str(), 1234, 5678), 0);
    }
#endif
    const auto r = test::Run(Arguments(destination, out.path(), settings, zip));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(old), "old");
    EXPECT_EQ(ReadFile(test::Utf8Of(link)), "old");
    EXPECT_EQ(std::filesystem::hard_link_count(test::PathOf(old)), 1u);
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{destination.file});
#ifndef _WIN32
    struct stat s {};
    ASSERT_EQ(::stat(old.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    if (owners) {
      EXPECT_EQ(s.st_uid, 1234u);
      EXPECT_EQ(s.st_gid, 5678u);
    } else {
      EXPECT_EQ(s.st_uid, ::geteuid());
    }
#endif
    std::filesystem::remove(link);
  }
}

// A folder that stands where an output goes ends the run with status 4
// before anything is written, as for the output of a plain run: no file of
// an earlier document, no temporary file, the folder as it was.
TEST(ReplacedOutput, AFolderAtAnOutputsNameEndsTheRunFirst) {
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string gpx = "<gpx><wpt><name>GC1</name></wpt></gpx>";
  const std::string a = dir.Write("a.gpx", gpx);
  const std::string b = dir.Write("b.gpx", gpx);
  const std::string zip = dir.Write("in.zip", test::MakeZip({{"a.gpx", gpx}}));
  struct Row {
    const char* label;
    std::string folder;  // in the output's folder, at the name of an output
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"-t, the second document's name", "b.gpx", {"-t", "DIR", "S", a, b}},
      {"-o zip", "all.zip", {"-o", "OUT", "S", a, b}},
      {"-o GGZ", "all.ggz", {"-o", "OUT", "S", a, b}},
      {"-o GPX, joined", "all.gpx", {"-o", "OUT", "S", a, b}},
      {"a document into an output named .zip", "all.zip", {"S", a, "OUT"}},
      {"zip to zip", "all.zip", {"S", zip, "OUT"}},
      {"a plain document", "a.gpx", {"S", a, "OUT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir out;
    const std::filesystem::path folder = out.path() / test::PathOf(row.folder);
    std::filesystem::create_directory(folder);
    std::vector<std::string> args;
    for (const std::string& word : row.args) {
      args.push_back(word == "DIR"   ? test::Utf8Of(out.path())
                     : word == "OUT" ? test::Utf8Of(folder)
                     : word == "S"   ? settings
                                     : word);
    }
    const auto r = test::Run(args);
    EXPECT_EQ(r.status, 4);
    // A file of -t is named with a `/` after the folder on every system.
    const std::string shown =
        row.args[0] == "-t" ? test::Utf8Of(out.path()) + "/" + row.folder : test::Utf8Of(folder);
    EXPECT_EQ(r.err, "Error opening output file: " + shown + "\nIt is a folder, not a file\n");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{row.folder});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

// A folder the user may not write into keeps the old file and gets no
// temporary file: the run ends before writing with status 4, naming the
// output and the system's reason.
TEST(ReplacedOutput, UnwritableFolderKeepsTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder's POSIX permissions";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
  TempDir dir;
  const std::string settings = dir.Write("s.ini", "");
  const std::string zip =
      dir.Write("in.zip", test::MakeZip({{"a.gpx", "<gpx><wpt><name>GC1</name></wpt></gpx>"}}));
  const Destination destinations[] = {
      {"-t", "a.gpx", {"-t", "DIR", "S", "IN"}},
      {"-o GGZ", "a.ggz", {"-o", "OUT", "S", "IN"}},
      {"zip to zip", "a.zip", {"S", "IN", "OUT"}},
  };
  for (const Destination& destination : destinations) {
    SCOPED_TRACE(destination.label);
    TempDir out;
    const std::string old = out.Write(destination.file, "old");
    ASSERT_EQ(::chmod(out.path().c_str(), 0555), 0);
    const auto r = test::Run(Arguments(destination, out.path(), settings, zip));
    ::chmod(out.path().c_str(), 0755);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Error opening output file: " + old + "\nPermission denied\n");
    EXPECT_EQ(ReadFile(old), "old");
    EXPECT_EQ(FilesIn(out.path()), std::vector<std::string>{destination.file});
  }
#endif
}

}  // namespace
}  // namespace trailmark
