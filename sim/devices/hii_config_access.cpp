// A driver's HII Config Access over its buffer stores.
#include "sim/devices/hii_config_access.h"

#include <cstdio>
#include <cstring>

#include "sim/hex.h"
#include "sim/hii/config_string.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {

namespace {

// Compares every byte of the two GUID structures, so two GUIDs match only when all their fields
// are equal.
bool SameGuid(const EFI_GUID& A, const EFI_GUID& B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

}  // namespace

// The size counts the terminator as well, so "ab" takes (2 + 1) * 2 = 6 bytes and the copy ends
// with a NUL. The caller owns the buffer and frees it with FreePool. On allocation failure nothing
// is copied and nullptr comes back.
CHAR16* PoolText(Machine& Owner, const std::u16string& Text) {
  VOID* Buffer = nullptr;
  const UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(Owner.BootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Text.c_str(), Size);
  return static_cast<CHAR16*>(Buffer);
}

// Fills Record_ so that the table handed out by Protocol() leads back to this object through From.
HiiConfigAccess::HiiConfigAccess(Machine& Owner, std::string Tag, std::vector<HiiVarStore> Stores)
    : Owner_(Owner), Tag_(std::move(Tag)), Stores_(std::move(Stores)) {
  Record_.Signature = kSignature;
  Record_.Owner = this;
  Record_.Protocol.ExtractConfig = Forward<&HiiConfigAccess::ExtractConfig>;
  Record_.Protocol.RouteConfig = Forward<&HiiConfigAccess::RouteConfig>;
  Record_.Protocol.Callback = Forward<&HiiConfigAccess::Callback>;
}

// Clearing the signature makes From stop recognising this record.
HiiConfigAccess::~HiiConfigAccess() {
  Record_.Signature = 0;
}

// The cast works because Protocol is the first member of Record, so the table's address is also
// the record's address. A table whose signature does not match yields nullptr.
HiiConfigAccess* HiiConfigAccess::From(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  const auto* R = reinterpret_cast<const Record*>(This);
  return R->Signature == kSignature ? R->Owner : nullptr;
}

// Only the GUID bytes and the name are compared, never a path. With duplicate stores, the first
// one in Stores_ wins.
HiiVarStore* HiiConfigAccess::FindStore(const EFI_GUID& Guid, const std::u16string& Name) {
  for (HiiVarStore& S : Stores_) {
    if (SameGuid(S.Guid, Guid) && S.Name == Name) return &S;
  }
  return nullptr;
}

// Returns Status unchanged, so each member can end with `return Log(...)` and still record the
// outcome.
EFI_STATUS HiiConfigAccess::Log(const char* Member, const CHAR16* Text, EFI_STATUS Status) {
  std::string Line = Tag_ + " " + Member;
  if (Text != nullptr) Line += " " + Utf8Of(hii::ToU16(Text));
  Calls_.push_back(Line + " -> " + Hex(Status));
  return Status;
}

// A FailNext entry takes precedence over FailAlways and is used up by one call. An Always entry
// stays until Clear. Returning false lets the member run normally.
bool HiiConfigAccess::Injected(Op Which, const char* Member, const CHAR16* Text, CHAR16** Progress,
                               EFI_STATUS* Status) {
  if (auto It = FailNext_.find(Which); It != FailNext_.end()) {
    *Status = It->second;
    FailNext_.erase(It);
  } else if (auto A = Always_.find(Which); A != Always_.end()) {
    *Status = A->second;
  } else {
    return false;
  }
  if (Progress != nullptr) *Progress = const_cast<CHAR16*>(Text);
  Log((std::string(Member) + " (injected)").c_str(), Text, *Status);
  return true;
}

EFI_STATUS HiiConfigAccess::ExtractConfig(const CHAR16* Request, CHAR16** Progress,
                                          CHAR16** Results) {
  EFI_STATUS Status;
  // Injection is checked before any parameter check, so an injected status comes back even with
  // null pointers. Progress is written only when it is non-null.
  if (Injected(Op::ExtractConfig, "ExtractConfig", Request, Progress, &Status)) return Status;
  if (Progress == nullptr || Results == nullptr) {
    return Log("ExtractConfig", Request, EFI_INVALID_PARAMETER);
  }
  *Progress = const_cast<CHAR16*>(Request);
  std::u16string Out;
  // Each store adds its header and then one block from offset 0 that spans all of its bytes. The
  // stores are joined by '&' in their order in Stores_.
  if (Request == nullptr) {
    for (const HiiVarStore& S : Stores_) {
      if (!Out.empty()) Out += u"&";
      Out +=
          hii::ConfigHdr(S.Guid, S.Name, Path_) + hii::ConfigBlockText(0, S.Bytes.size(), &S.Bytes);
    }
  } else {
    size_t ErrorAt = 0;
    auto Parsed = hii::ParseConfig(Request, &ErrorAt);
    if (!Parsed) {
      *Progress = const_cast<CHAR16*>(Request + ErrorAt);
      return Log("ExtractConfig", Request, EFI_INVALID_PARAMETER);
    }
    HiiVarStore* S = FindStore(Parsed->Guid, Parsed->Name);
    if (S == nullptr) return Log("ExtractConfig", Request, EFI_NOT_FOUND);
    // The header echoed back ends where the first block starts, or at the end of the parsed text
    // when there are no blocks.
    const size_t HeaderEnd = Parsed->Blocks.empty() ? Parsed->Length : Parsed->Blocks[0].At;
    Out.assign(Request, HeaderEnd);
    if (Parsed->Blocks.empty()) Out += hii::ConfigBlockText(0, S->Bytes.size(), &S->Bytes);
    for (const hii::ConfigBlock& B : Parsed->Blocks) {
      // Offset is checked first, so `size - Offset` cannot wrap. The comparison is written as a
      // subtraction so that Offset + Width never overflows. Example: for an 8-byte store, Offset 6
      // and Width 4 fail because 4 > 8 - 6.
      if (B.Width == 0 || B.Offset > S->Bytes.size() || B.Width > S->Bytes.size() - B.Offset) {
        *Progress = const_cast<CHAR16*>(Request + B.At);
        return Log("ExtractConfig", Request, EFI_INVALID_PARAMETER);
      }
      const std::vector<UINT8> Value(S->Bytes.begin() + B.Offset,
                                     S->Bytes.begin() + B.Offset + B.Width);
      Out += hii::ConfigBlockText(B.Offset, B.Width, &Value);
    }
    *Progress = const_cast<CHAR16*>(Request + Parsed->Length);
  }
  // On allocation failure Results is left untouched. Progress has already been moved to the end of
  // the request.
  CHAR16* Copy = PoolText(Owner_, Out);
  if (Copy == nullptr) return Log("ExtractConfig", Request, EFI_OUT_OF_RESOURCES);
  *Results = Copy;
  return Log("ExtractConfig", Request, EFI_SUCCESS);
}

EFI_STATUS HiiConfigAccess::RouteConfig(const CHAR16* Configuration, CHAR16** Progress) {
  EFI_STATUS Status;
  if (Injected(Op::RouteConfig, "RouteConfig", Configuration, Progress, &Status)) return Status;
  if (Configuration == nullptr || Progress == nullptr) {
    return Log("RouteConfig", Configuration, EFI_INVALID_PARAMETER);
  }
  *Progress = const_cast<CHAR16*>(Configuration);
  size_t ErrorAt = 0;
  auto Parsed = hii::ParseConfig(Configuration, &ErrorAt);
  if (!Parsed) {
    *Progress = const_cast<CHAR16*>(Configuration + ErrorAt);
    return Log("RouteConfig", Configuration, EFI_INVALID_PARAMETER);
  }
  HiiVarStore* S = FindStore(Parsed->Guid, Parsed->Name);
  if (S == nullptr) return Log("RouteConfig", Configuration, EFI_NOT_FOUND);
  for (const hii::ConfigBlock& B : Parsed->Blocks) {
    // Every block is checked before any byte is written, so a bad later block leaves the store
    // exactly as it was.
    if (!B.Value || B.Width == 0 || B.Value->size() > B.Width || B.Offset > S->Bytes.size() ||
        B.Width > S->Bytes.size() - B.Offset) {
      *Progress = const_cast<CHAR16*>(Configuration + B.At);
      return Log("RouteConfig", Configuration, EFI_INVALID_PARAMETER);
    }
  }
  for (const hii::ConfigBlock& B : Parsed->Blocks) {
    for (size_t I = 0; I < B.Width; ++I) {
      // Bytes past the end of Value are zeroed. Example: with Width 4 and a 2-byte Value, the
      // first two store bytes take the value and the last two become 0. Blocks are applied in
      // order, so an overlapping later block wins.
      S->Bytes[B.Offset + I] = I < B.Value->size() ? (*B.Value)[I] : 0;
    }
  }
  *Progress = const_cast<CHAR16*>(Configuration + Parsed->Length);
  return Log("RouteConfig", Configuration, EFI_SUCCESS);
}

EFI_STATUS HiiConfigAccess::Callback(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                     EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST*) {
  // Always unsupported, whatever the arguments, and never logged or injectable.
  return EFI_UNSUPPORTED;
}

}  // namespace sim
