// UEFI variables of the simulated machine (GetVariable, SetVariable,
// GetNextVariableName, QueryVariableInfo).
//
// Variables are keyed by (vendor GUID, name) and walked in that order. A
// simulated reset (Reset) keeps the non-volatile ones and drops the rest.
// Storage is bounded (separately for non-volatile and volatile variables) so
// firmware code meets EFI_OUT_OF_RESOURCES like on a full flash. Variables can
// be made read-only from the host (EFI_WRITE_PROTECTED), and fault switches
// make the next call of a service fail. Authenticated writes are not
// simulated: EFI_UNSUPPORTED.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uefi/uefi.h"

namespace sim {

class VariableStore {
 public:
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    std::vector<UINT8> Data;
    bool ReadOnly = false;
  };
  // One SetVariable call as firmware code made it (the test oracle).
  struct SetRecord {
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    UINTN DataSize;
    EFI_STATUS Status;
  };
  enum class Op { Get, GetNextName, Set, QueryInfo };

  static constexpr UINTN kDefaultNonVolatileBytes = 64 * 1024;
  static constexpr UINTN kDefaultVolatileBytes = 64 * 1024;
  static constexpr UINTN kDefaultMaxVariableBytes = 32 * 1024;  // name + data

  VariableStore() = default;
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  // --- Services (also reached through the tables) -------------------------

  // GetVariable. EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with *DataSize set to
  // the size needed (and *Attributes when given); EFI_INVALID_PARAMETER:
  // VariableName, VendorGuid or DataSize NULL, or Data NULL with a non-zero
  // *DataSize.
  EFI_STATUS Get(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                 UINTN* DataSize, VOID* Data);
  // GetNextVariableName. Starts with an empty name; EFI_NOT_FOUND after the
  // last; EFI_BUFFER_TOO_SMALL with *VariableNameSize set to the bytes
  // needed; EFI_INVALID_PARAMETER: NULL pointers, no terminator within
  // *VariableNameSize, or a name and GUID that are not a variable.
  EFI_STATUS GetNextName(UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid);
  // SetVariable. DataSize 0 (without append) or no access attributes
  // deletes. EFI_INVALID_PARAMETER: NULL/empty name, NULL GUID, Data NULL
  // with DataSize, runtime access without boot-service access, attributes
  // different from the existing variable's; EFI_NOT_FOUND: deleting a
  // missing variable; EFI_WRITE_PROTECTED: read-only; EFI_OUT_OF_RESOURCES:
  // no room; EFI_UNSUPPORTED: authenticated writes.
  EFI_STATUS Set(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                 UINTN DataSize, const VOID* Data);
  // QueryVariableInfo for the store the attributes select (non-volatile or
  // volatile). EFI_INVALID_PARAMETER: NULL outputs, no access attributes,
  // runtime without boot-service access; EFI_UNSUPPORTED: authenticated.
  EFI_STATUS QueryInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                       UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);

  // --- Host API -------------------------------------------------------------

  // Defines a variable directly (scenario setup); replaces an existing one.
  void Put(std::u16string Name, const EFI_GUID& Guid, UINT32 Attributes, std::vector<UINT8> Data,
           bool ReadOnly = false);
  std::optional<Variable> Find(const std::u16string& Name, const EFI_GUID& Guid) const;
  bool Erase(const std::u16string& Name, const EFI_GUID& Guid);
  std::vector<Variable> All() const;
  UINTN Count() const { return Vars_.size(); }
  // A simulated reset: non-volatile variables stay, volatile ones are gone.
  void Reset();
  // Fault switch: the next call of Which answers Status (EFI_SUCCESS disarms).
  void FailNext(Op Which, EFI_STATUS Status);
  void FailNextSet(EFI_STATUS Status) { FailNext(Op::Set, Status); }
  void FailNextGet(EFI_STATUS Status) { FailNext(Op::Get, Status); }
  // Storage bounds, in bytes of name plus data.
  void SetCapacity(UINTN NonVolatileBytes, UINTN VolatileBytes, UINTN MaxVariableBytes);
  const std::vector<SetRecord>& SetLog() const { return SetLog_; }
  // Forgets the log (a fuzzer's machine, which runs for hours, after each input).
  void ClearSetLog() { SetLog_.clear(); }
  // Whether Set records its calls in SetLog() (it does unless told otherwise;
  // a fuzzer's machine, which reads none of it, turns it off).
  void KeepSetLog(bool Keep) { KeepSetLog_ = Keep; }

  // Where the store reads the current TPL (the machine's event system).
  void SetTplQuery(std::function<EFI_TPL()> Query) { TplQuery_ = std::move(Query); }
  // Misuse found so far: service calls above TPL_CALLBACK.
  const std::vector<std::string>& Findings() const { return Findings_; }
  std::vector<std::string> TakeFindings();

  // The current machine's variables.
  static VariableStore& Current();
  // Rt.GetVariable, GetNextVariableName, SetVariable, QueryVariableInfo.
  void InstallServices(EFI_SYSTEM_TABLE& St, EFI_BOOT_SERVICES& Bs, EFI_RUNTIME_SERVICES& Rt);

 private:
  // Variables are ordered by the GUID's bytes, then by name. Lookups compare
  // the caller's GUID and name in place (no key is built per call).
  struct KeyRef {
    const EFI_GUID* Guid;
    std::u16string_view Name;
  };
  struct Key {
    EFI_GUID Guid;
    std::u16string Name;
    operator KeyRef() const { return {&Guid, Name}; }
  };
  struct KeyLess {
    using is_transparent = void;
    bool operator()(KeyRef A, KeyRef B) const;
  };
  static UINTN Footprint(const Variable& V);
  // Running total of the bytes used in the store the attributes select.
  UINTN& UsedBytes(UINT32 Attributes) {
    return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? UsedNonVolatile_ : UsedVolatile_;
  }
  UINTN Used(bool NonVolatile) const { return NonVolatile ? UsedNonVolatile_ : UsedVolatile_; }
  bool TakeFault(Op Which, EFI_STATUS* Status);
  // Records a service call made above TPL_CALLBACK.
  void CheckTpl(const char* Service, const CHAR16* Name);
  EFI_STATUS SetInner(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                      UINTN DataSize, const VOID* Data);

  using VariableMap = std::map<Key, Variable, KeyLess>;
  // The variable named Wanted, or end(). The last few variables found or
  // written are checked first: callers read and write the same few variables
  // over and over (a busy flag, a status record), and finding one again then
  // costs a key comparison or two instead of a walk down the tree.
  VariableMap::iterator Lookup(KeyRef Wanted);
  VariableMap::const_iterator Lookup(KeyRef Wanted) const;
  // One of the recent variables named Wanted, or end().
  VariableMap::iterator Recent(KeyRef Wanted) const;
  void NoteRecent(VariableMap::iterator It) const;
  static bool SameKey(KeyRef A, KeyRef B);
  // Every erase goes through here (it forgets the recent variables).
  VariableMap::iterator EraseAt(VariableMap::iterator It);

  VariableMap Vars_;
  // The variables found or written last (the first RecentCount_ hold one).
  static constexpr UINTN kRecent = 4;
  mutable VariableMap::iterator Recent_[kRecent]{};
  mutable UINTN RecentCount_ = 0;
  mutable UINTN RecentNext_ = 0;
  // Bytes (Footprint) of the non-volatile and the volatile variables.
  UINTN UsedNonVolatile_ = 0;
  UINTN UsedVolatile_ = 0;
  std::map<Op, EFI_STATUS> Faults_;
  UINTN NonVolatileBytes_ = kDefaultNonVolatileBytes;
  UINTN VolatileBytes_ = kDefaultVolatileBytes;
  UINTN MaxVariableBytes_ = kDefaultMaxVariableBytes;
  std::vector<SetRecord> SetLog_;
  bool KeepSetLog_ = true;
  std::function<EFI_TPL()> TplQuery_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
