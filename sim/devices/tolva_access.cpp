// The simulated managed-storage access table: labels to volumes.
#include "sim/devices/tolva_access.h"

#include <cstdio>
#include <cstdlib>

#include "sim/config_table.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"
#include "sim/volumes.h"

namespace sim {

namespace {

// The single live table: the constructor sets it, the destructor clears it, and Current reads it.
TolvaAccess* gTable = nullptr;

// ASCII-only case folding: letters a-z match A-Z, and every other byte must match exactly.
bool SameNoCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = char(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = char(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

}  // namespace

// Aborts instead of handing out a reference when no table exists.
TolvaAccess& TolvaAccess::Current() {
  if (gTable == nullptr) {
    std::fprintf(stderr, "sim: OpenTolvaVolume was called after the table was removed\n");
    std::abort();
  }
  return *gTable;
}

TolvaAccess::TolvaAccess(Machine& Owner, TolvaAccessConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  // Only one table may exist at a time, as gTable holds just one.
  if (gTable != nullptr) {
    std::fprintf(stderr, "sim: two managed-storage access tables at once\n");
    std::abort();
  }
  gTable = this;
  Table_.OpenTolvaVolume = Forward<&TolvaAccess::OpenTolvaVolume>;
  // Installed_ tells Uninstall whether there is anything to remove.
  if (Config_.Install) {
    Owner_.Config().Install(&gTolvaAccessTableGuid, &Table_);
    Installed_ = true;
  }
}

TolvaAccess::~TolvaAccess() {
  Uninstall();
  gTable = nullptr;
}

void TolvaAccess::Uninstall() {
  if (!Installed_) return;
  Installed_ = false;
  // Removal installs null under the GUID, and only while the machine is booted.
  if (Owner_.Booted()) Owner_.Config().Install(&gTolvaAccessTableGuid, nullptr);
}

// FailAt and FailFrom share Seen_, so calling either one restarts the count for both.
void TolvaAccess::FailAt(UINT64 N, EFI_STATUS Status) {
  Seen_ = 0;
  AtN_ = N;
  AtStatus_ = Status;
}

void TolvaAccess::FailFrom(UINT64 N, EFI_STATUS Status) {
  Seen_ = 0;
  FromN_ = N;
  FromStatus_ = Status;
}

// Drops any switch already set for the same label (case-insensitive); N 0 only removes it.
void TolvaAccess::FailLabel(const std::string& Label, UINT64 N, bool From, EFI_STATUS Status) {
  for (auto It = LabelSwitches_.begin(); It != LabelSwitches_.end(); ++It) {
    if (SameNoCase(It->Label, Label)) {
      LabelSwitches_.erase(It);
      break;
    }
  }
  if (N != 0) LabelSwitches_.push_back({Label, 0, N, From, Status});
}

EFI_STATUS TolvaAccess::OpenTolvaVolume(const CHAR16* Label,
                                        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL** FileSystem,
                                        VOID* Reserved, BOOLEAN Flag) {
  Call Logged{"<null>", Reserved == nullptr, Flag, EFI_SUCCESS};
  if (Label != nullptr) {
    std::u16string Text;
    for (const CHAR16* P = Label; *P != 0; ++P) Text += *P;
    Logged.Label = Utf8Of(Text);
  }
  auto Answer = [&](EFI_STATUS Status) {
    Logged.Status = Status;
    if (KeepCalls_) Calls_.push_back(std::move(Logged));
    return Status;
  };
  // Null arguments are answered before Seen_ is advanced, so they never count toward any switch.
  if (Label == nullptr || FileSystem == nullptr) return Answer(EFI_INVALID_PARAMETER);
  *FileSystem = nullptr;
  ++Seen_;
  // The FailAt switch fires once and is then cleared; it takes priority over FailFrom and the
  // label switches.
  if (AtN_ != 0 && Seen_ == AtN_) {
    AtN_ = 0;
    return Answer(AtStatus_);
  }
  if (FromN_ != 0 && Seen_ >= FromN_) return Answer(FromStatus_);
  for (auto It = LabelSwitches_.begin(); It != LabelSwitches_.end(); ++It) {
    if (!SameNoCase(It->Label, Logged.Label)) continue;
    ++It->Seen;
    // A From switch fires on the Nth call and every call after it; an exact switch fires only on
    // its Nth call and is then erased. The first switch whose label matches decides, even when it
    // does not fire.
    if (It->From ? It->Seen < It->N : It->Seen != It->N) break;
    EFI_STATUS Status = It->Status;
    if (!It->From) LabelSwitches_.erase(It);
    return Answer(Status);
  }
  // When a label list is configured, a label outside it is not found, even if a volume carries it.
  if (Config_.Labels) {
    bool Known = false;
    for (const std::string& Name : *Config_.Labels) Known = Known || SameNoCase(Name, Logged.Label);
    if (!Known) return Answer(EFI_NOT_FOUND);
  }
  Volume* Found = Owner_.Volumes().Find(Logged.Label);
  if (Found == nullptr) return Answer(EFI_NOT_FOUND);
  if (!Found->Present()) return Answer(EFI_NO_MEDIA);
  // With NullFs_ set, the call succeeds but leaves FileSystem null.
  if (!NullFs_) *FileSystem = Found->FileSystem();
  return Answer(EFI_SUCCESS);
}

}  // namespace sim
