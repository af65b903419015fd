// Removes a run's scratch folder when tesselsim is stopped from outside.
//
// A signal can arrive anywhere, in firmware code or halfway through a
// malloc, so the handler does nothing that is not async-signal-safe: the
// folder is removed by a watchdog process forked when the folder is made.
// The watchdog ignores the terminal's signals and waits on a pipe; when the
// pipe closes without a word (tesselsim ended by a signal, SIGKILL
// included), it removes the folder. tesselsim's handler for SIGTERM, SIGINT
// and SIGHUP closes the pipe, waits for the watchdog (so the folder is gone
// when tesselsim is), says so on stderr and dies of the same signal (exit
// status 128 + the signal's number in a shell). A run that ends by itself
// tells the watchdog to leave the folder alone.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tesselsim {

class ScratchGuard {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP until Watch or Disarm, so a signal
  // that comes before the watchdog exists waits for it.
  ScratchGuard();
  // Disarms.
  ~ScratchGuard();
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;

  // Forks the watchdog for Folder and installs the handlers. False (and the
  // folder unguarded) when the pipe or the process cannot be made.
  bool Watch(const std::filesystem::path& Folder);
  // The run ended by itself: the watchdog exits leaving the folder as it is,
  // the handlers go, the signals are unblocked.
  void Disarm();

 private:
  bool Armed_ = false;
  bool Blocked_ = false;
};

}  // namespace tesselsim
