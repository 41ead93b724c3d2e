// The exit statuses of the program and its single exit path, with the
// temporary files that path removes.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>
#include <string_view>

#include "facts.hpp"

namespace trailmark {

/// Every status the program ends with. Status 4 and status 10 each stand for
/// two causes; the message on standard error tells them apart. Status 8 ends
/// a `--check` that found something to report. Statuses 11 to 13 are the
/// failures of zip archives and of target directories. Status 14 refuses a
/// settings file that is a file of another kind (an archive, an XML
/// document, binary data); status 16 ends a run that finds a receiver whose
/// device file or folders cannot be used, status 15 one that names no
/// receiver to write to or several; status 17 refuses documents that
/// one GPX output cannot join (another GPX version than the first, content
/// besides waypoints that the join would drop); status 18 ends a run whose
/// settings choose the waypoints it writes in a way it cannot follow (a
/// `Keep_Nearest` without a `Home` it reads, a `Found_Logs` file that cannot
/// be read or is no visits file, a receiver that gives no number).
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
  kNotSettings = 14,
  kReceiverNotFound = 15,
  kReceiverUnusable = 16,
  kNotJoinable = 17,
  kSelection = 18,
  kOutOfMemory = 20,
};

/// Removes every registered temporary file (TemporaryFileRecord), writes
/// `message` to standard error as WithoutDeviceSerials (device_serials.hpp)
/// shows it and ends the
/// process with `status`; allocates nothing. Buffered output already handed
/// to stdio is flushed, so text written before a failure stays written.
[[noreturn]] void Fatal(ExitStatus status, std::string_view message);

/// Fatal that also tells the FailureListener, if one listens, `facts`: the
/// code and values of `message`, made where the message is made.
[[noreturn]] void Fatal(ExitStatus status, std::string_view message, const Facts& facts);

/// While it lives, Fatal hands `tell` the status and the facts of the
/// failure that ends the process (those of a Fatal without facts: code
/// kNone), before it writes the message: the engine hands them to its
/// caller. Told once: the listener is taken out before it is called, so
/// that a Fatal within the call (memory that runs out) is not told again.
/// The values are as the message was made, not yet WithoutDeviceSerials;
/// whatever the listener allocates is its own. One listener at a time: a
/// second one replaces the first for its lifetime.
class FailureListener {
 public:
  using Tell = void (*)(void* state, ExitStatus status, const Facts& facts);
  FailureListener(Tell tell, void* state);
  ~FailureListener();
  FailureListener(const FailureListener&) = delete;
  FailureListener& operator=(const FailureListener&) = delete;

 private:
  Tell previousTell_;
  void* previousState_;
};

/// Writes `text` to standard output as WithoutDeviceSerials shows it and
/// flushes it; a failed write ends the run with "Error writing output\n"
/// and status 7. Returns status 0. For listings and reports, not for the
/// documents a run writes, which pass through as they are.
int WriteStandardOutput(std::string_view text);

/// Writes `message` to standard error as Fatal does, without ending the
/// run: a notice or a warning, which leaves the status as it is.
void WriteStandardError(std::string_view message);

/// The message of a failed write of the output, written before status 7.
inline constexpr std::string_view kWriteErrorMessage = "Error writing output\n";

/// The message of memory exhaustion, written before status 20.
inline constexpr std::string_view kOutOfMemoryMessage = "Unable to allocate memory!\n";

/// Makes every failed `operator new` end the run with kOutOfMemoryMessage and
/// status 20 instead of throwing. Installed once at the start of a run.
void InstallOutOfMemoryHandler();

// ---- the temporary files of the exit path ------------------------------------
//
// The one mutable state of the process beside the FailureListener, which
// only the engine sets for the length of a call: the set of temporary files
// that every end before they are complete removes, Fatal (out of memory
// included) and the signals that end a run, so that an output replaced only
// once it is complete never leaves a temporary file beside its old content.

/// A path in the form the system removes a file by: its UTF-8 bytes on
/// POSIX, its UTF-16 form on Windows.
#ifdef _WIN32
using SystemPath = std::wstring;
#else
using SystemPath = std::string;
#endif

/// Keeps the exit path waiting for its lifetime, so that what happens in
/// between (a temporary file created and registered) is one step for it: on
/// POSIX every signal that ends the process is held back on the thread, on
/// Windows the console's control handler waits. Holds may be nested; Fatal within
/// one still removes the files.
class ExitPathHold {
 public:
  ExitPathHold();
  ~ExitPathHold();
  ExitPathHold(const ExitPathHold&) = delete;
  ExitPathHold& operator=(const ExitPathHold&) = delete;

 private:
#ifdef _WIN32
  bool owner_ = false;
#else
  sigset_t previous_;
#endif
};

class TemporaryFileSet;

/// One temporary file in the set the exit path removes. From Register to
/// Unregister (or its end), every Fatal and every signal that ends the
/// process removes the file at Path(): on POSIX each signal whose default
/// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
/// SIGALRM, SIGUSR1, SIGXFSZ, SIGSEGV, SIGBUS, SIGABRT, the real-time
/// signals and the rest the system defines), each then ending the process
/// as it would have, with its default action (one the process was started
/// ignoring stays ignored, one that has a handler before the first
/// registration keeps it); on Windows Ctrl-C, Ctrl-Break, closing
/// the console, logging off and shutting down, after which the system ends
/// the process. The removal allocates nothing and, on POSIX, makes only
/// async-signal-safe calls. Neither copied nor moved: the set refers to the
/// record where it stands.
class TemporaryFileRecord {
 public:
  TemporaryFileRecord() = default;
  /// Unregisters; the file stays as it is.
  ~TemporaryFileRecord();
  TemporaryFileRecord(const TemporaryFileRecord&) = delete;
  TemporaryFileRecord& operator=(const TemporaryFileRecord&) = delete;

  /// The file's path, set before Register (a creator may let the system
  /// write the name into it, as mkstemp does) and left alone until
  /// Unregister.
  SystemPath& Path() { return path_; }
  /// Adds the file to the set. Called under an ExitPathHold together with
  /// the creation of the file, so that no end comes between them. The first
  /// registration of the process installs the signal handlers (POSIX) or
  /// the console control handler (Windows).
  void Register();
  /// Takes the file out of the set (renamed into place, or removed by the
  /// caller); nothing when it is not in it.
  void Unregister();

 private:
  friend class TemporaryFileSet;
  SystemPath path_;
  bool registered_ = false;
  TemporaryFileRecord* previous_ = nullptr;
  TemporaryFileRecord* next_ = nullptr;
};

}  // namespace trailmark
