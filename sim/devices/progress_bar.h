// sim::ProgressBar: the platform's progress bar and message box behind
// PROGRESS_BAR_INTERFACE (include/progress_bar.h).
//
// It installs the interface on a handle of its own and records every call:
// the message boxes with their title, text and prompt (a NULL text is kept
// as absent), the progress updates and the closes, each with the virtual
// time and the status it answered: the test oracle. Nothing is drawn.
//
// A message box usually waits for the operator: with KeyAfterNs set, the
// service types Key on the machine's console that long after each box (a
// host alarm, so a WaitForEvent on WaitForKey gets there), as an operator
// acknowledging it would.
//
// Statuses: MessageBox answers MessageBoxAnswer (EFI_SUCCESS by default),
// UpdateProgress and CloseProgress answer EFI_SUCCESS; UpdateProgress refuses
// a percentage above 100 with EFI_INVALID_PARAMETER; FailNext makes the next
// call of a member answer a status instead (and show nothing). A table that
// is not this service's answers EFI_INVALID_PARAMETER.
//
// Build it after Boot and destroy it before Shutdown.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "include/progress_bar.h"  // the interface (this file shares its name)

namespace sim {

class Machine;

struct ProgressBarConfig {
  bool Install = true;  // install PROGRESS_BAR_INTERFACE
  EFI_STATUS MessageBoxAnswer = EFI_SUCCESS;
  // Types Key on the console this long after each message box; unset: no
  // key (the test or the scenario types it).
  std::optional<UINT64> KeyAfterNs;
  std::u16string Key = u"\n";
};

class ProgressBar {
 public:
  static constexpr UINT32 kSignature = Signature32('p', 'g', 'b', 'r');

  enum class Op { MessageBox, UpdateProgress, CloseProgress };

  // One call as firmware code made it.
  struct Call {
    Op Member = Op::MessageBox;
    std::optional<std::u16string> Title;  // absent: NULL
    std::optional<std::u16string> Text;
    std::optional<std::u16string> Prompt;
    UINTN Percent = 0;  // UpdateProgress
    EFI_STATUS Status = EFI_SUCCESS;
    bool Refused = false;  // a fault switch answered it: nothing was shown
    UINT64 AtNs = 0;
  };

  ProgressBar(Machine& Owner, ProgressBarConfig Config = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  PROGRESS_BAR_INTERFACE* Interface() { return &Record_.Interface; }
  EFI_HANDLE Handle() const { return Handle_; }

  // ---- The oracle ---------------------------------------------------------
  const std::vector<Call>& Calls() const { return Calls_; }
  // The message boxes shown (not the calls a fault switch refused).
  std::vector<Call> MessageBoxes() const;
  // The progress shown now: the last percentage, or unset when closed or
  // never shown.
  std::optional<UINTN> Progress() const { return Progress_; }
  void ClearCalls() { Calls_.clear(); }

  // ---- Host control --------------------------------------------------------
  void SetMessageBoxAnswer(EFI_STATUS Status) { Config_.MessageBoxAnswer = Status; }
  void SetKeyAfter(std::optional<UINT64> Ns) { Config_.KeyAfterNs = Ns; }
  // Fault switch: the next call of Which answers Status.
  void FailNext(Op Which, EFI_STATUS Status) { Faults_[Which] = Status; }

  // ---- The members (the protocol's table forwards here) -------------------
  // The service behind This, or nullptr.
  static ProgressBar* From(PROGRESS_BAR_INTERFACE* This);
  EFI_STATUS MessageBox(const CHAR16* Title, const CHAR16* Text, const CHAR16* Prompt);
  EFI_STATUS UpdateProgress(const CHAR16* Title, UINTN Percent);
  EFI_STATUS CloseProgress();

  // "message box: title=..., text=..., prompt=..." lines in UTF-8, for
  // reports.
  static std::string Describe(const Call& C);

 private:
  struct Record {
    PROGRESS_BAR_INTERFACE Interface;
    UINT32 Signature;
    ProgressBar* Owner;
  };
  bool TakeFault(Op Which, EFI_STATUS* Status);

  Machine& Owner_;
  ProgressBarConfig Config_;
  Record Record_{};
  EFI_HANDLE Handle_ = nullptr;
  std::vector<Call> Calls_;
  std::optional<UINTN> Progress_;
  std::map<Op, EFI_STATUS> Faults_;
};

}  // namespace sim
