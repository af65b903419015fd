// sim::ConfigEngine: the configuration engine of the machine's environment,
// the caller of every ZYN_COMPONENT_PROTOCOL instance.
//
// It calls a published instance the way the engine does:
//   - IdentifyInstance;
//   - GetInstance with Revision 1, first for instance 0, then for the
//     instance the member wrote into NextInstance, until it writes
//     ZYN_INSTANCE_NONE. A member that leaves NextInstance unwritten (the
//     engine presets it to kNextUnwritten) is asked in the fixed order 0, 2.
//     EFI_NOT_FOUND ends the walk; another error is recorded and the walk
//     goes on in the fixed order. An instance asked before, or more than
//     MaxDocuments requests, ends it too (with a finding);
//   - keeps the current-values text (instance 0) of each component as its
//     stored document;
//   - VerifyInstance and SetInstance with a Stored pair {stored document,
//     run-mode document} and New empty (compare with / restore the stored
//     document) or New carrying a pair {empty, pending document}. Tests can
//     also pass New in the odd shapes a member must tell apart (NULL, Size
//     16 with Data, Size 0 with Data).
//
// Every text the engine hands in is pool memory it allocated; every text a
// member hands back is freed with FreePool through the machine's boot
// services after the engine has read it. The engine tells from the pool
// whether a member freed (took over) a text it was given, so it never frees
// a block twice and knows what each member took. What a member must not do is
// recorded as a finding: a returned text that is not a live pool block, a
// Size that does not match the text, a GetInstance result Kind other than 1
// with a text (status texts and a stored document put back are written as
// Size and Data alone, so their Kind is not looked at),
// a text written into a block that was passed holding a text the member did
// not free, a text returned with an error status.
//
// pExtStatus: by default zeroed before every VerifyInstance; with
// ExtStatusPolicy::Carry the word keeps its value from call to call of a
// component (starting at ExtStatusSeed), to see whether a member ORs into it
// or resets it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zyn_component.h"

namespace sim {

class Machine;

// The run-mode document the engine hands in Stored.Second: RunMode with
// Mode ("Restore" or "Normal"), SetServiceTag ("True" or "False"), Bios
// (first child SetServiceTag again, second child ServiceTag holding
// ServiceTag), StopOnError ("True" or "False") and Raid (first child
// PreserveVD, "True" or "False"), in that order. Every element stands
// together with its text, so the substrings "<Mode>Restore",
// "<Mode>Normal" and "<SetServiceTag>True" are found as they are.
std::string ZynRunModeText(bool Restore, bool SetServiceTag = false,
                           const std::string& ServiceTag = "", bool StopOnError = false,
                           bool PreserveVD = true);

enum class ExtStatusPolicy { ZeroEachCall, Carry };

struct ConfigEngineOptions {
  std::string RunMode = ZynRunModeText(false);
  ExtStatusPolicy ExtStatus = ExtStatusPolicy::ZeroEachCall;
  UINT32 ExtStatusSeed = 0;
  UINT32 Revision = ZYN_COMPONENT_PROTOCOL_REVISION;  // Param.Revision passed
  UINT32 MaxDocuments = 8;
};

// What NextInstance holds before each GetInstance: no member writes it.
constexpr UINT32 kNextUnwritten = 0xA5A5A5A5;

// A text a member left in a block, as found after the call.
struct ReturnedText {
  UINT32 Kind = 0;
  UINT32 Size = 0;
  bool HasData = false;  // Data was not NULL
  bool Pool = false;     // Data was a live pool block (the engine freed it)
  std::string Text;      // read when Pool (up to the first NUL within Size)
};

// One GetInstance.
struct EngineDocument {
  UINT32 Instance = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<UINT32> NextInstance;  // nullopt: not written
  std::optional<ReturnedText> Result;  // nullopt: Result left {0, 0, NULL}
};

// How the engine passes Stored.
struct StoredArgument {
  bool Null = false;                    // pass a NULL pointer
  std::optional<std::string> Document;  // Stored.First; nullopt: {0, 0, NULL}
  std::optional<std::string> RunMode;   // Stored.Second; nullopt: the options' run mode
  // Stored itself is the document text {1, length + 1, Document} (the form
  // the direct-HII members read), no pair and no run mode.
  bool AsText = false;
};

// How the engine passes New.
struct NewArgument {
  enum class Shape {
    Null,   // a NULL pointer
    Empty,  // {0, 0, NULL}
    Pair,   // {1, 32, pair {empty, Document}}
    Raw,    // {1, RawSize, the same pair}: not a pair when RawSize < 32
  };
  Shape Form = Shape::Empty;
  std::optional<std::string> Document;  // New.Second; nullopt: {0, 0, NULL}
  UINT32 RawSize = 0;
};

// One SetInstance or VerifyInstance.
struct MemberCall {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 ExtStatusIn = 0;                   // VerifyInstance: the word before the call
  UINT32 ExtStatusOut = 0;                  // and after it
  std::optional<ReturnedText> NewFirst;     // New.First written (New carried a pair)
  std::optional<ReturnedText> NewItself;    // New written (New passed empty)
  std::optional<ReturnedText> StoredFirst;  // Stored.First holding a new text
  bool TookStored = false;                  // the member freed the stored document
  bool TookRunMode = false;                 // ... the run-mode document
  bool TookNewDocument = false;             // ... New.Second
};

// The engine's view of one instance.
struct EngineComponent {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS IdentifyStatus = EFI_SUCCESS;
  ZYN_COMPONENT_IDENTITY Identity{};
  std::vector<EngineDocument> Documents;
  // DEVICE_LOCATION_PROTOCOL's answer for the handle's device path.
  bool LocationAsked = false;
  EFI_STATUS LocationStatus = EFI_SUCCESS;
  std::optional<std::string> LocationName;
  std::optional<std::string> Fqdd;
};

class ConfigEngine {
 public:
  explicit ConfigEngine(Machine& Owner, ConfigEngineOptions Options = {});
  ~ConfigEngine();
  ConfigEngine(const ConfigEngine&) = delete;
  ConfigEngine& operator=(const ConfigEngine&) = delete;

  ConfigEngineOptions& Options() { return Options_; }

  // Every handle carrying ZYN_COMPONENT_PROTOCOL, in handle order.
  std::vector<EFI_HANDLE> Instances();
  ZYN_COMPONENT_PROTOCOL* Protocol(EFI_HANDLE Handle);

  EFI_STATUS Identify(EFI_HANDLE Handle, ZYN_COMPONENT_IDENTITY* Identity);
  // One GetInstance of Instance.
  EngineDocument Get(EFI_HANDLE Handle, UINT32 Instance);
  // The walk over the documents; keeps the first current-values text (when
  // nothing is kept yet) as the stored document.
  std::vector<EngineDocument> ReadDocuments(EFI_HANDLE Handle);

  // The stored document of a component (what an earlier boot kept).
  void Keep(EFI_HANDLE Handle, std::string Document) { Stored_[Handle] = std::move(Document); }
  std::optional<std::string> Kept(EFI_HANDLE Handle) const;
  void Forget(EFI_HANDLE Handle) { Stored_.erase(Handle); }

  // The members with arguments in any shape.
  MemberCall Verify(EFI_HANDLE Handle, const StoredArgument& Stored, const NewArgument& New,
                    UINT32 Instance = 0);
  MemberCall Set(EFI_HANDLE Handle, const StoredArgument& Stored, const NewArgument& New,
                 UINT32 Instance = 0);

  // The engine's own calls: with the kept document and the run mode.
  MemberCall VerifyStored(EFI_HANDLE Handle);
  MemberCall VerifyPending(EFI_HANDLE Handle, const std::string& Pending);
  MemberCall Restore(EFI_HANDLE Handle);
  MemberCall Apply(EFI_HANDLE Handle, const std::string& Document);
  // SetInstance with Document passed in Stored itself as a text and New
  // empty: the restore the direct-HII members take.
  MemberCall RestoreText(EFI_HANDLE Handle, const std::string& Document);

  // Identity, documents and location of one instance / of all of them.
  EngineComponent Survey(EFI_HANDLE Handle);
  std::vector<EngineComponent> SurveyAll();

  // Misuse seen so far, one line each ("GetInstance 0 of component #1: ...").
  const std::vector<std::string>& Findings() const { return Findings_; }
  std::vector<std::string> TakeFindings();

  // Printable lines of a survey (what zynengine.efi shows), without line ends.
  static std::vector<std::string> Describe(const EngineComponent& Component, UINTN Number);
  // "Success", "Not Found", ... as %r prints it.
  static std::string StatusName(EFI_STATUS Status);
  // A printable form of a text: bytes below 0x20 or above 0x7E as \xHH.
  static std::string Printable(const std::string& Text);

 private:
  struct Call;
  MemberCall Run(EFI_HANDLE Handle, bool IsVerify, const StoredArgument& Stored,
                 const NewArgument& New, UINT32 Instance);
  void Finding(EFI_HANDLE Handle, const std::string& What, const std::string& Line);
  // "component #N", numbered in the order the engine first names them.
  std::string HandleName(EFI_HANDLE Handle);

  Machine& Owner_;
  ConfigEngineOptions Options_;
  std::map<EFI_HANDLE, std::string> Stored_;
  std::map<EFI_HANDLE, UINT32> Carried_;  // pExtStatus under Carry
  std::map<EFI_HANDLE, size_t> Numbers_;
  std::vector<std::string> Findings_;
};

}  // namespace sim
