#include "status.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "device_serials.hpp"

namespace trailmark {

namespace {

// What the exit path keeps of the whole process: the first of the
// registered temporary files, each record linking to the next, so that
// registering allocates nothing that removing could need, and removing is a
// walk along pointers that a signal handler may take. The list changes only
// under an ExitPathHold, so no handler sees it half changed.
struct ExitState {
  TemporaryFileRecord* first = nullptr;
  // Who is told what ended the process (FailureListener), none when no one
  // listens.
  FailureListener::Tell tell = nullptr;
  void* tellState = nullptr;
  bool handlersInstalled = false;
#ifdef _WIN32
  // The console's control handler runs on a thread of its own while the
  // program goes on: the lock keeps it from the list while the program
  // changes it, the holder lets the thread that holds it nest holds.
  SRWLOCK lock = SRWLOCK_INIT;
  std::atomic<DWORD> holder{0};
#endif
};

constinit ExitState exitState;

}  // namespace

// The list's own operations, a friend of the records.
class TemporaryFileSet {
 public:
  static void Add(TemporaryFileRecord& record) {
    record.previous_ = nullptr;
    record.next_ = exitState.first;
    if (record.next_ != nullptr) record.next_->previous_ = &record;
    exitState.first = &record;
  }
  static void Remove(TemporaryFileRecord& record) {
    if (record.previous_ != nullptr) {
      record.previous_->next_ = record.next_;
    } else {
      exitState.first = record.next_;
    }
    if (record.next_ != nullptr) record.next_->previous_ = record.previous_;
    record.previous_ = record.next_ = nullptr;
  }
  // Removes every file in the set, with the exit path held. A file already
  // gone (renamed just before its record left the set) fails to be removed,
  // which is as good.
  static void RemoveFiles() {
    for (const TemporaryFileRecord* r = exitState.first; r != nullptr; r = r->next_) {
#ifdef _WIN32
      // The file may still be open: it was opened shared for deletion, and
      // goes when the process's handles close.
      ::DeleteFileW(r->path_.c_str());
#else
      ::unlink(r->path_.c_str());
#endif
    }
  }
};

namespace {

#ifdef _WIN32

BOOL WINAPI EndOnConsoleEvent(DWORD /*event*/) {
  // The hold is never given back: the program cannot register another file
  // before the system ends the process.
  ::AcquireSRWLockExclusive(&exitState.lock);
  exitState.holder.store(::GetCurrentThreadId());
  TemporaryFileSet::RemoveFiles();
  // The next handler, the system's own, ends the process as the event
  // would have.
  return FALSE;
}

void InstallHandlers() {
  ::SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE);
}

#else

// The signals whose default action ends the process, as far as the system
// defines them; the real-time signals, which end it too, are added to the
// set at run time. SIGKILL and SIGSTOP cannot be caught; SIGCHLD, SIGCONT,
// SIGURG, SIGWINCH and the stops end nothing. SIGIO and SIGPWR end a
// process on Linux only (elsewhere SIGIO is discarded).
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef __linux__
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#endif
};

// The set of every ending signal: those the handler is installed for, those
// an ExitPathHold holds back, those held back while the handler runs. A
// fault (SIGSEGV, SIGBUS) the program itself causes while they are held
// back ends it at once with the default action, as the system ends it then.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kEndingSignals) sigaddset(&set, number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
#endif
  return set;
}

void EndOnSignal(int number) {
  TemporaryFileSet::RemoveFiles();
  // With the default action back, the signal raised again is held back
  // until the handler returns and then ends the process as it would have,
  // with the status a shell shows as 128 + its number (a core dump where
  // its action dumps one). A fault returns to the instruction that caused
  // it only after the signal raised again has ended the process.
  ::signal(number, SIG_DFL);
  ::raise(number);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  action.sa_mask = EndingSignals();
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&action.sa_mask, number) != 1) continue;
    // A signal the process was started ignoring (nohup, a background job)
    // ends nothing and stays ignored; one that has a handler already (a
    // sanitizer's) keeps it.
    struct sigaction previous {};
    if (::sigaction(number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    ::sigaction(number, &action, nullptr);
  }
}

#endif

}  // namespace

#ifdef _WIN32

ExitPathHold::ExitPathHold() {
  const DWORD self = ::GetCurrentThreadId();
  if (exitState.holder.load() == self) return;
  ::AcquireSRWLockExclusive(&exitState.lock);
  exitState.holder.store(self);
  owner_ = true;
}

ExitPathHold::~ExitPathHold() {
  if (!owner_) return;
  exitState.holder.store(0);
  ::ReleaseSRWLockExclusive(&exitState.lock);
}

#else

ExitPathHold::ExitPathHold() {
  const sigset_t ending = EndingSignals();
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
}

ExitPathHold::~ExitPathHold() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

#endif

TemporaryFileRecord::~TemporaryFileRecord() {
  Unregister();
}

void TemporaryFileRecord::Register() {
  const ExitPathHold hold;
  if (registered_) return;
  if (!exitState.handlersInstalled) {
    InstallHandlers();
    exitState.handlersInstalled = true;
  }
  TemporaryFileSet::Add(*this);
  registered_ = true;
}

void TemporaryFileRecord::Unregister() {
  const ExitPathHold hold;
  if (!registered_) return;
  TemporaryFileSet::Remove(*this);
  registered_ = false;
}

void Fatal(ExitStatus status, std::string_view message) {
  Fatal(status, message, Facts{});
}

void Fatal(ExitStatus status, std::string_view message, const Facts& facts) {
  // Held to the end: no signal comes between the removal and the exit, and
  // the status stays this one.
  const ExitPathHold hold;
  if (const FailureListener::Tell tell = exitState.tell) {
    exitState.tell = nullptr;
    tell(exitState.tellState, status, facts);
  }
  TemporaryFileSet::RemoveFiles();
  WriteWithoutDeviceSerials(stderr, message);
  std::exit(static_cast<int>(status));
}

FailureListener::FailureListener(Tell tell, void* state)
    : previousTell_(exitState.tell), previousState_(exitState.tellState) {
  exitState.tell = tell;
  exitState.tellState = state;
}

FailureListener::~FailureListener() {
  exitState.tell = previousTell_;
  exitState.tellState = previousState_;
}

int WriteStandardOutput(std::string_view text) {
  if (!WriteWithoutDeviceSerials(stdout, text) || std::fflush(stdout) != 0) {
    Fatal(ExitStatus::kWriteError, kWriteErrorMessage);
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

void WriteStandardError(std::string_view message) {
  WriteWithoutDeviceSerials(stderr, message);
  std::fflush(stderr);
}

void InstallOutOfMemoryHandler() {
  std::set_new_handler(
      [] { Fatal(ExitStatus::kOutOfMemory, kOutOfMemoryMessage, Facts{FactCode::kOutOfMemory}); });
}

}  // namespace trailmark
