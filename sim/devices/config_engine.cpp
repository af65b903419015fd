// sim::ConfigEngine: calls ZYN_COMPONENT_PROTOCOL instances as the
// environment's configuration engine does, and records what they return.
#include "sim/devices/config_engine.h"

#include <cstdio>
#include <cstring>

#include "device_location.h"
#include "sim/handles.h"
#include "sim/machine.h"
#include "sim/pool.h"
#include "sim/utf8.h"
#include "support/print.h"

namespace sim {
namespace {

// This is uppercase hex with a 0x prefix: 255 gives "0xFF".
std::string Hex(UINT64 Value) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof(Buffer), "0x%llX", static_cast<unsigned long long>(Value));
  return Buffer;
}

}  // namespace

// The SetServiceTag element appears twice, once at top level and once inside Bios. For example,
// Restore false gives "<Mode>Normal</Mode>". The service tag is inserted as given.
std::string ZynRunModeText(bool Restore, bool SetServiceTag, const std::string& ServiceTag,
                           bool StopOnError, bool PreserveVD) {
  auto Word = [](bool Value) { return std::string(Value ? "True" : "False"); };
  const std::string SetTag = "<SetServiceTag>" + Word(SetServiceTag) + "</SetServiceTag>";
  return std::string("<?xml version=\"1.0\"?><RunMode><Mode>") + (Restore ? "Restore" : "Normal") +
         "</Mode>" + SetTag + "<Bios>" + SetTag + "<ServiceTag>" + ServiceTag +
         "</ServiceTag></Bios><StopOnError>" + Word(StopOnError) +
         "</StopOnError><Raid><PreserveVD>" + Word(PreserveVD) + "</PreserveVD></Raid></RunMode>";
}

// The pool blocks of one member call: what the engine handed in, so that it
// can tell afterwards what the member took and free the rest.
struct ConfigEngine::Call {
  // One Call lives for exactly one member call, and every block it allocates is tracked in Owned.
  explicit Call(ConfigEngine& Engine) : E(Engine) {}
  ~Call() {
    // Only blocks still live are freed, so a block the member already freed is not freed a second
    // time.
    for (VOID* Block : Owned) FreeIfLive(Block);
  }

  // A pool copy of Text with its NUL, remembered for freeing; NULL when the
  // pool refuses (the call then reports EFI_OUT_OF_RESOURCES).
  CHAR8* Text(const std::string& Value) {
    VOID* Block = Allocate(Value.size() + 1);
    if (Block != nullptr) std::memcpy(Block, Value.c_str(), Value.size() + 1);
    return static_cast<CHAR8*>(Block);
  }
  VOID* Allocate(UINTN Size) {
    VOID* Block = nullptr;
    // Failed stays set once any allocation fails; Run checks it before calling the member.
    if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Size, &Block))) {
      Failed = true;
      return nullptr;
    }
    Owned.push_back(Block);
    return Block;
  }
  // A block holding Value, or {0, 0, NULL} for no value.
  ZYN_DATA_BLOCK Block(const std::optional<std::string>& Value) {
    // Size counts the NUL, so "abc" gives Size 4.
    if (!Value) return ZYN_DATA_BLOCK{0, 0, nullptr};
    return ZYN_DATA_BLOCK{ZYN_BLOCK_TEXT, UINT32(Value->size() + 1), Text(*Value)};
  }

  bool Live(const VOID* Block) const {
    // Liveness is judged by the machine's pool tracker, which is how the engine tells that a
    // member freed a block.
    return Block != nullptr && E.Owner_.Pool().IsLiveBlock(Block);
  }
  void FreeIfLive(VOID* Block) {
    if (Live(Block)) Bs()->FreePool(Block);
  }
  EFI_BOOT_SERVICES* Bs() const { return E.Owner_.BootServices(); }

  // Reads the text a member left in Block, checks its form and frees it.
  // What names the block in findings. Kind is checked only on a GetInstance
  // result (CheckKind): a status text or a stored document put back is
  // written as Size and Data alone, and Kind is never read.
  ReturnedText Take(EFI_HANDLE Handle, const ZYN_DATA_BLOCK& Result, const std::string& What,
                    bool CheckKind = false) {
    // Kind, Size and whether Data was set are recorded even when no text can be read.
    ReturnedText Out;
    Out.Kind = Result.Kind;
    Out.Size = Result.Size;
    Out.HasData = Result.Data != nullptr;
    if (!Out.HasData) return Out;
    Out.Pool = Live(Result.Data);
    if (!Out.Pool) {
      E.Finding(Handle, What, "the text is not a live pool block");
      return Out;
    }
    UINTN Capacity = 0;
    // The block's capacity is found by matching the exact start address among the live blocks.
    for (const Pool::BlockInfo& Info : E.Owner_.Pool().LiveBlocks()) {
      if (Info.Address == Result.Data) Capacity = Info.Size;
    }
    const auto* Bytes = static_cast<const char*>(Result.Data);
    UINTN Length = 0;
    while (Length < Capacity && Bytes[Length] != '\0') ++Length;
    Out.Text.assign(Bytes, Length);
    if (Length == Capacity) {
      E.Finding(Handle, What, "the text has no NUL inside its pool block");
    } else if (UINTN(Result.Size) != Length + 1) {
      E.Finding(Handle, What,
                "Size " + std::to_string(Result.Size) + ", but the text and its NUL are " +
                    std::to_string(Length + 1) + " bytes");
    }
    if (CheckKind && Result.Kind != ZYN_BLOCK_TEXT) {
      E.Finding(Handle, What, "Kind " + std::to_string(Result.Kind) + " on a returned text");
    }
    // A live text is freed even when findings were raised; a block that is not from the pool was
    // returned earlier and is never freed.
    Bs()->FreePool(Result.Data);
    return Out;
  }

  ConfigEngine& E;
  std::vector<VOID*> Owned;
  bool Failed = false;
};

ConfigEngine::ConfigEngine(Machine& Owner, ConfigEngineOptions Options)
    : Owner_(Owner), Options_(std::move(Options)) {}

ConfigEngine::~ConfigEngine() = default;

// A lookup error, such as no instances installed, gives an empty list. The handle buffer from
// LocateHandleBuffer is freed after copying.
std::vector<EFI_HANDLE> ConfigEngine::Instances() {
  UINTN Count = 0;
  EFI_HANDLE* Buffer = nullptr;
  EFI_STATUS Status = Owner_.BootServices()->LocateHandleBuffer(
      ByProtocol, &gZynComponentProtocolGuid, nullptr, &Count, &Buffer);
  std::vector<EFI_HANDLE> Out;
  if (EFI_ERROR(Status)) return Out;
  Out.assign(Buffer, Buffer + Count);
  Owner_.BootServices()->FreePool(Buffer);
  return Out;
}

// This gives null when the handle does not carry the component protocol.
ZYN_COMPONENT_PROTOCOL* ConfigEngine::Protocol(EFI_HANDLE Handle) {
  VOID* Interface = nullptr;
  EFI_STATUS Status = Owner_.BootServices()->HandleProtocol(
      Handle, const_cast<EFI_GUID*>(&gZynComponentProtocolGuid), &Interface);
  return EFI_ERROR(Status) ? nullptr : static_cast<ZYN_COMPONENT_PROTOCOL*>(Interface);
}

EFI_STATUS ConfigEngine::Identify(EFI_HANDLE Handle, ZYN_COMPONENT_IDENTITY* Identity) {
  ZYN_COMPONENT_PROTOCOL* Zyn = Protocol(Handle);
  if (Zyn == nullptr) return EFI_NOT_FOUND;
  return Zyn->IdentifyInstance(Zyn, Identity);
}

EngineDocument ConfigEngine::Get(EFI_HANDLE Handle, UINT32 Instance) {
  EngineDocument Doc;
  Doc.Instance = Instance;
  ZYN_COMPONENT_PROTOCOL* Zyn = Protocol(Handle);
  if (Zyn == nullptr) {
    Doc.Status = EFI_NOT_FOUND;
    return Doc;
  }
  Call C(*this);
  // NextInstance is preset to kNextUnwritten so the engine can tell whether the member wrote it at
  // all.
  ZYN_INSTANCE_PARAM Param{Options_.Revision, Instance, kNextUnwritten};
  ZYN_DATA_BLOCK Result{0, 0, nullptr};
  Doc.Status = Zyn->GetInstance(Zyn, &Param, &Result);
  if (Param.NextInstance != kNextUnwritten) Doc.NextInstance = Param.NextInstance;
  // A member must leave Revision and Instance as it got them.
  if (Param.Revision != Options_.Revision || Param.Instance != Instance) {
    Finding(Handle, "GetInstance " + std::to_string(Instance), "changed Revision or Instance");
  }
  const std::string What = "GetInstance " + std::to_string(Instance);
  if (EFI_ERROR(Doc.Status) && Result.Data != nullptr) {
    Finding(Handle, What, "a text returned with " + StatusName(Doc.Status));
  }
  if (!EFI_ERROR(Doc.Status) && Result.Data == nullptr) {
    Finding(Handle, What, "Success without a text");
  }
  // A Result left at all zeros means the member never touched it, so there is nothing to take. The
  // Kind check applies only here, to a GetInstance result.
  if (Result.Data != nullptr || Result.Size != 0 || Result.Kind != 0) {
    Doc.Result = C.Take(Handle, Result, What, true);
  }
  return Doc;
}

std::vector<EngineDocument> ConfigEngine::ReadDocuments(EFI_HANDLE Handle) {
  // Fixed order for members that do not write NextInstance.
  constexpr UINT32 kFixedOrder[] = {ZYN_INSTANCE_CURRENT, ZYN_INSTANCE_POSSIBLE};
  std::vector<EngineDocument> Docs;
  std::vector<UINT32> Asked;
  UINT32 Instance = ZYN_INSTANCE_CURRENT;
  // FixedNext starts at 1 because entry 0, the current document, is asked first.
  size_t FixedNext = 1;
  for (;;) {
    if (Docs.size() >= Options_.MaxDocuments) {
      Finding(Handle, "GetInstance",
              "more than " + std::to_string(Options_.MaxDocuments) + " documents; the walk stops");
      break;
    }
    Asked.push_back(Instance);
    Docs.push_back(Get(Handle, Instance));
    const EngineDocument& Doc = Docs.back();
    // The first successful, pool-backed current document is kept per handle as the stored
    // document. Later walks never overwrite it.
    if (Doc.Status == EFI_SUCCESS && Doc.Result && Doc.Result->Pool &&
        (Instance == ZYN_INSTANCE_CURRENT || Instance == ZYN_INSTANCE_CURRENT_ALT) &&
        Stored_.count(Handle) == 0) {
      Stored_[Handle] = Doc.Result->Text;
    }
    // The walk ends on EFI_NOT_FOUND, on NextInstance NONE, on a repeated instance, or on the
    // MaxDocuments cap.
    if (Doc.Status == EFI_NOT_FOUND) break;
    if (Doc.NextInstance) {
      if (*Doc.NextInstance == ZYN_INSTANCE_NONE) break;
      Instance = *Doc.NextInstance;
      bool Seen = false;
      for (UINT32 Earlier : Asked) Seen = Seen || Earlier == Instance;
      if (Seen) {
        Finding(Handle, "GetInstance " + std::to_string(Doc.Instance),
                "NextInstance " + std::to_string(Instance) + " was asked already; the walk stops");
        break;
      }
      continue;
    }
    // A member that never writes NextInstance is asked CURRENT, then POSSIBLE. FixedNext then
    // reaches 2 and the walk ends with two documents.
    if (FixedNext >= sizeof(kFixedOrder) / sizeof(kFixedOrder[0])) break;
    Instance = kFixedOrder[FixedNext++];
  }
  return Docs;
}

// This gives nullopt until ReadDocuments has kept a current document for the handle.
std::optional<std::string> ConfigEngine::Kept(EFI_HANDLE Handle) const {
  auto It = Stored_.find(Handle);
  if (It == Stored_.end()) return std::nullopt;
  return It->second;
}

// Verify and Set share this path: build the arguments in pool blocks, call the member, then
// compare every slot with its snapshot to see what the member freed or wrote.
MemberCall ConfigEngine::Run(EFI_HANDLE Handle, bool IsVerify, const StoredArgument& Stored,
                             const NewArgument& New, UINT32 Instance) {
  MemberCall Out;
  const std::string Member = IsVerify ? "VerifyInstance" : "SetInstance";
  ZYN_COMPONENT_PROTOCOL* Zyn = Protocol(Handle);
  if (Zyn == nullptr) {
    Out.Status = EFI_NOT_FOUND;
    return Out;
  }
  Call C(*this);

  // Stored: {Kind 1, Size 32, pair {stored document, run-mode document}}.
  ZYN_DATA_BLOCK StoredBlock{0, 0, nullptr};
  ZYN_DATA_PAIR* StoredPair = nullptr;
  // With AsText, Stored is a plain text block instead of a pair. In the pair form, Second holds
  // the given run mode, or the options' run mode when none is given.
  if (!Stored.Null && Stored.AsText) {
    StoredBlock = C.Block(Stored.Document);
  } else if (!Stored.Null) {
    StoredPair = static_cast<ZYN_DATA_PAIR*>(C.Allocate(sizeof(ZYN_DATA_PAIR)));
    if (StoredPair != nullptr) {
      StoredPair->First = C.Block(Stored.Document);
      StoredPair->Second = C.Block(Stored.RunMode ? *Stored.RunMode : Options_.RunMode);
    }
    // If the pair allocation failed, Failed is set and the call stops at the check below before
    // the block is ever passed.
    StoredBlock = ZYN_DATA_BLOCK{ZYN_BLOCK_TEXT, ZYN_DATA_PAIR_SIZE, StoredPair};
  }
  // New: in the shape asked.
  ZYN_DATA_BLOCK NewBlock{0, 0, nullptr};
  ZYN_DATA_PAIR* NewPair = nullptr;
  // Pair and Raw both pass a pair with an empty First and the document in Second. Raw declares the
  // caller's RawSize instead of the pair size. Any other non-Null shape passes an empty block.
  if (New.Form == NewArgument::Shape::Pair || New.Form == NewArgument::Shape::Raw) {
    NewPair = static_cast<ZYN_DATA_PAIR*>(C.Allocate(sizeof(ZYN_DATA_PAIR)));
    if (NewPair != nullptr) {
      NewPair->First = ZYN_DATA_BLOCK{0, 0, nullptr};
      NewPair->Second = C.Block(New.Document);
    }
    NewBlock = ZYN_DATA_BLOCK{
        ZYN_BLOCK_TEXT, New.Form == NewArgument::Shape::Pair ? ZYN_DATA_PAIR_SIZE : New.RawSize,
        NewPair};
  }
  // Failed covers every allocation, including the texts inside the pairs.
  if (C.Failed) {
    Out.Status = EFI_OUT_OF_RESOURCES;
    Finding(Handle, Member, "the engine could not allocate its arguments");
    return Out;
  }
  // These snapshots hold the pointers the engine passed, for the comparisons after the call. With
  // AsText, the text block is placed in First so that TookStored works the same way for both
  // forms.
  ZYN_DATA_PAIR StoredBefore = StoredPair != nullptr ? *StoredPair : ZYN_DATA_PAIR{};
  if (Stored.AsText) StoredBefore.First = StoredBlock;
  const ZYN_DATA_PAIR NewBefore = NewPair != nullptr ? *NewPair : ZYN_DATA_PAIR{};
  ZYN_DATA_BLOCK* StoredArg = Stored.Null ? nullptr : &StoredBlock;
  ZYN_DATA_BLOCK* NewArg = New.Form == NewArgument::Shape::Null ? nullptr : &NewBlock;
  ZYN_INSTANCE_PARAM Param{Options_.Revision, Instance, kNextUnwritten};

  if (IsVerify) {
    UINT32 Word = 0;
    // Under Carry, the word starts from what this handle last returned, or from the seed the first
    // time. Other policies pass 0.
    if (Options_.ExtStatus == ExtStatusPolicy::Carry) {
      auto It = Carried_.find(Handle);
      Word = It == Carried_.end() ? Options_.ExtStatusSeed : It->second;
    }
    Out.ExtStatusIn = Word;
    Out.Status = Zyn->VerifyInstance(Zyn, &Param, StoredArg, NewArg, &Word);
    Out.ExtStatusOut = Word;
    // The returned word is remembered whatever the policy.
    Carried_[Handle] = Word;
  } else {
    Out.Status = Zyn->SetInstance(Zyn, &Param, StoredArg, NewArg);
  }

  // A text counts as taken when the block the engine passed is no longer live, meaning the member
  // freed it.
  Out.TookStored = StoredBefore.First.Data != nullptr && !C.Live(StoredBefore.First.Data);
  Out.TookRunMode = StoredBefore.Second.Data != nullptr && !C.Live(StoredBefore.Second.Data);
  Out.TookNewDocument = NewBefore.Second.Data != nullptr && !C.Live(NewBefore.Second.Data);

  // A block the engine passed holding a text may get a new text only when
  // the member freed the old one.
  auto Replaced = [&](ZYN_DATA_BLOCK& Now, const ZYN_DATA_BLOCK& Before, const std::string& What,
                      std::optional<ReturnedText>* Into) {
    // A slot that still holds the engine's pointer, or that was cleared, needs no check.
    if (Now.Data == Before.Data || Now.Data == nullptr) return;
    if (Before.Data != nullptr && C.Live(Before.Data)) {
      Finding(Handle, Member + " " + What, "a text written over a text the member did not free");
    }
    ReturnedText Text = C.Take(Handle, Now, Member + " " + What);
    // Into is null for slots where no returned text is expected; a text there is taken and
    // reported.
    if (Into != nullptr) {
      *Into = Text;
    } else {
      Finding(Handle, Member + " " + What, "a text written into an argument block");
    }
  };
  if (StoredPair != nullptr) {
    Replaced(StoredPair->First, StoredBefore.First, "Stored.First", &Out.StoredFirst);
    Replaced(StoredPair->Second, StoredBefore.Second, "Stored.Second", nullptr);
  }
  if (NewPair != nullptr) {
    Replaced(NewPair->First, NewBefore.First, "New.First", &Out.NewFirst);
    Replaced(NewPair->Second, NewBefore.Second, "New.Second", nullptr);
    // The member replaced the pair pointer itself. Any text it put there is taken so that it is
    // not lost.
    if (NewBlock.Data != NewPair) {
      Finding(Handle, Member + " New", "a block that held a pair was written");
      if (NewBlock.Data != nullptr) Out.NewItself = C.Take(Handle, NewBlock, Member + " New");
    }
  } else if (NewArg != nullptr && (NewBlock.Data != nullptr || NewBlock.Size != 0)) {
    // New passed empty: SetInstance returns its status text in New itself.
    if (NewBlock.Data != nullptr) {
      Out.NewItself = C.Take(Handle, NewBlock, Member + " New");
    } else {
      Finding(Handle, Member + " New", "Size written without a text");
    }
  }
  // The Stored block must still point to what was passed: the text when AsText, otherwise the
  // pair.
  if (Stored.Null == false &&
      StoredBlock.Data != (Stored.AsText ? StoredBefore.First.Data : StoredPair)) {
    Finding(Handle, Member + " Stored", "the Stored block itself was written");
  }
  return Out;
}

MemberCall ConfigEngine::Verify(EFI_HANDLE Handle, const StoredArgument& Stored,
                                const NewArgument& New, UINT32 Instance) {
  return Run(Handle, true, Stored, New, Instance);
}

MemberCall ConfigEngine::Set(EFI_HANDLE Handle, const StoredArgument& Stored,
                             const NewArgument& New, UINT32 Instance) {
  return Run(Handle, false, Stored, New, Instance);
}

// The stored document comes from Kept. When none was kept, the pair's First is the empty block {0,
// 0, NULL}.
MemberCall ConfigEngine::VerifyStored(EFI_HANDLE Handle) {
  return Verify(Handle, StoredArgument{false, Kept(Handle), std::nullopt}, NewArgument{});
}

MemberCall ConfigEngine::VerifyPending(EFI_HANDLE Handle, const std::string& Pending) {
  return Verify(Handle, StoredArgument{false, Kept(Handle), std::nullopt},
                NewArgument{NewArgument::Shape::Pair, Pending, 0});
}

// This is SetInstance with the stored pair and an empty New block.
MemberCall ConfigEngine::Restore(EFI_HANDLE Handle) {
  return Set(Handle, StoredArgument{false, Kept(Handle), std::nullopt}, NewArgument{});
}

MemberCall ConfigEngine::Apply(EFI_HANDLE Handle, const std::string& Document) {
  return Set(Handle, StoredArgument{false, Kept(Handle), std::nullopt},
             NewArgument{NewArgument::Shape::Pair, Document, 0});
}

// This passes the document as a plain Stored text instead of a pair, with no run mode.
MemberCall ConfigEngine::RestoreText(EFI_HANDLE Handle, const std::string& Document) {
  return Set(Handle, StoredArgument{false, Document, std::nullopt, true}, NewArgument{});
}

EngineComponent ConfigEngine::Survey(EFI_HANDLE Handle) {
  EngineComponent Out;
  Out.Handle = Handle;
  Out.IdentifyStatus = Identify(Handle, &Out.Identity);
  Out.Documents = ReadDocuments(Handle);

  EFI_BOOT_SERVICES* Bs = Owner_.BootServices();
  VOID* Found = nullptr;
  // Without the device location protocol, LocationAsked stays false and Describe prints no
  // location line.
  if (EFI_ERROR(Bs->LocateProtocol(const_cast<EFI_GUID*>(&gDeviceLocationProtocolGuid), nullptr,
                                   &Found))) {
    return Out;
  }
  auto* Location = static_cast<DEVICE_LOCATION_PROTOCOL*>(Found);
  Out.LocationAsked = true;
  VOID* Path = nullptr;
  Out.LocationStatus =
      Bs->HandleProtocol(Handle, const_cast<EFI_GUID*>(&gEfiDevicePathProtocolGuid), &Path);
  if (EFI_ERROR(Out.LocationStatus)) return Out;
  // The language string is copied into a writable array because GetLocation takes a non-const
  // pointer.
  CHAR8 Language[sizeof(kDeviceLocationLanguage)];
  std::memcpy(Language, kDeviceLocationLanguage, sizeof(Language));
  CHAR16* Name = nullptr;
  CHAR16* Fqdd = nullptr;
  // Callers pass the address of a pointer for Reserved and never read it.
  VOID* Reserved = nullptr;
  Out.LocationStatus = Location->GetLocation(Location, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path),
                                             Language, &Name, &Fqdd, &Reserved);
  // Each returned string must be a live pool block. It is converted and then freed; a string that
  // is not from the pool is reported and left alone.
  for (auto [Text, Into] : {std::pair{Name, &Out.LocationName}, std::pair{Fqdd, &Out.Fqdd}}) {
    if (Text == nullptr) continue;
    if (!Owner_.Pool().IsLiveBlock(Text)) {
      Finding(Handle, "GetLocation", "a string that is not a live pool block");
      continue;
    }
    *Into = Utf8Of(std::u16string(Text));
    Bs->FreePool(Text);
  }
  return Out;
}

std::vector<EngineComponent> ConfigEngine::SurveyAll() {
  std::vector<EngineComponent> Out;
  for (EFI_HANDLE Handle : Instances()) Out.push_back(Survey(Handle));
  return Out;
}

std::vector<std::string> ConfigEngine::TakeFindings() {
  std::vector<std::string> Out;
  // The findings are handed over and the list is left empty.
  Out.swap(Findings_);
  return Out;
}

void ConfigEngine::Finding(EFI_HANDLE Handle, const std::string& What, const std::string& Line) {
  // For example, "GetInstance 0 of component #2: Success without a text".
  Findings_.push_back(What + " of " + HandleName(Handle) + ": " + Line);
}

std::string ConfigEngine::HandleName(EFI_HANDLE Handle) {
  // Handles are numbered from 1 in the order they are first named. emplace keeps the number a
  // handle already has.
  auto It = Numbers_.emplace(Handle, Numbers_.size() + 1).first;
  return "component #" + std::to_string(It->second);
}

std::string ConfigEngine::StatusName(EFI_STATUS Status) {
  const CHAR16* Name = StatusToString(Status);
  if (Name != nullptr) return Utf8Of(std::u16string(Name));
  // A status without a known name shows as "Error " or "Warning " plus its hex value.
  return (EFI_ERROR(Status) ? "Error " : "Warning ") + Hex(Status);
}

std::string ConfigEngine::Printable(const std::string& Text) {
  std::string Out;
  for (unsigned char C : Text) {
    // Bytes outside printable ASCII are escaped, so "a\nb" prints as "a\x0Ab".
    if (C < 0x20 || C > 0x7E) {
      char Escape[8];
      std::snprintf(Escape, sizeof(Escape), "\\x%02X", C);
      Out += Escape;
    } else {
      Out += char(C);
    }
  }
  return Out;
}

std::vector<std::string> ConfigEngine::Describe(const EngineComponent& Component, UINTN Number) {
  std::vector<std::string> Lines;
  std::string Head = "Instance " + std::to_string(Number) + ": ";
  if (EFI_ERROR(Component.IdentifyStatus)) {
    Lines.push_back(Head + "IdentifyInstance " + StatusName(Component.IdentifyStatus));
  } else {
    Lines.push_back(Head + "kind " + std::to_string(Component.Identity.Kind) + ", class " +
                    Hex(Component.Identity.Class) + ", tag " + Hex(Component.Identity.Tag));
  }
  if (Component.LocationAsked) {
    if (EFI_ERROR(Component.LocationStatus)) {
      Lines.push_back("  Location: " + StatusName(Component.LocationStatus));
    } else {
      Lines.push_back("  Location: " + Printable(Component.LocationName.value_or("(none)")) +
                      ", FQDD " + Printable(Component.Fqdd.value_or("(none)")));
    }
  }
  for (const EngineDocument& Doc : Component.Documents) {
    std::string Line =
        "  GetInstance " + std::to_string(Doc.Instance) + ": " + StatusName(Doc.Status);
    if (Doc.NextInstance) Line += ", NextInstance " + Hex(*Doc.NextInstance);
    // Size is shown whenever a text pointer came back; the text itself is printed only when it was
    // a live pool block.
    if (Doc.Result && Doc.Result->HasData) Line += ", Size " + std::to_string(Doc.Result->Size);
    Lines.push_back(Line);
    if (Doc.Result && Doc.Result->Pool) Lines.push_back("    " + Printable(Doc.Result->Text));
  }
  return Lines;
}

}  // namespace sim
