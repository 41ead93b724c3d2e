// The exit statuses of the program and its single exit path.
#pragma once

#include <string_view>

namespace trailmark {

/// Every status the program ends with. Status 4 and status 10 each stand for
/// two causes; the message on standard error tells them apart. Status 8 ends
/// a `--check` that found something to report. Statuses 11 to 13 are the
/// failures of zip archives and of target directories; status 16 ends a
/// run that finds a receiver whose device file or folders cannot be used.
enum class ExitStatus : int {
  kSuccess = 0,
  kIncorrectArguments = 1,
  kParserCreate = 2,
  kInputOpen = 3,
  kOutputOpen = 4,
  kParseBufferMemory = 4,
  kReadError = 5,
  kParseError = 6,
  kWriteError = 7,
  kCheckFindings = 8,
  kSettingsOpen = 10,
  kSettingsRead = 10,
  kArchiveRead = 11,
  kNoDocument = 12,
  kTargetName = 13,
  kReceiverUnusable = 16,
  kOutOfMemory = 20,
};

/// Writes `message` to standard error exactly as given and ends the process
/// with `status`. Buffered output already handed to stdio is flushed, so text
/// written before a failure stays written.
[[noreturn]] void Fatal(ExitStatus status, std::string_view message);

/// Writes `text` to standard output and flushes it; a failed write ends the
/// run with "Error writing output\n" and status 7. Returns status 0.
int WriteStandardOutput(std::string_view text);

/// The message of memory exhaustion, written before status 20.
inline constexpr std::string_view kOutOfMemoryMessage = "Unable to allocate memory!\n";

/// Makes every failed `operator new` end the run with kOutOfMemoryMessage and
/// status 20 instead of throwing. Installed once at the start of a run.
void InstallOutOfMemoryHandler();

}  // namespace trailmark
