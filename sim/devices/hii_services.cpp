// The HII string service and the configuration routing.
#include "sim/devices/hii_services.h"

#include <cstdio>
#include <cstring>

#include "sim/device_paths.h"
#include "sim/devices/hii_config_access.h"
#include "sim/devices/hii_database.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/hii/config_string.h"
#include "sim/hii/package_builder.h"
#include "sim/machine.h"
#include "sim/thunk.h"
#include "sim/utf8.h"

namespace sim {

namespace {

// Compares ASCII letters without regard to case, and B must end exactly where A ends. Example:
// "en-US" matches "EN-us", but A "en" against B "en-US" fails because B[2] is '-' rather than NUL.
bool SameTag(const std::string& A, const CHAR8* B) {
  size_t I = 0;
  for (; I < A.size(); ++I) {
    const char X = char(A[I] >= 'A' && A[I] <= 'Z' ? A[I] + 32 : A[I]);
    const char Y = char(B[I] >= 'A' && B[I] <= 'Z' ? B[I] + 32 : B[I]);
    if (B[I] == 0 || X != Y) return false;
  }
  return B[I] == 0;
}

// Searches through the database's public Lists(), since Find is private to HiiDatabase.
const HiiDatabase::List* ListOf(HiiDatabase& Db, EFI_HII_HANDLE Handle) {
  for (const HiiDatabase::List& L : Db.Lists()) {
    if (L.Handle == Handle) return &L;
  }
  return nullptr;
}

// Used only for log lines. A null pointer is shown as "NULL".
std::string Narrow(const CHAR16* Text) {
  return Text == nullptr ? "NULL" : Utf8Of(hii::ToU16(Text));
}

// Where each configuration string of Text begins ("GUID=" at 0 or after '&').
std::vector<size_t> Starts(const CHAR16* Text) {
  // Index 0 is always included. The && chain stops at the first mismatch, including the
  // terminator, so it never reads past the NUL. Example: "GUID=a&X=1&GUID=b" gives {0, 11}.
  std::vector<size_t> Out = {0};
  for (size_t I = 0; Text[I] != 0; ++I) {
    if (Text[I] == u'&' && Text[I + 1] == u'G' && Text[I + 2] == u'U' && Text[I + 3] == u'I' &&
        Text[I + 4] == u'D' && Text[I + 5] == u'=') {
      Out.push_back(I + 1);
    }
  }
  return Out;
}

}  // namespace

// ---- Strings -------------------------------------------------------------------

HiiStrings::HiiStrings(Machine& Owner, HiiDatabase& Database, bool Install)
    : Owner_(Owner), Database_(Database) {
  Record_.Signature = kSignature;
  Record_.Owner = this;
  EFI_HII_STRING_PROTOCOL& P = Record_.Protocol;
  Stub(P.NewString);
  P.GetString = Forward<&HiiStrings::GetString>;
  Stub(P.SetString);
  P.GetLanguages = Forward<&HiiStrings::GetLanguages>;
  Stub(P.GetSecondaryLanguages);
  // The service is installed on the database's handle, and only when that handle exists.
  // Installed_ records success so the destructor removes only what was actually installed.
  if (Install && Database_.Handle() != nullptr) {
    EFI_HANDLE Handle = Database_.Handle();
    Installed_ =
        !EFI_ERROR(Owner_.Handles().InstallProtocol(&Handle, gEfiHiiStringProtocolGuid, &P));
  }
}

HiiStrings::~HiiStrings() {
  if (Installed_ && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Database_.Handle(), gEfiHiiStringProtocolGuid,
                                       &Record_.Protocol);
  }
  Record_.Signature = 0;
}

HiiStrings* HiiStrings::From(const EFI_HII_STRING_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  const auto* R = reinterpret_cast<const Record*>(This);
  return R->Signature == kSignature ? R->Owner : nullptr;
}

EFI_STATUS HiiStrings::Log(const std::string& Line, EFI_STATUS Status) {
  Calls_.push_back(Line + " -> " + Hex(Status));
  return Status;
}

bool HiiStrings::Injected(Op Which, const char* Name, EFI_STATUS* Status) {
  auto It = FailNext_.find(Which);
  if (It == FailNext_.end()) return false;
  *Status = It->second;
  FailNext_.erase(It);
  Log(std::string(Name) + " (injected)", *Status);
  return true;
}

EFI_STATUS HiiStrings::GetString(const CHAR8* Language, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, CHAR16* String, UINTN* StringSize,
                                 EFI_FONT_INFO** StringFontInfo) {
  EFI_STATUS Status;
  if (Injected(Op::GetString, "GetString", &Status)) return Status;
  std::string Line = "GetString lang=" + std::string(Language != nullptr ? Language : "NULL") +
                     " id=" + std::to_string(StringId);
  // String id 0 is rejected. A null String is accepted only with a size of 0, which asks for the
  // size needed.
  if (Language == nullptr || StringSize == nullptr || StringId == 0 ||
      (String == nullptr && *StringSize > 0)) {
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  Line += " size=" + std::to_string(*StringSize);
  // Font info is cleared up front, so every later outcome leaves it null.
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  const HiiDatabase::List* L = ListOf(Database_, PackageList);
  if (L == nullptr) return Log(Line, EFI_NOT_FOUND);
  bool Language_Found = false;
  std::optional<std::u16string> Text;
  // One language may appear in several string packages. The search moves on until one of them
  // holds StringId.
  for (const hii::PackageSpan& P : hii::Packages(L->Bytes.data(), L->Bytes.size())) {
    if (P.Type != EFI_HII_PACKAGE_STRINGS) continue;
    const UINT8* Package = L->Bytes.data() + P.Offset;
    if (!SameTag(hii::LanguageOf(Package, P.Size), Language)) continue;
    Language_Found = true;
    Text = hii::FindString(Package, P.Size, StringId);
    if (Text) break;
  }
  // No package in the language gives EFI_INVALID_LANGUAGE. The language existing without the id
  // gives EFI_NOT_FOUND.
  if (!Language_Found) return Log(Line, EFI_INVALID_LANGUAGE);
  if (!Text) return Log(Line, EFI_NOT_FOUND);
  // The size includes the NUL. Example: "Eth" needs (3 + 1) * 2 = 8 bytes.
  const UINTN Needed = (Text->size() + 1) * sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return Log(Line, EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(String, Text->c_str(), Needed);
  *StringSize = Needed;
  return Log(Line, EFI_SUCCESS);
}

EFI_STATUS HiiStrings::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8* Languages,
                                    UINTN* LanguagesSize) {
  EFI_STATUS Status;
  if (Injected(Op::GetLanguages, "GetLanguages", &Status)) return Status;
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize > 0)) {
    return Log("GetLanguages", EFI_INVALID_PARAMETER);
  }
  const HiiDatabase::List* L = ListOf(Database_, PackageList);
  if (L == nullptr) return Log("GetLanguages", EFI_NOT_FOUND);
  // Tags are joined by ';' in package order, and repeats are kept. Example: "en-US;fr-FR" is 11
  // characters and needs 12 bytes. A list with no string packages answers "" with size 1.
  std::string Tags;
  for (const hii::PackageSpan& P : hii::Packages(L->Bytes.data(), L->Bytes.size())) {
    if (P.Type != EFI_HII_PACKAGE_STRINGS) continue;
    if (!Tags.empty()) Tags += ';';
    Tags += hii::LanguageOf(L->Bytes.data() + P.Offset, P.Size);
  }
  if (*LanguagesSize < Tags.size() + 1) {
    *LanguagesSize = Tags.size() + 1;
    return Log("GetLanguages", EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(Languages, Tags.c_str(), Tags.size() + 1);
  *LanguagesSize = Tags.size() + 1;
  return Log("GetLanguages " + Tags, EFI_SUCCESS);
}

// ---- Routing -------------------------------------------------------------------

HiiRouting::HiiRouting(Machine& Owner, HiiDatabase& Database, bool Install)
    : Owner_(Owner), Database_(Database) {
  Record_.Signature = kSignature;
  Record_.Owner = this;
  EFI_HII_CONFIG_ROUTING_PROTOCOL& P = Record_.Protocol;
  P.ExtractConfig = Forward<&HiiRouting::ExtractConfig>;
  P.ExportConfig = Forward<&HiiRouting::ExportConfig>;
  P.RouteConfig = Forward<&HiiRouting::RouteConfig>;
  P.BlockToConfig = Forward<&HiiRouting::BlockToConfig>;
  P.ConfigToBlock = Forward<&HiiRouting::ConfigToBlock>;
  Stub(P.GetAltConfig);
  // As with the string service, this installs on the database's handle and remembers whether that
  // succeeded.
  if (Install && Database_.Handle() != nullptr) {
    EFI_HANDLE Handle = Database_.Handle();
    Installed_ =
        !EFI_ERROR(Owner_.Handles().InstallProtocol(&Handle, gEfiHiiConfigRoutingProtocolGuid, &P));
  }
}

HiiRouting::~HiiRouting() {
  if (Installed_ && Owner_.Booted()) {
    Owner_.Handles().UninstallProtocol(Database_.Handle(), gEfiHiiConfigRoutingProtocolGuid,
                                       &Record_.Protocol);
  }
  Record_.Signature = 0;
}

HiiRouting* HiiRouting::From(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  const auto* R = reinterpret_cast<const Record*>(This);
  return R->Signature == kSignature ? R->Owner : nullptr;
}

EFI_STATUS HiiRouting::Log(const std::string& Line, EFI_STATUS Status) {
  Calls_.push_back(Line + " -> " + Hex(Status));
  return Status;
}

bool HiiRouting::Injected(Op Which, const char* Name, EFI_STATUS* Status) {
  auto It = FailNext_.find(Which);
  if (It == FailNext_.end()) return false;
  *Status = It->second;
  FailNext_.erase(It);
  Log(std::string(Name) + " (injected)", *Status);
  return true;
}

// Takes the first list whose driver handle carries a device path equal to Path byte for byte; the
// sizes are compared first. The search stops at that list even when its handle has no config
// access, and answers nullptr then.
EFI_HII_CONFIG_ACCESS_PROTOCOL* HiiRouting::AccessFor(const std::vector<UINT8>& Path) {
  for (const HiiDatabase::List& L : Database_.Lists()) {
    if (L.DriverHandle == nullptr) continue;
    auto* Dp = Owner_.Handles().Find<EFI_DEVICE_PATH_PROTOCOL>(L.DriverHandle);
    if (Dp == nullptr || dp::Size(Dp) != Path.size() ||
        std::memcmp(Dp, Path.data(), Path.size()) != 0) {
      continue;
    }
    return Owner_.Handles().Find<EFI_HII_CONFIG_ACCESS_PROTOCOL>(L.DriverHandle);
  }
  return nullptr;
}

EFI_STATUS HiiRouting::ExtractConfig(const CHAR16* Request, CHAR16** Progress, CHAR16** Results) {
  EFI_STATUS Status;
  if (Injected(Op::ExtractConfig, "ExtractConfig", &Status)) return Status;
  const std::string Line = "ExtractConfig " + Narrow(Request);
  if (Request == nullptr || Progress == nullptr || Results == nullptr) {
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  *Progress = const_cast<CHAR16*>(Request);
  std::u16string Out;
  // Each configuration string is handled in turn, with Progress set to its start. Any failure ends
  // the call there, discarding the answers already gathered.
  for (size_t Start : Starts(Request)) {
    const CHAR16* Part = Request + Start;
    *Progress = const_cast<CHAR16*>(Part);
    size_t ErrorAt = 0;
    auto Parsed = hii::ParseConfig(Part, &ErrorAt);
    if (!Parsed) return Log(Line, EFI_INVALID_PARAMETER);
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = AccessFor(Parsed->Path);
    if (Access == nullptr) return Log(Line, EFI_NOT_FOUND);
    // Only this part's parsed length is copied, so the driver receives a NUL-terminated string
    // holding just its own request.
    const std::u16string One(Part, Parsed->Length);
    CHAR16* Copy = PoolText(Owner_, One);
    if (Copy == nullptr) return Log(Line, EFI_OUT_OF_RESOURCES);
    CHAR16* DriverProgress = nullptr;
    CHAR16* Response = nullptr;
    Status = Access->ExtractConfig(Access, Copy, &DriverProgress, &Response);
    // The copy is freed right after the call, so DriverProgress, which may point into it, is never
    // read.
    Owner_.BootServices()->FreePool(Copy);
    if (EFI_ERROR(Status)) return Log(Line, Status);
    if (!Out.empty()) Out += u"&";
    Out += hii::ToU16(Response);
    if (Response != nullptr) Owner_.BootServices()->FreePool(Response);
  }
  CHAR16* Copy = PoolText(Owner_, Out);
  if (Copy == nullptr) return Log(Line, EFI_OUT_OF_RESOURCES);
  *Results = Copy;
  *Progress = const_cast<CHAR16*>(Request + hii::Length16(Request));
  return Log(Line, EFI_SUCCESS);
}

// Asks each distinct driver handle once for all of its stores with a null request. Drivers without
// config access, and drivers that fail, are skipped silently. Empty answers add nothing and no
// '&'.
EFI_STATUS HiiRouting::ExportConfig(CHAR16** Results) {
  EFI_STATUS Status;
  if (Injected(Op::ExportConfig, "ExportConfig", &Status)) return Status;
  if (Results == nullptr) return Log("ExportConfig", EFI_INVALID_PARAMETER);
  std::u16string Out;
  std::vector<EFI_HANDLE> Seen;
  for (const HiiDatabase::List& L : Database_.Lists()) {
    if (L.DriverHandle == nullptr) continue;
    bool Again = false;
    // Seen is a linear list, so a driver with several package lists is asked only once.
    for (EFI_HANDLE H : Seen) Again = Again || H == L.DriverHandle;
    if (Again) continue;
    Seen.push_back(L.DriverHandle);
    auto* Access = Owner_.Handles().Find<EFI_HII_CONFIG_ACCESS_PROTOCOL>(L.DriverHandle);
    if (Access == nullptr) continue;
    CHAR16* Progress = nullptr;
    CHAR16* Response = nullptr;
    if (EFI_ERROR(Access->ExtractConfig(Access, nullptr, &Progress, &Response))) continue;
    if (Response != nullptr && Response[0] != 0) {
      if (!Out.empty()) Out += u"&";
      Out += hii::ToU16(Response);
    }
    if (Response != nullptr) Owner_.BootServices()->FreePool(Response);
  }
  CHAR16* Copy = PoolText(Owner_, Out);
  if (Copy == nullptr) return Log("ExportConfig", EFI_OUT_OF_RESOURCES);
  *Results = Copy;
  return Log("ExportConfig", EFI_SUCCESS);
}

EFI_STATUS HiiRouting::RouteConfig(const CHAR16* Configuration, CHAR16** Progress) {
  EFI_STATUS Status;
  if (Injected(Op::RouteConfig, "RouteConfig", &Status)) return Status;
  const std::string Line = "RouteConfig " + Narrow(Configuration);
  if (Configuration == nullptr || Progress == nullptr) return Log(Line, EFI_INVALID_PARAMETER);
  *Progress = const_cast<CHAR16*>(Configuration);
  // Parts are routed in order. When a later part fails, the earlier parts have already been
  // written by their drivers and stay written.
  for (size_t Start : Starts(Configuration)) {
    const CHAR16* Part = Configuration + Start;
    *Progress = const_cast<CHAR16*>(Part);
    size_t ErrorAt = 0;
    auto Parsed = hii::ParseConfig(Part, &ErrorAt);
    if (!Parsed) return Log(Line, EFI_INVALID_PARAMETER);
    EFI_HII_CONFIG_ACCESS_PROTOCOL* Access = AccessFor(Parsed->Path);
    if (Access == nullptr) return Log(Line, EFI_NOT_FOUND);
    CHAR16* Copy = PoolText(Owner_, std::u16string(Part, Parsed->Length));
    if (Copy == nullptr) return Log(Line, EFI_OUT_OF_RESOURCES);
    CHAR16* DriverProgress = nullptr;
    Status = Access->RouteConfig(Access, Copy, &DriverProgress);
    Owner_.BootServices()->FreePool(Copy);
    if (EFI_ERROR(Status)) return Log(Line, Status);
  }
  *Progress = const_cast<CHAR16*>(Configuration + hii::Length16(Configuration));
  return Log(Line, EFI_SUCCESS);
}

// This member has no fault injection. It echoes the request's header and fills each block's value
// from the caller's Block.
EFI_STATUS HiiRouting::BlockToConfig(const CHAR16* ConfigRequest, const UINT8* Block,
                                     UINTN BlockSize, CHAR16** Config, CHAR16** Progress) {
  const std::string Line = "BlockToConfig " + Narrow(ConfigRequest);
  if (ConfigRequest == nullptr || Progress == nullptr || Config == nullptr ||
      (Block == nullptr && BlockSize > 0)) {
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  *Progress = const_cast<CHAR16*>(ConfigRequest);
  size_t ErrorAt = 0;
  auto Parsed = hii::ParseConfig(ConfigRequest, &ErrorAt);
  if (!Parsed) {
    *Progress = const_cast<CHAR16*>(ConfigRequest + ErrorAt);
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  const size_t HeaderEnd = Parsed->Blocks.empty() ? Parsed->Length : Parsed->Blocks[0].At;
  std::u16string Out(ConfigRequest, HeaderEnd);
  for (const hii::ConfigBlock& B : Parsed->Blocks) {
    // The same overflow-free bounds test as in the driver. An out-of-range block answers
    // EFI_DEVICE_ERROR, and width 0 is not rejected here.
    if (B.Offset > BlockSize || B.Width > BlockSize - B.Offset) {
      *Progress = const_cast<CHAR16*>(ConfigRequest + B.At);
      return Log(Line, EFI_DEVICE_ERROR);
    }
    const std::vector<UINT8> Value(Block + B.Offset, Block + B.Offset + B.Width);
    Out += hii::ConfigBlockText(B.Offset, B.Width, &Value);
  }
  CHAR16* Copy = PoolText(Owner_, Out);
  if (Copy == nullptr) return Log(Line, EFI_OUT_OF_RESOURCES);
  *Config = Copy;
  *Progress = const_cast<CHAR16*>(ConfigRequest + Parsed->Length);
  return Log(Line, EFI_SUCCESS);
}

// No fault injection here either. All blocks are checked and the size is settled before any byte
// is written, so EFI_BUFFER_TOO_SMALL leaves Block untouched.
EFI_STATUS HiiRouting::ConfigToBlock(const CHAR16* ConfigResp, UINT8* Block, UINTN* BlockSize,
                                     CHAR16** Progress) {
  const std::string Line = "ConfigToBlock " + Narrow(ConfigResp);
  if (ConfigResp == nullptr || Progress == nullptr || BlockSize == nullptr ||
      (Block == nullptr && *BlockSize > 0)) {
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  *Progress = const_cast<CHAR16*>(ConfigResp);
  size_t ErrorAt = 0;
  auto Parsed = hii::ParseConfig(ConfigResp, &ErrorAt);
  if (!Parsed) {
    *Progress = const_cast<CHAR16*>(ConfigResp + ErrorAt);
    return Log(Line, EFI_INVALID_PARAMETER);
  }
  UINTN Needed = 0;
  for (const hii::ConfigBlock& B : Parsed->Blocks) {
    if (!B.Value || B.Value->size() > B.Width) {
      *Progress = const_cast<CHAR16*>(ConfigResp + B.At);
      return Log(Line, EFI_INVALID_PARAMETER);
    }
    // Needed is the furthest block end. Example: blocks at (offset 0, width 2) and (offset 4,
    // width 4) need 8 bytes.
    if (B.Offset + B.Width > Needed) Needed = B.Offset + B.Width;
  }
  if (*BlockSize < Needed) {
    *BlockSize = Needed;
    return Log(Line, EFI_BUFFER_TOO_SMALL);
  }
  for (const hii::ConfigBlock& B : Parsed->Blocks) {
    for (size_t I = 0; I < B.Width; ++I) {
      // Missing value bytes are zeroed. Bytes between blocks are left as they were, and an
      // overlapping later block wins.
      Block[B.Offset + I] = I < B.Value->size() ? (*B.Value)[I] : 0;
    }
  }
  *BlockSize = Needed;
  *Progress = const_cast<CHAR16*>(ConfigResp + Parsed->Length);
  return Log(Line, EFI_SUCCESS);
}

}  // namespace sim
