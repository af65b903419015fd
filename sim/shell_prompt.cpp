// The simulated shell's prompts: a key read from the console, waited for as
// the UEFI Shell 2.2 waits for it (docs/shell.md, "Prompts").
#include <algorithm>

#include "sim/clock.h"
#include "sim/events.h"
#include "sim/machine.h"
#include "sim/shell_impl.h"

namespace sim {

namespace {

// Disarms the prompt's timer when a wait ends, also when a runner's time
// limit unwinds it.
class Disarm {
 public:
  Disarm(EventSystem& Events, EFI_EVENT Timer) : Events_(Events), Timer_(Timer) {}
  ~Disarm() { Events_.SetTimer(Timer_, TimerCancel, 0); }
  Disarm(const Disarm&) = delete;
  Disarm& operator=(const Disarm&) = delete;

 private:
  EventSystem& Events_;
  EFI_EVENT Timer_;
};

}  // namespace

// The real shell waits for ever. Here the wait lets virtual time pass, from
// one due timer or scripted key to the next, through the boot services'
// WaitForEvent (where a runner's time limit ends the run), until a key comes
// or the key wait limit has passed.
bool Shell::Impl::WaitKey(EFI_INPUT_KEY* Key) {
  EFI_SYSTEM_TABLE* St = M.SystemTable();
  if (St->ConIn == nullptr) return false;
  EventSystem& Events = M.Events();
  const UINT64 Limit = Self.KeyWaitLimit_ != 0 ? Self.KeyWaitLimit_ : Events.WaitLimit();
  const UINT64 Start = M.Clock().Now();
  const UINT64 Deadline = Start + std::min(Limit, ~UINT64(0) - Start);
  if (KeyTimer == nullptr &&
      EFI_ERROR(Events.CreateMachineEvent(EVT_TIMER, 0, nullptr, nullptr, &KeyTimer))) {
    KeyTimer = nullptr;
    return false;
  }
  Disarm Guard(Events, KeyTimer);
  for (;;) {
    EFI_STATUS Status = St->ConIn->ReadKeyStroke(St->ConIn, Key);
    if (Status != EFI_NOT_READY) return !EFI_ERROR(Status);
    const UINT64 Now = M.Clock().Now();
    if (Now >= Deadline) return false;
    // One wait may let at most the event system's wait limit pass; the
    // timer counts in 100 ns units.
    const UINT64 Step = std::min(Deadline - Now, Events.WaitLimit());
    if (EFI_ERROR(Events.SetTimer(KeyTimer, TimerRelative, std::max<UINT64>(Step / 100, 1)))) {
      return false;
    }
    EFI_EVENT Waits[2] = {St->ConIn->WaitForKey, KeyTimer};
    UINTN Index = 0;
    if (EFI_ERROR(St->BootServices->WaitForEvent(2, Waits, &Index))) return false;
  }
}

// As the 2.2 shell's prompts do, every key typed is echoed; a key of Keys
// (either case) ends the prompt with a line end.
std::optional<char16_t> Shell::Impl::Ask(std::u16string_view Prompt, std::u16string_view Keys) {
  Out(Prompt);
  for (;;) {
    EFI_INPUT_KEY Key;
    if (!WaitKey(&Key)) return std::nullopt;
    const char16_t C = Key.UnicodeChar;
    if (C < u' ') continue;
    Out(std::u16string_view(&C, 1));
    const char16_t Lower = C >= u'A' && C <= u'Z' ? char16_t(C - u'A' + u'a') : C;
    if (Keys.find(Lower) != std::u16string_view::npos) {
      Out(u"\n");
      return Lower;
    }
  }
}

}  // namespace sim
