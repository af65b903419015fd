/*
 * VariableStore serves the UEFI variable runtime services from an ordered map keyed by GUID and
 * then name, with a small ring cache of recent iterators in front of it. Each service first
 * records a TPL finding, then checks its arguments, then may consume a one-shot armed fault before
 * doing its work. Set keeps a byte count per store (name with terminator plus data) in step with
 * the map and checks it against the capacity and per-variable limits. The host API (Put, Find,
 * Erase, All, Reset) seeds and inspects variables without those checks. InstallServices wires the
 * four services into the runtime table through Forward, which reaches the store by way of
 * Current().
 */
#include "sim/variables.h"

#include <cstring>

#include "sim/events.h"
#include "sim/machine.h"
#include "sim/thunk.h"

namespace sim {
namespace {

// Set treats a variable with neither access bit as a delete, and refuses runtime access without
// boot-service access.
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Both Set and QueryInfo recognise authenticated writes but answer EFI_UNSUPPORTED for them.
constexpr UINT32 kAuthenticated =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
// Any attribute bit outside this set makes Set and QueryInfo answer EFI_INVALID_PARAMETER.
constexpr UINT32 kKnown = EFI_VARIABLE_NON_VOLATILE | kAccess | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                          kAuthenticated | EFI_VARIABLE_APPEND_WRITE;

// Length in characters of a NUL-terminated name.
UINTN NameLength(const CHAR16* Name) {
  // The caller must pass a NUL-terminated name; the loop stops only at the terminator.
  UINTN Length = 0;
  while (Name[Length] != 0) ++Length;
  return Length;
}

}  // namespace

// Keys are ordered by GUID bytes first, then by name. A name that is a prefix of another sorts
// first, so "Boot" comes before "Boot0001". GetNextName and All walk in this order.
bool VariableStore::KeyLess::operator()(KeyRef A, KeyRef B) const {
  // The GUID's bytes, then the names in code-unit order, in plain loops:
  // memcmp goes through the sanitizer's and the fuzzer's hooks, and a fuzzer
  // that instruments other code may give the program an instrumented copy of
  // the standard library's character traits; every lookup would pay for them.
  // Most keys compared share their GUID: two word loads tell that first.
  UINT64 LeftWords[2];
  UINT64 RightWords[2];
  __builtin_memcpy(LeftWords, A.Guid, sizeof LeftWords);
  __builtin_memcpy(RightWords, B.Guid, sizeof RightWords);
  // The byte loop runs only when the words differ, to find which GUID is smaller; equal GUIDs go
  // on to the name comparison.
  if (LeftWords[0] != RightWords[0] || LeftWords[1] != RightWords[1]) {
    const auto* LeftGuid = reinterpret_cast<const UINT8*>(A.Guid);
    const auto* RightGuid = reinterpret_cast<const UINT8*>(B.Guid);
    for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
      if (LeftGuid[I] != RightGuid[I]) return LeftGuid[I] < RightGuid[I];
    }
  }
  // Names are compared over their common length, and on a tie the shorter one is less.
  const UINTN Shorter = A.Name.size() < B.Name.size() ? A.Name.size() : B.Name.size();
  const CHAR16* Left = A.Name.data();
  const CHAR16* Right = B.Name.data();
  for (UINTN I = 0; I < Shorter; ++I) {
    if (Left[I] != Right[I]) return Left[I] < Right[I];
  }
  return A.Name.size() < B.Name.size();
}

// Bytes a variable takes in its store: its name with the terminator and data.
UINTN VariableStore::Footprint(const Variable& V) {
  // Example: a name "Lang" with 3 data bytes takes (4 + 1) * 2 + 3 = 13 bytes.
  return (V.Name.size() + 1) * sizeof(CHAR16) + V.Data.size();
}

// Arms a one-shot failure for the next call of Which that passes its argument checks. EFI_SUCCESS
// disarms it, and arming again replaces the earlier status.
void VariableStore::FailNext(Op Which, EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    Faults_.erase(Which);
  } else {
    Faults_[Which] = Status;
  }
}

// Consumes the armed fault, so each FailNext fails at most one call.
bool VariableStore::TakeFault(Op Which, EFI_STATUS* Status) {
  auto It = Faults_.find(Which);
  if (It == Faults_.end()) return false;
  *Status = It->second;
  Faults_.erase(It);
  return true;
}

// This only sets the bounds; stored variables are not checked against them, so the used bytes can
// exceed a lowered capacity.
void VariableStore::SetCapacity(UINTN NonVolatileBytes, UINTN VolatileBytes,
                                UINTN MaxVariableBytes) {
  NonVolatileBytes_ = NonVolatileBytes;
  VolatileBytes_ = VolatileBytes;
  MaxVariableBytes_ = MaxVariableBytes;
}

// A call above TPL_CALLBACK records a finding instead of failing. Nothing is checked without a
// TplQuery_. The check runs before argument validation, so even a refused call is reported.
void VariableStore::CheckTpl(const char* Service, const CHAR16* Name) {
  if (!TplQuery_) return;
  EFI_TPL Tpl = TplQuery_();
  if (Tpl <= TPL_CALLBACK) return;
  std::string Line = std::string(Service);
  if (Name != nullptr) {
    Line += "(";
    // At most 64 code units of the name are shown, and each non-ASCII unit appears as '?'.
    for (const CHAR16* C = Name; *C != 0 && C - Name < 64; ++C) Line += *C < 0x80 ? char(*C) : '?';
    Line += ")";
  }
  Line += std::string(" called at ") + EventSystem::TplName(Tpl) +
          ", above TPL_CALLBACK (variable services are callable only up to TPL_CALLBACK)";
  Findings_.push_back(std::move(Line));
}

// Hands over the findings gathered so far and leaves the list empty, so each finding is reported
// once.
std::vector<std::string> VariableStore::TakeFindings() {
  std::vector<std::string> Out;
  Out.swap(Findings_);
  return Out;
}

// Tests equality only and is used for the recent-key cache. GUIDs are compared as two 64-bit
// words, and names must match in length before their units are compared.
bool VariableStore::SameKey(KeyRef A, KeyRef B) {
  UINT64 LeftWords[2];
  UINT64 RightWords[2];
  __builtin_memcpy(LeftWords, A.Guid, sizeof LeftWords);
  __builtin_memcpy(RightWords, B.Guid, sizeof RightWords);
  if (LeftWords[0] != RightWords[0] || LeftWords[1] != RightWords[1]) return false;
  const UINTN Length = A.Name.size();
  if (Length != B.Name.size()) return false;
  // Four code units a word (a sanitizer checks each load, so fewer loads
  // count), then the rest one at a time.
  const CHAR16* Left = A.Name.data();
  const CHAR16* Right = B.Name.data();
  UINTN I = 0;
  // Example: a 10-unit name compares units 0-3 and 4-7 as two words, then units 8 and 9 one at a
  // time.
  for (; I + 4 <= Length; I += 4) {
    UINT64 L;
    UINT64 R;
    __builtin_memcpy(&L, Left + I, sizeof L);
    __builtin_memcpy(&R, Right + I, sizeof R);
    if (L != R) return false;
  }
  for (; I < Length; ++I) {
    if (Left[I] != Right[I]) return false;
  }
  return true;
}

// Scans the cached iterators linearly; a miss answers end() so the caller falls back to the map.
// Because the function is const, it casts constness away to return a mutable iterator.
VariableStore::VariableMap::iterator VariableStore::Recent(KeyRef Wanted) const {
  auto& Map = const_cast<VariableMap&>(Vars_);
  for (UINTN I = 0; I < RecentCount_; ++I) {
    if (SameKey(Wanted, Recent_[I]->first)) return Recent_[I];
  }
  return Map.end();
}

// Adds It to the ring unless it is already there; once kRecent entries are held, it overwrites the
// oldest slot.
void VariableStore::NoteRecent(VariableMap::iterator It) const {
  for (UINTN I = 0; I < RecentCount_; ++I) {
    if (Recent_[I] == It) return;
  }
  Recent_[RecentNext_] = It;
  RecentNext_ = (RecentNext_ + 1) % kRecent;
  if (RecentCount_ < kRecent) ++RecentCount_;
}

// Tries the cache first, then the map's tree search; a hit in the map is cached for the next
// lookup of the same key.
VariableStore::VariableMap::iterator VariableStore::Lookup(KeyRef Wanted) {
  auto It = Recent(Wanted);
  if (It != Vars_.end()) return It;
  It = Vars_.find(Wanted);
  if (It != Vars_.end()) NoteRecent(It);
  return It;
}

VariableStore::VariableMap::const_iterator VariableStore::Lookup(KeyRef Wanted) const {
  return const_cast<VariableStore*>(this)->Lookup(Wanted);
}

// Every erase goes through here. The whole cache is dropped because one of its iterators may point
// at the erased node.
VariableStore::VariableMap::iterator VariableStore::EraseAt(VariableMap::iterator It) {
  RecentCount_ = 0;
  RecentNext_ = 0;
  return Vars_.erase(It);
}

EFI_STATUS VariableStore::Get(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                              UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  CheckTpl("GetVariable", VariableName);
  // DataSize is checked before Data, so a buffer that is too small still reports the needed size
  // even when Data is NULL.
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  // Only a call with valid arguments consumes an armed Get fault.
  if (TakeFault(Op::Get, &Status)) return Status;
  // Set refuses empty names, so an empty name is simply not found.
  if (VariableName[0] == 0) return EFI_NOT_FOUND;
  auto It = Lookup(KeyRef{VendorGuid, VariableName});
  if (It == Vars_.end()) return EFI_NOT_FOUND;
  const Variable& V = It->second;
  // EFI_BUFFER_TOO_SMALL reports the attributes as well as the size needed.
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    if (Attributes != nullptr) *Attributes = V.Attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *DataSize = V.Data.size();
  if (Attributes != nullptr) *Attributes = V.Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN* VariableNameSize, CHAR16* VariableName,
                                      EFI_GUID* VendorGuid) {
  CheckTpl("GetNextVariableName", nullptr);
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name passed in must end within the buffer the caller describes.
  UINTN Chars = *VariableNameSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Chars && VariableName[Length] != 0) ++Length;
  if (Length == Chars) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  if (TakeFault(Op::GetNextName, &Status)) return Status;

  auto Next = Vars_.begin();
  // An empty name starts the walk at the first key in KeyLess order. Otherwise the walk resumes
  // after the named key, which must exist under the given GUID.
  if (Length != 0) {
    auto It = Lookup(KeyRef{VendorGuid, std::u16string_view(VariableName, Length)});
    if (It == Vars_.end()) return EFI_INVALID_PARAMETER;
    Next = std::next(It);
  }
  if (Next == Vars_.end()) return EFI_NOT_FOUND;
  const Variable& V = Next->second;
  // The needed size counts the terminator, which memcpy copies along with the name.
  UINTN Needed = (V.Name.size() + 1) * sizeof(CHAR16);
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, V.Name.c_str(), Needed);
  *VendorGuid = V.Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const VOID* Data) {
  CheckTpl("SetVariable", VariableName);
  EFI_STATUS Status = SetInner(VariableName, VendorGuid, Attributes, DataSize, Data);
  // When logging is on, every call is logged, failed or not; a NULL name is logged as u"" and a
  // NULL GUID as EFI_GUID{}.
  if (!KeepSetLog_) return Status;
  SetLog_.push_back({VariableName != nullptr ? std::u16string(VariableName) : u"",
                     VendorGuid != nullptr ? *VendorGuid : EFI_GUID{}, Attributes, DataSize,
                     Status});
  return Status;
}

EFI_STATUS VariableStore::SetInner(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                   UINT32 Attributes, UINTN DataSize, const VOID* Data) {
  if (VariableName == nullptr || VariableName[0] == 0 || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A zero DataSize may come with NULL Data; it then deletes, or with append does nothing.
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if ((Attributes & ~kKnown) != 0) return EFI_INVALID_PARAMETER;
  // Runtime access also requires boot-service access.
  if ((Attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS) return EFI_INVALID_PARAMETER;
  if ((Attributes & kAuthenticated) != 0) return EFI_UNSUPPORTED;
  // A hardware error record must be non-volatile and carry both access bits.
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & (EFI_VARIABLE_NON_VOLATILE | kAccess)) !=
          (EFI_VARIABLE_NON_VOLATILE | kAccess)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  // The Set fault fires only after all the attribute checks pass.
  if (TakeFault(Op::Set, &Status)) return Status;

  KeyRef Wanted{VendorGuid, std::u16string_view(VariableName, NameLength(VariableName))};
  // On a cache miss, lower_bound both tells whether the key exists and gives the hint for
  // emplace_hint below.
  auto It = Recent(Wanted);
  bool Exists = It != Vars_.end();
  if (!Exists) {
    It = Vars_.lower_bound(Wanted);
    Exists = It != Vars_.end() && !KeyLess{}(Wanted, It->first);
  }
  bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  UINT32 Stored = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Example: NON_VOLATILE|BOOTSERVICE_ACCESS with DataSize 0 deletes, while the same attributes
  // with APPEND_WRITE and DataSize 0 succeed without changing or creating anything.
  bool Delete = (Stored & kAccess) == 0 || (DataSize == 0 && !Append);

  if (Exists) {
    Variable& V = It->second;
    // A variable placed by Put as ReadOnly refuses every write, deletes included.
    if (V.ReadOnly) return EFI_WRITE_PROTECTED;
    // Attributes 0 deletes whatever the variable has; otherwise they must
    // match the variable's own.
    if (Stored != 0 && Stored != V.Attributes) return EFI_INVALID_PARAMETER;
    if (Delete) {
      UsedBytes(V.Attributes) -= Footprint(V);
      EraseAt(It);
      return EFI_SUCCESS;
    }
  } else if (Delete) {
    return EFI_NOT_FOUND;
  }
  if (Append && DataSize == 0) return EFI_SUCCESS;  // nothing to add

  // The variable as it would be after the write, checked against the bounds
  // (an existing one has the same attributes, so it is in the same store).
  if (DataSize > MaxVariableBytes_) return EFI_OUT_OF_RESOURCES;
  UINTN Kept = Exists && Append ? It->second.Data.size() : 0;
  // Example: appending 2 bytes to "Lang", which holds 3, gives Size = (4 + 1) * 2 + 3 + 2 = 15.
  UINTN Size = (Wanted.Name.size() + 1) * sizeof(CHAR16) + Kept + DataSize;
  if (Size > MaxVariableBytes_) return EFI_OUT_OF_RESOURCES;
  UINTN& Total = UsedBytes(Stored);
  // The variable's current footprint is left out of the store's total, so a rewrite is measured
  // only by its new size.
  UINTN Others = Total - (Exists ? Footprint(It->second) : 0);
  bool NonVolatile = (Stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  // This check comes before any change, so a refused write leaves the data and the counters as
  // they were.
  if (Others + Size > (NonVolatile ? NonVolatileBytes_ : VolatileBytes_)) {
    return EFI_OUT_OF_RESOURCES;
  }
  const auto* Bytes = static_cast<const UINT8*>(Data);
  if (Exists) {
    std::vector<UINT8>& Stays = It->second.Data;
    if (!Append) Stays.clear();
    Stays.insert(Stays.end(), Bytes, Bytes + DataSize);
  } else {
    // The map keeps its own copy of the name and GUID; KeyRef only points at the caller's.
    It = Vars_.emplace_hint(It, Key{*VendorGuid, std::u16string(Wanted.Name)},
                            Variable{std::u16string(Wanted.Name), *VendorGuid, Stored,
                                     std::vector<UINT8>(Bytes, Bytes + DataSize)});
  }
  // Caching the written variable lets an immediate Get of it skip the tree search.
  NoteRecent(It);
  // This equals the old total with the old footprint replaced by the new one, because an existing
  // variable keeps its name and store.
  Total = Others + Size;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                    UINT64* RemainingVariableStorageSize,
                                    UINT64* MaximumVariableSize) {
  CheckTpl("QueryVariableInfo", nullptr);
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The query must include boot-service access; runtime access alone, no access, or unknown bits
  // are refused.
  if ((Attributes & kAccess) == 0 || (Attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS ||
      (Attributes & ~kKnown) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAuthenticated) != 0) return EFI_UNSUPPORTED;
  EFI_STATUS Status;
  if (TakeFault(Op::QueryInfo, &Status)) return Status;
  bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  UINTN Capacity = NonVolatile ? NonVolatileBytes_ : VolatileBytes_;
  // Remaining is clamped to 0 when Used exceeds Capacity, which Put or a lowered SetCapacity can
  // cause.
  UINTN Used = this->Used(NonVolatile);
  *MaximumVariableStorageSize = Capacity;
  *RemainingVariableStorageSize = Used < Capacity ? Capacity - Used : 0;
  *MaximumVariableSize = MaxVariableBytes_;
  return EFI_SUCCESS;
}

// --- Host API ----------------------------------------------------------------------

void VariableStore::Put(std::u16string Name, const EFI_GUID& Guid, UINT32 Attributes,
                        std::vector<UINT8> Data, bool ReadOnly) {
  // Placing a variable from the host skips every check Set makes, capacity included; only the byte
  // counts are kept up to date.
  Variable New{std::move(Name), Guid, Attributes, std::move(Data), ReadOnly};
  // The new footprint is added first and the replaced one is subtracted below, so a replacement
  // with other attributes moves bytes between stores.
  UsedBytes(Attributes) += Footprint(New);
  KeyRef Wanted{&Guid, New.Name};
  auto It = Vars_.lower_bound(Wanted);
  if (It != Vars_.end() && !KeyLess{}(Wanted, It->first)) {
    UsedBytes(It->second.Attributes) -= Footprint(It->second);
    // Replacing in place keeps the map node, so cached iterators stay valid and the cache needs no
    // reset.
    It->second = std::move(New);
  } else {
    Vars_.emplace_hint(It, Key{Guid, New.Name}, std::move(New));
  }
}

// Returns a copy, so later writes to the store do not change it.
std::optional<VariableStore::Variable> VariableStore::Find(const std::u16string& Name,
                                                           const EFI_GUID& Guid) const {
  auto It = Lookup(KeyRef{&Guid, Name});
  if (It == Vars_.end()) return std::nullopt;
  return It->second;
}

bool VariableStore::Erase(const std::u16string& Name, const EFI_GUID& Guid) {
  auto It = Lookup(KeyRef{&Guid, Name});
  if (It == Vars_.end()) return false;
  UsedBytes(It->second.Attributes) -= Footprint(It->second);
  EraseAt(It);
  return true;
}

// Copies every variable in KeyLess order, the same order GetNextName walks.
std::vector<VariableStore::Variable> VariableStore::All() const {
  std::vector<Variable> Out;
  for (const auto& [K, V] : Vars_) Out.push_back(V);
  return Out;
}

// Keeps only non-volatile variables and drops every armed fault; capacities, findings and the set
// log are left as they are.
void VariableStore::Reset() {
  for (auto It = Vars_.begin(); It != Vars_.end();) {
    if ((It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      UsedVolatile_ -= Footprint(It->second);
      It = EraseAt(It);
    } else {
      ++It;
    }
  }
  Faults_.clear();
}

// --- The runtime services ----------------------------------------------------------

VariableStore& VariableStore::Current() {
  // Forward reaches the store through this, so the services act on the current machine's store.
  return Machine::Current().Variables();
}

void VariableStore::InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs,
                                    EFI_RUNTIME_SERVICES& Rt) {
  (void)St;
  (void)Bs;
  // Each service is a member function forwarded without a This; the system table and boot services
  // get nothing from this part.
  Rt.GetVariable = Forward<&VariableStore::Get>;
  Rt.GetNextVariableName = Forward<&VariableStore::GetNextName>;
  Rt.SetVariable = Forward<&VariableStore::Set>;
  Rt.QueryVariableInfo = Forward<&VariableStore::QueryInfo>;
}

}  // namespace sim
