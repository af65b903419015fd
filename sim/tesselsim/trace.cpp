/*
 * Wraps a machine's boot and runtime services tables with per-member thunks that log each call to
 * a TraceLog and forward to the saved member. InstallTrace keeps copies of both tables from before
 * and after wrapping, so RemoveTrace can put back only the members that still hold a thunk. Both
 * refresh the table CRCs after writing members. Every thunk shares the globals gLog and gSaved,
 * and with gLog null a thunk only forwards. TraceLog holds a call's line pending until the next
 * call or its return decides whether it prints as one line or as a start line plus a later result
 * line.
 */
#include "sim/tesselsim/trace.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "drivers/chassiscensus/chassiscensus.h"
#include "drivers/jobvault/jobvault.h"
#include "lib/ctlaccess/provisioning.h"
#include "sim/events.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "support/print.h"

namespace tesselsim {

namespace {

using sim::Hex;

// ---------------------------------------------------------------------------
// The log: one pending line per call until it is known whether nested calls
// come between its start and its status.

class TraceLog {
 public:
  // Out_ is written to but not closed here; each Leave flushes it.
  explicit TraceLog(std::FILE* Out) : Out_(Out) {}

  // Starts a call; returns its number for Leave. Calls that never return
  // (Exit) are printed at once.
  UINT64 Enter(const char* Name, std::string Args, bool Returns) {
    // A new call while another's line is pending means that call has nested calls, so its line is
    // printed now with " ..." and its result comes later on its own line.
    FlushPending(" ...");
    // Ids start at 1, so PendingId_ 0 means nothing is pending. Calls_ counts every Enter,
    // including calls that never return.
    UINT64 Id = ++Calls_;
    std::string Line = Indent() + Who() + Name + "(" + Args + ")";
    // The frame is pushed even for a call that does not return. It is popped when an enclosing
    // call's Leave unwinds past it.
    Frames_.push_back({Id, Name});
    if (!Returns) {
      std::fprintf(Out_, "%s (does not return)\n", Line.c_str());
      return Id;
    }
    Pending_ = std::move(Line);
    PendingId_ = Id;
    return Id;
  }

  // Ends call Id with its result text. Frames above it were left by a jump
  // (Exit) and are dropped.
  void Leave(UINT64 Id, const std::string& Result) {
    const char* Name = "?";
    // Pops frames down to and including Id, because frames above it belong to calls left by Exit's
    // jump that never get a Leave. If Id is not found, every frame is popped and the name stays
    // "?".
    while (!Frames_.empty()) {
      Frame Top = Frames_.back();
      Frames_.pop_back();
      if (Top.Id == Id) {
        Name = Top.Name;
        break;
      }
    }
    // If the call is still pending it had no nested calls, so its line is completed, e.g.
    // "AllocatePool(...) = Success, *arg3=0x...". Otherwise a "= Name result" line is printed at
    // the caller's indent, since the frame is already popped.
    if (PendingId_ == Id) {
      std::fprintf(Out_, "%s%s\n", Pending_.c_str(),
                   Result.empty() ? "" : (" = " + Result).c_str());
      Pending_.clear();
      PendingId_ = 0;
    } else {
      FlushPending(" ...");
      std::fprintf(Out_, "%s= %s%s\n", Indent().c_str(), Name,
                   Result.empty() ? " returned" : (" " + Result).c_str());
    }
    std::fflush(Out_);
  }

  void Finish() { FlushPending(" ..."); }
  UINT64 Calls() const { return Calls_; }

 private:
  struct Frame {
    UINT64 Id;
    const char* Name;
  };

  void FlushPending(const char* Tail) {
    if (PendingId_ == 0) return;
    std::fprintf(Out_, "%s%s\n", Pending_.c_str(), Tail);
    Pending_.clear();
    PendingId_ = 0;
  }
  // Two spaces per open frame.
  std::string Indent() const { return std::string(2 * Frames_.size(), ' '); }
  static std::string Who() {
    sim::Machine& M = sim::Machine::Current();
    // Prefix is the running image's name, or empty while the machine has no images.
    return M.HasImages() ? M.ImageName(M.RunningImage()) + ": " : std::string();
  }

  std::FILE* Out_;
  std::vector<Frame> Frames_;
  std::string Pending_;
  UINT64 PendingId_ = 0;
  UINT64 Calls_ = 0;
};

// Shared by every thunk; null when no trace is installed.
TraceLog* gLog = nullptr;
// Call count of the last removed trace, returned by TracedCalls after removal.
UINT64 gLastCount = 0;

}  // namespace

// Compares Guid against a fixed table of GUIDs the runner names itself, first match wins. Anything
// else is passed to sim::GuidText.
std::string GuidName(const EFI_GUID& Guid) {
  // The machine knows the protocols, tables and groups; the GUIDs of the
  // system's own variables and records are the runner's to name.
  static constexpr EFI_GUID kZynEngineStoreGuid = {
      // sim/images/zynengine.cpp
      0x6A1C4E2B,
      0x7D39,
      0x4F0A,
      {0x9E, 0x52, 0x3B, 0x8C, 0x71, 0xD4, 0x20, 0x5F}};
  static const std::pair<const EFI_GUID*, const char*> kNames[] = {
      {&gProvisioningEnvVarGuid, "ProvisioningEnv"},
      {&gProvisioningEnvVolatileVarGuid, "ProvisioningEnvVolatile"},
      {&jobvault::kInstrumentVariableGuid, "SsibInstrument"},
      {&chassiscensusInstanceGuid, "ChassisCensusInstance"},
      {&kZynEngineStoreGuid, "ZynEngineStore"},
  };
  for (const auto& [Known, Name] : kNames) {
    if (*Known == Guid) return Name;
  }
  return sim::GuidText(Guid);
}

namespace {

// ---------------------------------------------------------------------------
// Arguments in short form

std::string Number(UINT64 Value) {
  // Values below 100000 print in decimal, others through Hex: 4096 gives "4096", while 100000
  // gives its hex form.
  return Value < 100000 ? std::to_string(Value) : Hex(Value);
}

std::string Pointer(const void* P) {
  if (P == nullptr) return "NULL";
  sim::Machine& M = sim::Machine::Current();
  // Any pointer is first tried as a handle, so handles print by their handle-database name and
  // other pointers as hex addresses.
  EFI_HANDLE H = const_cast<void*>(P);
  if (M.Handles().IsHandle(H)) return M.Handles().HandleName(H);
  return Hex(reinterpret_cast<uintptr_t>(P));
}

std::string Text(const CHAR16* S) {
  if (S == nullptr) return "NULL";
  std::string Out = "\"";
  for (int I = 0; S[I] != 0; ++I) {
    // Strings are cut after 48 characters with ..." appended. Characters outside printable ASCII
    // show as '?'.
    if (I == 48) return Out + "...\"";
    Out.push_back(S[I] >= 0x20 && S[I] < 0x7F ? char(S[I]) : '?');
  }
  return Out + "\"";
}

template <typename T>
std::string Arg(T Value) {
  // Picks the format from the parameter type at compile time. Branch order matters: the named
  // enums come before the generic enum branch, and BOOLEAN comes before the generic integer
  // branch.
  if constexpr (std::is_same_v<T, const EFI_GUID*> || std::is_same_v<T, EFI_GUID*>) {
    return Value == nullptr ? "NULL" : GuidName(*Value);
  } else if constexpr (std::is_same_v<T, const CHAR16*>) {
    return Text(Value);
  } else if constexpr (std::is_same_v<T, EFI_MEMORY_TYPE>) {
    return sim::Pool::TypeName(Value);
  } else if constexpr (std::is_same_v<T, EFI_LOCATE_SEARCH_TYPE>) {
    static const char* const kNames[] = {"AllHandles", "ByRegisterNotify", "ByProtocol"};
    // Values outside the name table fall back to Number.
    return UINT32(Value) < 3 ? kNames[Value] : Number(Value);
  } else if constexpr (std::is_same_v<T, EFI_TIMER_DELAY>) {
    static const char* const kNames[] = {"TimerCancel", "TimerPeriodic", "TimerRelative"};
    return UINT32(Value) < 3 ? kNames[Value] : Number(Value);
  } else if constexpr (std::is_same_v<T, EFI_ALLOCATE_TYPE>) {
    static const char* const kNames[] = {"AllocateAnyPages", "AllocateMaxAddress",
                                         "AllocateAddress"};
    return UINT32(Value) < 3 ? kNames[Value] : Number(Value);
  } else if constexpr (std::is_same_v<T, EFI_RESET_TYPE>) {
    static const char* const kNames[] = {"Cold", "Warm", "Shutdown", "PlatformSpecific"};
    return UINT32(Value) < 4 ? kNames[Value] : Number(Value);
  } else if constexpr (std::is_enum_v<T>) {
    return Number(UINT64(Value));
  } else if constexpr (std::is_same_v<T, BOOLEAN>) {
    return Value == 0 ? "FALSE" : Value == 1 ? "TRUE" : Number(Value);
  } else if constexpr (std::is_integral_v<T>) {
    return Number(UINT64(Value));
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    // Function pointers print only as "fn" or NULL.
    return Value == nullptr ? "NULL" : "fn";
  } else if constexpr (std::is_pointer_v<T>) {
    return Pointer(reinterpret_cast<const void*>(Value));
  } else {
    return "?";
  }
}

template <typename... T>
std::string Args(T... A) {
  std::string Out;
  ((Out += (Out.empty() ? "" : ", ") + Arg(A)), ...);
  return Out;
}

// What a successful call handed out through a pointer to a pointer (VOID**,
// EFI_HANDLE*, EFI_EVENT*): the first element.
template <typename T>
void Output(std::string& Out, int Index, T Value) {
  // Only non-const pointers to pointers count as outputs, and Call appends them only on success.
  // Index+1 is the 1-based argument number, so AllocatePool's third argument prints as *arg3.
  if constexpr (std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>> &&
                !std::is_const_v<std::remove_pointer_t<T>>) {
    if (Value != nullptr) {
      Out += ", *arg" + std::to_string(Index + 1) + "=" +
             Pointer(reinterpret_cast<const void*>(*Value));
    }
  }
}

template <typename... T>
std::string Outputs(T... A) {
  std::string Out;
  int Index = 0;
  (Output(Out, Index++, A), ...);
  return Out;
}

std::string Status(EFI_STATUS S) {
  // Known statuses print by the name StatusToString gives, narrowed char by char from UTF-16;
  // unknown ones print in hex.
  const CHAR16* Name = StatusToString(S);
  if (Name == nullptr) return Hex(S);
  std::string Out;
  for (; *Name != 0; ++Name) Out.push_back(char(*Name));
  return Out;
}

// ---------------------------------------------------------------------------
// The thunks: one per table member, of the member's own type.

template <auto Member, typename Fn>
struct Thunk;

// Each member pointer instantiates its own statics, so every table member has its own Original,
// Name and flags, all set by Wrap.
template <auto Member, typename R, typename... A>
struct Thunk<Member, R(EFIAPI*)(A...)> {
  static inline R(EFIAPI* Original)(A...) = nullptr;
  static inline const char* Name = nullptr;
  static inline bool ReturnsStatus = true;
  static inline bool Returns = true;

  static R EFIAPI Call(A... Values) {
    // Without a log the thunk only forwards.
    if (gLog == nullptr) return Original(Values...);
    // No object that owns memory may live across the call: Exit jumps over
    // this frame.
    UINT64 Id = gLog->Enter(Name, Args(Values...), Returns);
    if constexpr (std::is_void_v<R>) {
      Original(Values...);
      gLog->Leave(Id, "");
    } else {
      R Result = Original(Values...);
      // For RaiseTPL (ReturnsStatus false) the result is not a status, so it prints as a number.
      if (!ReturnsStatus) {
        gLog->Leave(Id, Number(UINT64(Result)));
      } else if (EFI_ERROR(Result)) {
        // On error only the status is printed; outputs are appended only after success.
        gLog->Leave(Id, Status(Result));
      } else {
        gLog->Leave(Id, Status(Result) + Outputs(Values...));
      }
      return Result;
    }
  }
};

// The variadic installs: the pairs are read here and passed on one by one.
template <auto Member, typename HandleType>
struct MultipleThunk {
  using Fn = EFI_STATUS(EFIAPI*)(HandleType, ...);
  static inline Fn Original = nullptr;
  static inline const char* Name = nullptr;

  // Collected pairs cannot be forwarded as a va_list, so up to six pairs are spread back into a
  // variadic call to the saved member. More than six go to the handle database's list form instead
  // of through Original.
  static EFI_STATUS Forward(HandleType Handle,
                            const std::vector<std::pair<const EFI_GUID*, void*>>& P) {
    auto G = [&P](size_t I) { return P[I].first; };
    auto V = [&P](size_t I) { return P[I].second; };
    switch (P.size()) {
      case 0:
        return Original(Handle, nullptr);
      case 1:
        return Original(Handle, G(0), V(0), nullptr);
      case 2:
        return Original(Handle, G(0), V(0), G(1), V(1), nullptr);
      case 3:
        return Original(Handle, G(0), V(0), G(1), V(1), G(2), V(2), nullptr);
      case 4:
        return Original(Handle, G(0), V(0), G(1), V(1), G(2), V(2), G(3), V(3), nullptr);
      case 5:
        return Original(Handle, G(0), V(0), G(1), V(1), G(2), V(2), G(3), V(3), G(4), V(4),
                        nullptr);
      case 6:
        return Original(Handle, G(0), V(0), G(1), V(1), G(2), V(2), G(3), V(3), G(4), V(4), G(5),
                        V(5), nullptr);
      default: {
        sim::HandleDatabase& Db = sim::Machine::Current().Handles();
        if constexpr (std::is_same_v<HandleType, EFI_HANDLE*>) {
          return Db.InstallMultipleProtocolInterfaces(Handle, P);
        } else {
          return Db.UninstallMultipleProtocolInterfaces(Handle, P);
        }
      }
    }
  }

  static EFI_STATUS EFIAPI Call(HandleType Handle, ...) {
    std::vector<std::pair<const EFI_GUID*, void*>> Pairs;
    __builtin_ms_va_list List;
    __builtin_ms_va_start(List, Handle);
    // Reads at most 64 GUID/interface pairs, stopping at the NULL GUID, using the ms_abi varargs
    // builtins that match the EFIAPI convention.
    for (int I = 0; I < 64; ++I) {
      const EFI_GUID* Guid = __builtin_va_arg(List, const EFI_GUID*);
      if (Guid == nullptr) break;
      Pairs.emplace_back(Guid, __builtin_va_arg(List, void*));
    }
    __builtin_ms_va_end(List);
    if (gLog == nullptr) return Forward(Handle, Pairs);
    std::string Text = Arg(Handle);
    for (const auto& [Guid, Interface] : Pairs) Text += ", " + Arg(Guid) + ", " + Arg(Interface);
    // The logged arguments end with the terminating NULL, though it is not stored in Pairs.
    UINT64 Id = gLog->Enter(Name, Text + ", NULL", true);
    EFI_STATUS Result = Forward(Handle, Pairs);
    std::string Out = Status(Result);
    if constexpr (std::is_same_v<HandleType, EFI_HANDLE*>) {
      // Install takes the handle by pointer, so on success the handle it filled in is logged.
      if (!EFI_ERROR(Result)) Out += ", *arg1=" + Arg(*Handle);
    }
    gLog->Leave(Id, Out);
    return Result;
  }
};

// Both tables before wrapping (Bs, Rt) and after wrapping (WrappedBs, WrappedRt). Restore compares
// the live tables against the wrapped copies member by member.
struct Saved {
  EFI_BOOT_SERVICES Bs;
  EFI_RUNTIME_SERVICES Rt;
  EFI_BOOT_SERVICES WrappedBs;
  EFI_RUNTIME_SERVICES WrappedRt;
};
Saved* gSaved = nullptr;

template <auto Member, typename Table>
void Wrap(Table& T, const char* Name) {
  using Fn = std::remove_reference_t<decltype(T.*Member)>;
  using Th = Thunk<Member, Fn>;
  Th::Original = T.*Member;
  Th::Name = Name;
  // The two name checks set the only members that do not return a status or do not return at all.
  Th::ReturnsStatus = std::strcmp(Name, "RaiseTPL") != 0;
  Th::Returns = std::strcmp(Name, "Exit") != 0;
  // The member now points at the thunk, while Th::Original keeps what it replaced for forwarding.
  T.*Member = &Th::Call;
}

template <auto Member, typename HandleType>
void WrapMultiple(EFI_BOOT_SERVICES& Bs, const char* Name) {
  using Th = MultipleThunk<Member, HandleType>;
  Th::Original = Bs.*Member;
  Th::Name = Name;
  Bs.*Member = &Th::Call;
}

#define TRACE_BS(M) Wrap<&EFI_BOOT_SERVICES::M>(Bs, #M)
#define TRACE_RT(M) Wrap<&EFI_RUNTIME_SERVICES::M>(Rt, #M)

}  // namespace

// A second install first removes the current trace. gSaved copies the tables before any member is
// wrapped.
void InstallTrace(sim::Machine& Machine, std::FILE* Out) {
  if (gLog != nullptr) RemoveTrace(Machine);
  gLog = new TraceLog(Out);
  EFI_BOOT_SERVICES& Bs = *Machine.BootServices();
  EFI_RUNTIME_SERVICES& Rt = *Machine.RuntimeServices();
  gSaved = new Saved{Bs, Rt, {}, {}};
  TRACE_BS(RaiseTPL);
  TRACE_BS(RestoreTPL);
  TRACE_BS(AllocatePages);
  TRACE_BS(FreePages);
  TRACE_BS(GetMemoryMap);
  TRACE_BS(AllocatePool);
  TRACE_BS(FreePool);
  TRACE_BS(CreateEvent);
  TRACE_BS(SetTimer);
  TRACE_BS(WaitForEvent);
  TRACE_BS(SignalEvent);
  TRACE_BS(CloseEvent);
  TRACE_BS(CheckEvent);
  TRACE_BS(InstallProtocolInterface);
  TRACE_BS(ReinstallProtocolInterface);
  TRACE_BS(UninstallProtocolInterface);
  TRACE_BS(HandleProtocol);
  TRACE_BS(RegisterProtocolNotify);
  TRACE_BS(LocateHandle);
  TRACE_BS(LocateDevicePath);
  TRACE_BS(InstallConfigurationTable);
  TRACE_BS(LoadImage);
  TRACE_BS(StartImage);
  TRACE_BS(Exit);
  TRACE_BS(UnloadImage);
  TRACE_BS(ExitBootServices);
  TRACE_BS(GetNextMonotonicCount);
  TRACE_BS(Stall);
  TRACE_BS(SetWatchdogTimer);
  TRACE_BS(ConnectController);
  TRACE_BS(DisconnectController);
  TRACE_BS(OpenProtocol);
  TRACE_BS(CloseProtocol);
  TRACE_BS(OpenProtocolInformation);
  TRACE_BS(ProtocolsPerHandle);
  TRACE_BS(LocateHandleBuffer);
  TRACE_BS(LocateProtocol);
  WrapMultiple<&EFI_BOOT_SERVICES::InstallMultipleProtocolInterfaces, EFI_HANDLE*>(
      Bs, "InstallMultipleProtocolInterfaces");
  WrapMultiple<&EFI_BOOT_SERVICES::UninstallMultipleProtocolInterfaces, EFI_HANDLE>(
      Bs, "UninstallMultipleProtocolInterfaces");
  TRACE_BS(CalculateCrc32);
  TRACE_BS(CopyMem);
  TRACE_BS(SetMem);
  TRACE_BS(CreateEventEx);

  TRACE_RT(GetTime);
  TRACE_RT(SetTime);
  TRACE_RT(GetWakeupTime);
  TRACE_RT(SetWakeupTime);
  TRACE_RT(SetVirtualAddressMap);
  TRACE_RT(ConvertPointer);
  TRACE_RT(GetVariable);
  TRACE_RT(GetNextVariableName);
  TRACE_RT(SetVariable);
  TRACE_RT(GetNextHighMonotonicCount);
  TRACE_RT(ResetSystem);
  TRACE_RT(UpdateCapsule);
  TRACE_RT(QueryCapsuleCapabilities);
  TRACE_RT(QueryVariableInfo);
  // Snapshot taken after every wrap; Restore uses it to tell thunks from members written later.
  gSaved->WrappedBs = Bs;
  gSaved->WrappedRt = Rt;
  // Members changed, so the table header CRCs are recomputed.
  Machine.RefreshTableCrcs();
}

namespace {

// Puts back each member that still holds its thunk; a member someone wrote
// after InstallTrace stays as it is.
template <typename Table>
void Restore(Table& Now, const Table& Original, const Table& Wrapped) {
  // Treats a table as a header followed by pointer-sized members; the static_assert stops
  // compilation if a table has anything else. Members are read and written through memcpy as raw
  // pointers.
  constexpr size_t kCount = (sizeof(Table) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  static_assert(sizeof(EFI_TABLE_HEADER) + kCount * sizeof(void*) == sizeof(Table));
  auto Members = [](const Table& T, size_t I) {
    void* P;
    std::memcpy(&P,
                reinterpret_cast<const char*>(&T) + sizeof(EFI_TABLE_HEADER) + I * sizeof(void*),
                sizeof(P));
    return P;
  };
  for (size_t I = 0; I < kCount; ++I) {
    // A member that no longer holds its thunk was replaced after install and is left alone.
    if (Members(Now, I) != Members(Wrapped, I)) continue;
    void* P = Members(Original, I);
    std::memcpy(reinterpret_cast<char*>(&Now) + sizeof(EFI_TABLE_HEADER) + I * sizeof(void*), &P,
                sizeof(P));
  }
}

}  // namespace

void RemoveTrace(sim::Machine& Machine) {
  if (gLog == nullptr) return;
  // Pending text is flushed and the count kept before the log is deleted. The thunks keep their
  // Original, and with gLog null any still reachable only forward.
  gLog->Finish();
  gLastCount = gLog->Calls();
  Restore(*Machine.BootServices(), gSaved->Bs, gSaved->WrappedBs);
  Restore(*Machine.RuntimeServices(), gSaved->Rt, gSaved->WrappedRt);
  Machine.RefreshTableCrcs();
  delete gSaved;
  gSaved = nullptr;
  delete gLog;
  gLog = nullptr;
}

unsigned long long TracedCalls() {
  // Live count while tracing, the last trace's count after removal, and 0 before any trace.
  return gLog != nullptr ? gLog->Calls() : gLastCount;
}

}  // namespace tesselsim
