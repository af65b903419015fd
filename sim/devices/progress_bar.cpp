// The simulated progress bar and message box: records what firmware code
// asks it to show and types the operator's key when configured to.
#include "sim/devices/progress_bar.h"

#include <algorithm>

#include "sim/clock.h"
#include "sim/console.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {

namespace {

std::vector<ProgressBar*>& LiveServices() {
  static std::vector<ProgressBar*> Live;
  return Live;
}

// A NULL text becomes an absent value rather than an empty string, so a recorded Call can tell a
// caller that passed NULL from one that passed an empty text.
std::optional<std::u16string> TextOf(const CHAR16* Text) {
  if (Text == nullptr) return std::nullopt;
  return std::u16string(Text);
}

// A text for Describe: quoted, or "(none)" when the call gave none.
std::string Utf8(const std::optional<std::u16string>& Text) {
  return Text ? '"' + Utf8Of(*Text) + '"' : "(none)";
}

}  // namespace

ProgressBar::ProgressBar(Machine& Owner, ProgressBarConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  Record_.Interface.MessageBox = Forward<&ProgressBar::MessageBox>;
  Record_.Interface.UpdateProgress = Forward<&ProgressBar::UpdateProgress>;
  Record_.Interface.CloseProgress = Forward<&ProgressBar::CloseProgress>;
  Record_.Signature = kSignature;
  Record_.Owner = this;
  LiveServices().push_back(this);
  // If installing fails, Handle_ is set back to null so the destructor does not try to uninstall
  // an interface that was never installed.
  if (Config_.Install) {
    EFI_STATUS Status =
        Owner_.Handles().InstallProtocol(&Handle_, gProgressBarInterfaceGuid, &Record_.Interface);
    if (EFI_ERROR(Status)) Handle_ = nullptr;
  }
}

ProgressBar::~ProgressBar() {
  // Uninstalling needs a handle the service actually installed and a machine that is still booted;
  // in every case the service leaves the live list.
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gProgressBarInterfaceGuid, &Record_.Interface);
  }
  auto& Live = LiveServices();
  Live.erase(std::remove(Live.begin(), Live.end(), this), Live.end());
}

// This is first compared by address against the live services' tables, so a stray pointer is never
// read; the signature is checked only once a live record matches.
ProgressBar* ProgressBar::From(PROGRESS_BAR_INTERFACE* This) {
  if (This == nullptr) return nullptr;
  for (ProgressBar* P : LiveServices()) {
    if (&P->Record_.Interface == This) {
      return P->Record_.Signature == kSignature ? P->Record_.Owner : nullptr;
    }
  }
  return nullptr;
}

std::vector<ProgressBar::Call> ProgressBar::MessageBoxes() const {
  std::vector<Call> Out;
  for (const Call& C : Calls_) {
    if (C.Member == Op::MessageBox && !C.Refused) Out.push_back(C);
  }
  return Out;
}

// A fault switch is one-shot: taking it erases it, so only the next call of that member answers
// the stored status.
bool ProgressBar::TakeFault(Op Which, EFI_STATUS* Status) {
  auto It = Faults_.find(Which);
  if (It == Faults_.end()) return false;
  *Status = It->second;
  Faults_.erase(It);
  return true;
}

EFI_STATUS ProgressBar::MessageBox(const CHAR16* Title, const CHAR16* Text, const CHAR16* Prompt) {
  Call C{Op::MessageBox, TextOf(Title), TextOf(Text), TextOf(Prompt)};
  C.AtNs = Owner_.Clock().Now();
  // A refused box is logged and answered with the fault's status, and no operator key is scheduled
  // for it.
  if (TakeFault(Op::MessageBox, &C.Status)) {
    C.Refused = true;
    Calls_.push_back(std::move(C));
    return Calls_.back().Status;
  }
  C.Status = Config_.MessageBoxAnswer;
  Calls_.push_back(std::move(C));
  // The key is queued relative to the virtual clock at the time of the call: at 1000 ns with
  // KeyAfterNs 500, Key arrives at 1500 ns.
  if (Config_.KeyAfterNs) {
    Owner_.Console().In().PushKeysAt(Owner_.Clock().Now() + *Config_.KeyAfterNs, Config_.Key);
  }
  return Config_.MessageBoxAnswer;
}

EFI_STATUS ProgressBar::UpdateProgress(const CHAR16* Title, UINTN Percent) {
  Call C;
  C.Member = Op::UpdateProgress;
  C.Title = TextOf(Title);
  C.Percent = Percent;
  C.AtNs = Owner_.Clock().Now();
  if (TakeFault(Op::UpdateProgress, &C.Status)) {
    C.Refused = true;
  } else {
    // A refused percentage leaves the shown progress as it was; for example, 101 answers
    // EFI_INVALID_PARAMETER and Progress() keeps the earlier value.
    C.Status = Percent > 100 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    C.Refused = C.Status != EFI_SUCCESS;
    if (!C.Refused) Progress_ = Percent;
  }
  Calls_.push_back(std::move(C));
  return Calls_.back().Status;
}

EFI_STATUS ProgressBar::CloseProgress() {
  Call C;
  C.Member = Op::CloseProgress;
  C.AtNs = Owner_.Clock().Now();
  if (TakeFault(Op::CloseProgress, &C.Status)) {
    C.Refused = true;
  } else {
    // After a close, Progress() reports unset until the next accepted UpdateProgress.
    Progress_.reset();
  }
  Calls_.push_back(std::move(C));
  return Calls_.back().Status;
}

std::string ProgressBar::Describe(const Call& C) {
  switch (C.Member) {
    case Op::MessageBox:
      return "message box: title=" + Utf8(C.Title) + ", text=" + Utf8(C.Text) +
             ", prompt=" + Utf8(C.Prompt);
    case Op::UpdateProgress:
      return "progress: title=" + Utf8(C.Title) + ", " + std::to_string(C.Percent) + "%";
    case Op::CloseProgress:
      return "close";
  }
  // Reached only for a Member outside the three enumerators.
  return {};
}

}  // namespace sim
