// The simulated logging service: levels, targets, and Log's Microsoft x64
// variadic arguments formatted by the firmware print rules.
#include "sim/devices/debug_service.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/clock.h"
#include "sim/device_paths.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"
#include "support/print.h"

namespace sim {

namespace {

DebugService* gService = nullptr;

DebugService& Service() {
  if (gService == nullptr) {
    std::fprintf(stderr, "sim: the debug service was called after it was removed\n");
    std::abort();
  }
  return *gService;
}

constexpr const char* kTargetNames[DebugService::kTargetCount] = {"Console", "Serial", "File",
                                                                  "IPMI", "Network"};

constexpr UINTN kMaxChars = UINTN(1) << 20;

// Where One's buffer starts: a text argument's length plus room for the
// directive's own characters, so the common "%s" is formatted once (a text
// with a precision is not walked: it need not end within it).
template <typename T>
UINTN FirstChars(T) {
  return 64;
}
template <typename C>
UINTN TextChars(const C* Text) {
  UINTN Length = 0;
  while (Text != nullptr && Length < kMaxChars && Text[Length] != 0) ++Length;
  return Length + 64;
}
UINTN FirstChars(const CHAR16* Text) {
  return TextChars(Text);
}
UINTN FirstChars(const CHAR8* Text) {
  return TextChars(Text);
}

// Formats one directive with one argument (or none) through the support
// library onto Out, growing the buffer until the whole output fits (capped: a
// directive asking for a gigantic width gets a long prefix of it). The
// buffer is kept from call to call: a trace formats many directives, and
// each would otherwise allocate and clear one.
template <typename... Arg>
void One(std::u16string& Out, const std::u16string& Directive, Arg... Value) {
  thread_local std::vector<CHAR16> Scratch;
  UINTN Size = 64;
  if (Directive.find(u'.') == std::u16string::npos) ((Size = FirstChars(Value)), ...);
  for (;;) {
    if (Scratch.size() < Size) Scratch.resize(Size);
    UINTN Stored =
        UnicodeSPrint(Scratch.data(), Size * sizeof(CHAR16), Directive.c_str(), Value...);
    if (Stored + 1 < Size || Size >= kMaxChars) {
      Out.append(Scratch.data(), Stored);
      return;
    }
    Size *= 4;
  }
}

bool IsDigit(CHAR16 C) {
  return C >= u'0' && C <= u'9';
}

}  // namespace

// Walks Format as support/print.cpp does; each conversion's argument is read
// from the Microsoft x64 list here, and the conversion itself (with a '*'
// width or precision replaced by its value) is formatted by UnicodeSPrint.
std::u16string FormatMsVarArgs(const CHAR16* Format, __builtin_ms_va_list& Args) {
  std::u16string Out;
  if (Format == nullptr) return Out;
  const CHAR16* P = Format;
  while (*P != 0) {
    if (*P != u'%') {
      Out += *P++;
      continue;
    }
    const CHAR16* Start = P++;
    std::u16string Directive = u"%";
    while (*P == u'-' || *P == u'0' || *P == u',' || *P == u'+' || *P == u' ') Directive += *P++;
    if (*P == u'*') {
      int Width = __builtin_va_arg(Args, int);
      // A negative width left-justifies.
      if (Width < 0) Directive += u'-';
      std::string Digits = std::to_string(Width < 0 ? -INT64(Width) : INT64(Width));
      Directive += std::u16string(Digits.begin(), Digits.end());
      ++P;
    } else {
      while (IsDigit(*P)) Directive += *P++;
    }
    if (*P == u'.') {
      ++P;
      if (*P == u'*') {
        int Precision = __builtin_va_arg(Args, int);
        // A negative precision counts as none.
        if (Precision >= 0) {
          std::string Digits = std::to_string(Precision);
          Directive += u'.';
          Directive += std::u16string(Digits.begin(), Digits.end());
        }
        ++P;
      } else {
        Directive += u'.';
        while (IsDigit(*P)) Directive += *P++;
      }
    }
    bool Long = false;
    while (*P == u'l' || *P == u'L') {
      Long = true;
      ++P;
    }
    if (Long) Directive += u'l';
    CHAR16 Conversion = *P;
    Directive += Conversion;
    switch (Conversion) {
      case u'd':
      case u'i':
        if (Long) {
          One(Out, Directive, __builtin_va_arg(Args, INT64));
        } else {
          One(Out, Directive, __builtin_va_arg(Args, int));
        }
        break;
      case u'u':
      case u'x':
      case u'X':
        if (Long) {
          One(Out, Directive, __builtin_va_arg(Args, UINT64));
        } else {
          One(Out, Directive, __builtin_va_arg(Args, unsigned int));
        }
        break;
      case u'p':
        One(Out, Directive, __builtin_va_arg(Args, const VOID*));
        break;
      case u'c':
        One(Out, Directive, __builtin_va_arg(Args, int));
        break;
      case u's': {
        const CHAR16* Text = __builtin_va_arg(Args, const CHAR16*);
        // A bare "%s" of a text (what most callers send: their own
        // formatted line) is the text itself: appended as it stands.
        UINTN Length = 0;
        if (Directive == u"%s" && Text != nullptr) {
          while (Length < kMaxChars && Text[Length] != 0) ++Length;
        }
        if (Length != 0 && Length < kMaxChars) {
          Out.append(Text, Length);
        } else {
          One(Out, Directive, Text);
        }
        break;
      }
      case u'a':
        One(Out, Directive, __builtin_va_arg(Args, const CHAR8*));
        break;
      case u'g':
        One(Out, Directive, __builtin_va_arg(Args, const EFI_GUID*));
        break;
      case u'r':
        One(Out, Directive, __builtin_va_arg(Args, EFI_STATUS));
        break;
      case u'%':
        Out += u'%';
        break;
      default: {
        // Not a conversion: the text stands as written, up to and including
        // the character that ended it (unless the format ended there).
        const CHAR16* End = *P != 0 ? P + 1 : P;
        Out.append(Start, End);
        P = End;
        continue;
      }
    }
    ++P;
  }
  return Out;
}

// ---------------------------------------------------------------------------

DebugService::DebugService(Machine& Owner, DebugServiceConfig Config)
    : Owner_(Owner), Level_(Config.Level) {
  if (gService != nullptr) {
    std::fprintf(stderr, "sim: a second debug service was built while one exists\n");
    std::abort();
  }
  gService = this;
  Protocol_.Version = Config.Version;
  Protocol_.GetLogLevel = Forward<&DebugService::GetLogLevel>;
  Protocol_.SetLogLevel = Forward<&DebugService::SetLogLevel>;
  Protocol_.GetTargets = Forward<&DebugService::GetTargets>;
  Protocol_.SetTarget = Forward<&DebugService::SetTarget>;
  Protocol_.Log = LogThunk;
  for (DebugMember Member : Config.Missing) {
    switch (Member) {
      case DebugMember::GetLogLevel:
        Protocol_.GetLogLevel = nullptr;
        break;
      case DebugMember::SetLogLevel:
        Protocol_.SetLogLevel = nullptr;
        break;
      case DebugMember::GetTargets:
        Protocol_.GetTargets = nullptr;
        break;
      case DebugMember::SetTarget:
        Protocol_.SetTarget = nullptr;
        break;
      case DebugMember::Log:
        Protocol_.Log = nullptr;
        break;
    }
  }
  for (UINT32 Type = 1; Type <= kTargetCount; ++Type) {
    DEBUG_TARGET& T = Targets_[Type - 1];
    T.Type = Type;
    std::snprintf(T.Name, sizeof T.Name, "%s", kTargetNames[Type - 1]);
    auto It = Config.Targets.find(Type);
    if (It != Config.Targets.end()) {
      T.Enabled = It->second.Enabled ? 1 : 0;
      std::snprintf(T.Args, sizeof T.Args, "%s", It->second.Args.c_str());
    }
  }
  if (Config.Install) {
    EFI_STATUS Status =
        Owner_.Handles().InstallProtocol(&Handle_, gNorvDebugProtocolGuid, &Protocol_);
    if (EFI_ERROR(Status)) Handle_ = nullptr;
  }
}

DebugService::~DebugService() {
  if (Handle_ != nullptr && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Handle_, gNorvDebugProtocolGuid, &Protocol_);
  }
  gService = nullptr;
}

bool DebugService::TakeFault(Op Which, EFI_STATUS* Status) {
  auto It = Faults_.find(Which);
  if (It == Faults_.end()) return false;
  *Status = It->second;
  Faults_.erase(It);
  return true;
}

EFI_STATUS DebugService::SetLogLevel(UINT32 Level) {
  EFI_STATUS Status;
  if (TakeFault(Op::SetLogLevel, &Status)) return Status;
  Level_ = Level;
  return EFI_SUCCESS;
}

EFI_STATUS DebugService::GetTargets(UINTN* Count, DEBUG_TARGET** Targets) {
  if (Count == nullptr || Targets == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (TakeFault(Op::GetTargets, &Status)) return Status;
  *Count = kTargetCount;
  *Targets = Targets_;
  return EFI_SUCCESS;
}

EFI_STATUS DebugService::SetTarget(const DEBUG_TARGET* Target) {
  if (Target == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (TakeFault(Op::SetTarget, &Status)) return Status;
  for (DEBUG_TARGET& T : Targets_) {
    bool Same = true;
    for (UINTN I = 0; I < NORV_DEBUG_TARGET_NAME_SIZE; ++I) {
      char A = T.Name[I];
      char B = Target->Name[I];
      if (A >= 'a' && A <= 'z') A = char(A - 'a' + 'A');
      if (B >= 'a' && B <= 'z') B = char(B - 'a' + 'A');
      if (A != B) {
        Same = false;
        break;
      }
      if (A == 0) break;
    }
    if (!Same) continue;
    T.Enabled = Target->Enabled != 0 ? 1 : 0;
    if (Target->Args[0] != 0) {
      UINTN N = 0;
      while (N + 1 < NORV_DEBUG_TARGET_ARGS_SIZE && Target->Args[N] != 0) {
        T.Args[N] = Target->Args[N];
        ++N;
      }
      for (UINTN I = N; I < NORV_DEBUG_TARGET_ARGS_SIZE; ++I) T.Args[I] = 0;
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DebugService::Log(UINT32 Level, const CHAR8* Module, std::u16string Text) {
  EFI_STATUS Status;
  if (TakeFault(Op::Log, &Status)) return Status;
  const bool Targets = AnyTarget();
  if (!Targets && !KeepRecords_) return EFI_SUCCESS;  // the text goes nowhere
  LogRecord R{Level, Module != nullptr ? Module : "<null>", std::move(Text), Level >= Level_,
              Owner_.Clock().Now()};
  if (R.Passed && Targets) {
    std::u16string Line = u"[" + std::u16string(R.Module.begin(), R.Module.end()) + u"] " + R.Text;
    for (DEBUG_TARGET& T : Targets_) {
      if (!T.Enabled) continue;
      if (T.Type == NORV_DEBUG_TARGET_CONSOLE) {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out = Owner_.SystemTable()->ConOut;
        if (Out == nullptr) continue;
        // Firmware consoles need "\r\n" to start a line at its first column.
        std::u16string Console;
        CHAR16 Previous = 0;
        for (CHAR16 C : Line) {
          if (C == u'\n' && Previous != u'\r') Console += u'\r';
          Console += C;
          Previous = C;
        }
        Out->OutputString(Out, Console.c_str());
      } else {
        Transcripts_[T.Type - 1] += Utf8Of(Line);
      }
    }
  }
  if (KeepRecords_) Records_.push_back(std::move(R));
  return EFI_SUCCESS;
}

bool DebugService::AnyTarget() const {
  for (const DEBUG_TARGET& T : Targets_) {
    if (T.Enabled) return true;
  }
  return false;
}

std::vector<std::string> DebugService::PassedLines() const {
  std::vector<std::string> Out;
  for (const LogRecord& R : Records_) {
    if (R.Passed) Out.push_back(R.Module + ": " + Utf8Of(R.Text));
  }
  return Out;
}

std::string DebugService::TargetText(UINT32 Type) const {
  if (Type < 1 || Type > kTargetCount) return {};
  return Transcripts_[Type - 1];
}

void DebugService::ClearRecords() {
  Records_.clear();
  for (std::string& T : Transcripts_) T.clear();
}

// ---------------------------------------------------------------------------
// The protocol's table

DebugService& DebugService::Current() {
  return Service();
}

// Log is variadic: the text is formatted here, which no forwarding can.
EFI_STATUS EFIAPI DebugService::LogThunk(UINT32 Level, const CHAR8* Module, const CHAR16* Format,
                                         ...) {
  if (Format == nullptr) return EFI_INVALID_PARAMETER;
  DebugService& S = Service();
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, Format);
  std::u16string Text;
  if (!S.KeepRecords_ && !S.AnyTarget() && Format[0] == u'%' && Format[1] == u's' &&
      Format[2] == 0) {
    // A bare "%s" (a caller's own formatted line) that goes nowhere: its text
    // is still read to its end, as formatting it would, but not copied.
    const CHAR16* Line = __builtin_va_arg(Args, const CHAR16*);
    UINTN Length = 0;
    while (Line != nullptr && Length < kMaxChars && Line[Length] != 0) ++Length;
    asm volatile("" : : "r"(Length));  // the reads stay
  } else {
    Text = FormatMsVarArgs(Format, Args);
  }
  __builtin_ms_va_end(Args);
  return S.Log(Level, Module, std::move(Text));
}

}  // namespace sim
