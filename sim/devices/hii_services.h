// sim::HiiStrings and sim::HiiRouting: the HII string service and the
// configuration routing over the machine's HII database
// (sim/devices/hii_database.h), installed on the database's handle as
// firmware installs them.
//
// HiiStrings (EFI_HII_STRING_PROTOCOL):
//   GetString(Language, PackageList, StringId, String, StringSize)
//     - NULL Language or StringSize, StringId 0, or NULL String with a
//       non-zero *StringSize: EFI_INVALID_PARAMETER;
//     - a PackageList the database does not hold: EFI_NOT_FOUND;
//     - no string package whose tag is Language (compared without case):
//       EFI_INVALID_LANGUAGE;
//     - an id without text (beyond the blocks, skipped, a malformed block
//       on the way): EFI_NOT_FOUND;
//     - *StringSize smaller than the text and its NUL in bytes:
//       EFI_BUFFER_TOO_SMALL with the size needed; else the text is copied.
//     *StringFontInfo, when asked for, is set to NULL.
//   GetLanguages: the list's tags joined by ';' (same size rules).
//   NewString, SetString, GetSecondaryLanguages: EFI_UNSUPPORTED.
//
// HiiRouting (EFI_HII_CONFIG_ROUTING_PROTOCOL):
//   ExtractConfig / RouteConfig take one or more <ConfigRequest>s (or
//   <ConfigResp>s), each starting with "GUID="; each goes to the HII Config
//   Access of the handle whose device path is the header's PATH and for
//   which the database holds a package list. NULL Request/Configuration or
//   Progress (or Results): EFI_INVALID_PARAMETER; a text that is not a
//   configuration string: EFI_INVALID_PARAMETER; no such handle, no Config
//   Access there: EFI_NOT_FOUND; the driver's error is passed on. *Progress
//   points into the caller's text where the failing part begins, or at its
//   NUL. ExtractConfig's responses are joined by '&' into new pool memory.
//   ExportConfig: every Config Access of a handle with a package list asked
//   with a NULL request, joined. BlockToConfig and ConfigToBlock fill or
//   read a byte block by a request's or response's blocks. GetAltConfig:
//   EFI_UNSUPPORTED.
//
// Both log every call; FailNext makes the next call of a member answer a
// status. Build them after the database and destroy them before it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "uefi/protocol/hii.h"

namespace sim {

class Machine;
class HiiDatabase;

class HiiStrings {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'h', 's', 't');
  enum class Op { GetString, GetLanguages };

  HiiStrings(Machine& Owner, HiiDatabase& Database, bool Install = true);
  ~HiiStrings();
  HiiStrings(const HiiStrings&) = delete;
  HiiStrings& operator=(const HiiStrings&) = delete;

  EFI_HII_STRING_PROTOCOL* Protocol() { return &Record_.Protocol; }
  const std::vector<std::string>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  void FailNext(Op Which, EFI_STATUS Status) { FailNext_[Which] = Status; }

  EFI_STATUS GetString(const CHAR8* Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                       CHAR16* String, UINTN* StringSize, EFI_FONT_INFO** StringFontInfo);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8* Languages, UINTN* LanguagesSize);

  static HiiStrings* From(const EFI_HII_STRING_PROTOCOL* This);

 private:
  struct Record {
    EFI_HII_STRING_PROTOCOL Protocol;
    UINT32 Signature;
    HiiStrings* Owner;
  };
  EFI_STATUS Log(const std::string& Line, EFI_STATUS Status);
  bool Injected(Op Which, const char* Name, EFI_STATUS* Status);

  Machine& Owner_;
  HiiDatabase& Database_;
  Record Record_{};
  bool Installed_ = false;
  std::vector<std::string> Calls_;
  std::map<Op, EFI_STATUS> FailNext_;
};

class HiiRouting {
 public:
  static constexpr UINT32 kSignature = Signature32('s', 'h', 'r', 't');
  enum class Op { ExtractConfig, RouteConfig, ExportConfig };

  HiiRouting(Machine& Owner, HiiDatabase& Database, bool Install = true);
  ~HiiRouting();
  HiiRouting(const HiiRouting&) = delete;
  HiiRouting& operator=(const HiiRouting&) = delete;

  EFI_HII_CONFIG_ROUTING_PROTOCOL* Protocol() { return &Record_.Protocol; }
  const std::vector<std::string>& Calls() const { return Calls_; }
  void ClearCalls() { Calls_.clear(); }
  void FailNext(Op Which, EFI_STATUS Status) { FailNext_[Which] = Status; }

  EFI_STATUS ExtractConfig(const CHAR16* Request, CHAR16** Progress, CHAR16** Results);
  EFI_STATUS ExportConfig(CHAR16** Results);
  EFI_STATUS RouteConfig(const CHAR16* Configuration, CHAR16** Progress);
  EFI_STATUS BlockToConfig(const CHAR16* ConfigRequest, const UINT8* Block, UINTN BlockSize,
                           CHAR16** Config, CHAR16** Progress);
  EFI_STATUS ConfigToBlock(const CHAR16* ConfigResp, UINT8* Block, UINTN* BlockSize,
                           CHAR16** Progress);

  static HiiRouting* From(const EFI_HII_CONFIG_ROUTING_PROTOCOL* This);

 private:
  struct Record {
    EFI_HII_CONFIG_ROUTING_PROTOCOL Protocol;
    UINT32 Signature;
    HiiRouting* Owner;
  };
  // The Config Access of the handle whose device path is Path and that has
  // a package list; nullptr when none.
  EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessFor(const std::vector<UINT8>& Path);
  EFI_STATUS Log(const std::string& Line, EFI_STATUS Status);
  bool Injected(Op Which, const char* Name, EFI_STATUS* Status);

  Machine& Owner_;
  HiiDatabase& Database_;
  Record Record_{};
  bool Installed_ = false;
  std::vector<std::string> Calls_;
  std::map<Op, EFI_STATUS> FailNext_;
};

}  // namespace sim
