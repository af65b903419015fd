// sim::HiiConfigAccess: the HII Config Access protocol
// (include/uefi/protocol/hii.h) of a device's driver, keeping the bytes of
// its buffer variable stores and answering configuration strings
// (sim/hii/config_string.h) as firmware drivers do.
//
// ExtractConfig(Request):
//   - NULL Progress or Results: EFI_INVALID_PARAMETER.
//   - NULL Request: every store whole, one <ConfigResp> per store joined
//     by '&' (the header's PATH is the one given to SetPath).
//   - A request whose header names no store (GUID and NAME compared; PATH
//     is the router's business): EFI_NOT_FOUND, *Progress = Request.
//   - A header alone: the whole store. Each OFFSET/WIDTH block is answered
//     with its VALUE (the block's bytes, last byte first, lower-case hex);
//     the response repeats the request's header and blocks. A block beyond
//     the store or of width 0, or text that is not a request:
//     EFI_INVALID_PARAMETER with *Progress at the block (or the header).
//   - Success: *Results is new pool memory the caller frees, *Progress
//     points at the request's NUL.
// RouteConfig(Configuration): the same header rules; each block needs a
// VALUE of at most WIDTH bytes (fewer digits are led by zeros) inside the
// store; nothing is written unless every block is good (EFI_INVALID_
// PARAMETER with *Progress at the first bad block). Success: *Progress at
// the NUL.
//
// Every call is logged. Fault switches: FailNext makes the next call of a
// member answer a status without doing anything (*Progress = the text),
// FailAlways every call until Clear.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uefi/protocol/hii.h"

namespace sim {

class Machine;

struct HiiVarStore {
  EFI_GUID Guid{};
  std::u16string Name;
  std::vector<UINT8> Bytes;
};

class HiiConfigAccess {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'h', 'c', 'a');
  enum class Op { ExtractConfig, RouteConfig };

  HiiConfigAccess(Machine& Owner, std::string Tag, std::vector<HiiVarStore> Stores = {});
  ~HiiConfigAccess();
  HiiConfigAccess(const HiiConfigAccess&) = delete;
  HiiConfigAccess& operator=(const HiiConfigAccess&) = delete;

  EFI_HII_CONFIG_ACCESS_PROTOCOL* Protocol() { return &Record_.Protocol; }
  void SetPath(std::vector<UINT8> Path) { Path_ = std::move(Path); }
  std::vector<HiiVarStore>& Stores() { return Stores_; }
  const std::vector<HiiVarStore>& Stores() const { return Stores_; }

  // "nic0.0 RouteConfig GUID=...&VALUE=01 -> 0x0"
  const std::vector<std::string>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  void FailNext(Op Which, EFI_STATUS Status) { FailNext_[Which] = Status; }
  void FailAlways(Op Which, EFI_STATUS Status) { Always_[Which] = Status; }
  void Clear(Op Which) { Always_.erase(Which); }

  EFI_STATUS ExtractConfig(const CHAR16* Request, CHAR16** Progress, CHAR16** Results);
  EFI_STATUS RouteConfig(const CHAR16* Configuration, CHAR16** Progress);
  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type,
                      EFI_IFR_TYPE_VALUE* Value, EFI_BROWSER_ACTION_REQUEST* ActionRequest);

  static HiiConfigAccess* From(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This);

 private:
  struct Record {
    EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;
    UINT32 Signature;
    HiiConfigAccess* Owner;
  };
  HiiVarStore* FindStore(const EFI_GUID& Guid, const std::u16string& Name);
  EFI_STATUS Log(const char* Member, const CHAR16* Text, EFI_STATUS Status);
  bool Injected(Op Which, const char* Member, const CHAR16* Text, CHAR16** Progress,
                EFI_STATUS* Status);

  Machine& Owner_;
  std::string Tag_;
  std::vector<HiiVarStore> Stores_;
  std::vector<UINT8> Path_;
  Record Record_{};
  std::vector<std::string> Calls_;
  std::map<Op, EFI_STATUS> FailNext_;
  std::map<Op, EFI_STATUS> Always_;
};

// A new pool copy of Text (with its NUL); nullptr when the pool is out.
CHAR16* PoolText(Machine& Owner, const std::u16string& Text);

}  // namespace sim
