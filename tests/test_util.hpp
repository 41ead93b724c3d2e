// Helpers shared by the tests: running the built program and temporary files.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace trailmark::test {

/// A directory of its own for one test, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trailmark-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to the file `name` in this directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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
  /// Address-space limit in bytes for the program.
  std::optional<rlim_t> addressSpaceLimit;
  /// CPU-time limit in seconds: a run that hangs ends with SIGXCPU.
  std::optional<rlim_t> cpuSecondsLimit;
};

/// The program under test, as built beside the tests.
inline std::string ProgramPath() {
  return TRAILMARK_BINARY;
}

/// Ends a forked child by running the program with `args`; exits with 127
/// when it cannot be started.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ProgramPath()};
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
      const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.cpuSecondsLimit) {
      const rlimit limit{*options.cpuSecondsLimit, *options.cpuSecondsLimit};
      ::setrlimit(RLIMIT_CPU, &limit);
    }
    ExecProgram(args);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!options.stdoutPath && !options.closeStdout) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

/// The folder of real pocket queries written by others, when this checkout
/// sits in the workspace that has it.
inline std::optional<std::filesystem::path> PublicCorpus() {
  const std::filesystem::path dir = TRAILMARK_PUBLIC_CORPUS;
  if (std::filesystem::is_directory(dir)) return dir;
  return std::nullopt;
}

}  // namespace trailmark::test
