#include "status.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace trailmark {

void Fatal(ExitStatus status, std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::exit(static_cast<int>(status));
}

int WriteStandardOutput(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Fatal(ExitStatus::kWriteError, "Error writing output\n");
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

void InstallOutOfMemoryHandler() {
  std::set_new_handler([] { Fatal(ExitStatus::kOutOfMemory, kOutOfMemoryMessage); });
}

}  // namespace trailmark
