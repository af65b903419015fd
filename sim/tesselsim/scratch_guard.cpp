#include "sim/tesselsim/scratch_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace tesselsim {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler uses: plain values written before the handlers are
// installed, read only afterwards.
volatile sig_atomic_t gPipe = -1;  // the write end; closing it wakes the watchdog
volatile pid_t gWatchdog = 0;

const char* SignalName(int Signal) {
  switch (Signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

void WriteAll(const char* Text) {
  size_t Left = std::strlen(Text);
  while (Left > 0) {
    ssize_t Put = ::write(STDERR_FILENO, Text, Left);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return;
    Text += Put;
    Left -= size_t(Put);
  }
}

// Async-signal-safe: close, waitpid, write, sigaction, raise.
void OnSignal(int Signal) {
  int Saved = errno;
  if (gPipe >= 0) {
    ::close(gPipe);
    gPipe = -1;
    while (::waitpid(gWatchdog, nullptr, 0) < 0 && errno == EINTR) {
    }
    WriteAll("tesselsim: stopped by ");
    WriteAll(SignalName(Signal));
    WriteAll("; the scratch folder was removed\n");
  }
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  ::sigaction(Signal, &Default, nullptr);
  errno = Saved;
  ::raise(Signal);  // delivered when the handler returns: the process ends by it
}

void SetMask(int How) {
  sigset_t Set;
  sigemptyset(&Set);
  for (int S : kSignals) sigaddset(&Set, S);
  ::sigprocmask(How, &Set, nullptr);
}

// The watchdog: waits for a word or the end of the pipe. Never returns.
[[noreturn]] void Watchdog(int ReadEnd, const std::filesystem::path& Folder) {
  struct sigaction Ignore = {};
  Ignore.sa_handler = SIG_IGN;
  for (int S : kSignals) ::sigaction(S, &Ignore, nullptr);
  ::sigaction(SIGPIPE, &Ignore, nullptr);
  ::sigaction(SIGQUIT, &Ignore, nullptr);
  SetMask(SIG_UNBLOCK);
  // Hold none of tesselsim's files: a reader of its output sees the end when
  // tesselsim ends.
  int Null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int Fd = 0; Fd <= 2; ++Fd) {
    if (Null >= 0) ::dup2(Null, Fd);
  }
  ::close_range(3, ReadEnd > 3 ? unsigned(ReadEnd - 1) : 2, 0);
  ::close_range(unsigned(ReadEnd) + 1, ~0U, 0);
  char Word = 0;
  ssize_t Got;
  while ((Got = ::read(ReadEnd, &Word, 1)) < 0 && errno == EINTR) {
  }
  if (Got <= 0) {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }
  ::_exit(0);
}

}  // namespace

ScratchGuard::ScratchGuard() {
  SetMask(SIG_BLOCK);
  Blocked_ = true;
}

ScratchGuard::~ScratchGuard() {
  Disarm();
}

bool ScratchGuard::Watch(const std::filesystem::path& Folder) {
  if (Armed_) return false;
  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC) != 0) return false;
  pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Ends[0]);
    ::close(Ends[1]);
    return false;
  }
  if (Child == 0) {
    ::close(Ends[1]);
    Watchdog(Ends[0], Folder);
  }
  ::close(Ends[0]);
  gWatchdog = Child;
  gPipe = Ends[1];
  struct sigaction Action = {};
  Action.sa_handler = OnSignal;
  sigfillset(&Action.sa_mask);  // one handler at a time
  for (int S : kSignals) ::sigaction(S, &Action, nullptr);
  Armed_ = true;
  if (Blocked_) {
    SetMask(SIG_UNBLOCK);  // a signal that waited is handled now
    Blocked_ = false;
  }
  return true;
}

void ScratchGuard::Disarm() {
  if (Armed_) {
    // Block first: the handler must not see a pipe half given up.
    SetMask(SIG_BLOCK);
    Blocked_ = true;
    struct sigaction Default = {};
    Default.sa_handler = SIG_DFL;
    for (int S : kSignals) ::sigaction(S, &Default, nullptr);
    int Fd = gPipe;
    gPipe = -1;
    const char Keep = 'k';
    while (::write(Fd, &Keep, 1) < 0 && errno == EINTR) {
    }
    ::close(Fd);
    while (::waitpid(gWatchdog, nullptr, 0) < 0 && errno == EINTR) {
    }
    Armed_ = false;
  }
  if (Blocked_) {
    SetMask(SIG_UNBLOCK);  // a signal that waited ends the process now, by default
    Blocked_ = false;
  }
}

}  // namespace tesselsim
