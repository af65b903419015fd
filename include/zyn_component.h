// ZYN_COMPONENT_PROTOCOL: one hardware component (system setup, an adapter, a
// RAID controller, a fan, a power supply) as the configuration engine sees
// it. The engine finds every instance by GUID, asks for its identity, reads
// its documents (XML texts, see the component document writers), keeps a
// document across boots, asks whether the part, its firmware or its
// configuration changed, and hands documents back to apply them.
//
// Ownership: every text a member returns is new pool memory owned by the
// caller (FreePool). A member writes a returned text into a block without
// freeing what the block held; callers pass those blocks empty. Which of the
// caller's texts a member takes over is each publisher's documented rule.
//
// All calls come from the engine at TPL_APPLICATION, one at a time.
#pragma once

#include "uefi/guid_of.h"
#include "uefi/tables.h"

inline constexpr EFI_GUID gZynComponentProtocolGuid = {
    0xEBE4C5A4, 0x7CBB, 0x423C, {0x95, 0x55, 0xF0, 0x89, 0x96, 0xB5, 0x4A, 0x77}};

constexpr UINT32 ZYN_COMPONENT_PROTOCOL_REVISION = 1;

// Identity tag every publisher writes.
constexpr UINT64 ZYN_IDENTITY_TAG = 0xEDCC0002;

// Identity kinds. The configuration converter tells system setup (1) from an
// adapter (2); every other publisher writes 1.
constexpr UINT32 ZYN_KIND_SYSTEM_SETUP = 1;
constexpr UINT32 ZYN_KIND_ADAPTER = 2;
constexpr UINT32 ZYN_KIND_COMPONENT = 1;

// Component classes: 0xDC in the upper word, a small number in the lower.
constexpr UINT64 ZYN_CLASS_BIOS = 0xDC00000001;
constexpr UINT64 ZYN_CLASS_NIC = 0xDC00000002;
constexpr UINT64 ZYN_CLASS_RAID = 0xDC00000004;
constexpr UINT64 ZYN_CLASS_FAN = 0xDC00000007;
constexpr UINT64 ZYN_CLASS_PSU = 0xDC00000008;

// Verify flags, ORed into VerifyInstance's *pExtStatus.
constexpr UINT32 ZYN_PART_REPLACEMENT = 0x2;
constexpr UINT32 ZYN_PLUGGED_FIRMWARE_LOWER = 0x40;
constexpr UINT32 ZYN_PLUGGED_FIRMWARE_HIGHER = 0x80;
constexpr UINT32 ZYN_CONFIGURATION_CHANGE = 0x100;
constexpr UINT32 ZYN_MOTHER_BOARD_REPLACEMENT = 0x800;  // only with ZYN_PART_REPLACEMENT
constexpr UINT32 ZYN_REQUEST_WARM_RESET = 0x1000;

// Instances GetInstance answers.
constexpr UINT32 ZYN_INSTANCE_CURRENT = 0;
constexpr UINT32 ZYN_INSTANCE_CURRENT_ALT = 1;
constexpr UINT32 ZYN_INSTANCE_POSSIBLE = 2;
// NextInstance after the last document.
constexpr UINT32 ZYN_INSTANCE_NONE = 0xFFFFFFFF;

// Block kind written on results.
constexpr UINT32 ZYN_BLOCK_TEXT = 1;

// Run-mode words. Publishers that do not parse the run-mode document search
// its text for these exact, case-sensitive substrings.
inline constexpr char kZynRunModeRestore[] = "<Mode>Restore";
inline constexpr char kZynRunModeNormal[] = "<Mode>Normal";
inline constexpr char kZynRunModeSetServiceTag[] = "<SetServiceTag>True";

#pragma pack(push, 1)

struct ZYN_COMPONENT_IDENTITY {
  UINT32 Kind;
  UINT64 Class;
  UINT64 Tag;
  UINT64 Controller;  // written by the configuration converter only
};

#pragma pack(pop)

static_assert(offsetof(ZYN_COMPONENT_IDENTITY, Class) == 4);
static_assert(offsetof(ZYN_COMPONENT_IDENTITY, Tag) == 12);
static_assert(offsetof(ZYN_COMPONENT_IDENTITY, Controller) == 20);
static_assert(sizeof(ZYN_COMPONENT_IDENTITY) == 28);

// The request record.
struct ZYN_INSTANCE_PARAM {
  UINT32 Revision;      // the caller passes 1
  UINT32 Instance;      // 0 or 1: current values; 2: possible values
  UINT32 NextInstance;  // written only by the converter's full-mode GetInstance
};
static_assert(offsetof(ZYN_INSTANCE_PARAM, Instance) == 4);
static_assert(offsetof(ZYN_INSTANCE_PARAM, NextInstance) == 8);
static_assert(sizeof(ZYN_INSTANCE_PARAM) == 12);

// A block of data: an 8-bit NUL-terminated XML text (Size counts the NUL), or,
// when Size is 32 or more, a ZYN_DATA_PAIR. Only Size and Data are read; Kind
// is written on results and never examined.
struct ZYN_DATA_BLOCK {
  UINT32 Kind;
  UINT32 Size;
  VOID* Data;
};
static_assert(offsetof(ZYN_DATA_BLOCK, Size) == 4);
static_assert(offsetof(ZYN_DATA_BLOCK, Data) == 8);
static_assert(sizeof(ZYN_DATA_BLOCK) == 16);

// Two blocks. In Stored: First the stored instance document, Second the
// engine's run-mode document. In New: Second the document to check or apply,
// First where the member returns its status text (passed empty).
struct ZYN_DATA_PAIR {
  ZYN_DATA_BLOCK First;
  ZYN_DATA_BLOCK Second;
};
static_assert(offsetof(ZYN_DATA_PAIR, Second) == 16);
static_assert(offsetof(ZYN_DATA_PAIR, Second.Size) == 20);
static_assert(offsetof(ZYN_DATA_PAIR, Second.Data) == 24);
static_assert(sizeof(ZYN_DATA_PAIR) == 32);

constexpr UINT32 ZYN_DATA_PAIR_SIZE = sizeof(ZYN_DATA_PAIR);

// A block is empty when absent, or when it holds neither size nor data.
constexpr bool ZynBlockIsEmpty(const ZYN_DATA_BLOCK* Block) {
  return Block == nullptr || (Block->Size == 0 && Block->Data == nullptr);
}

// Whether a block carries a pair is decided by its size alone.
constexpr bool ZynBlockHasPair(const ZYN_DATA_BLOCK* Block) {
  return Block != nullptr && Block->Size >= ZYN_DATA_PAIR_SIZE;
}

// The pair a block carries (its Data), or NULL when it carries none.
inline ZYN_DATA_PAIR* ZynBlockPair(const ZYN_DATA_BLOCK* Block) {
  return ZynBlockHasPair(Block) ? static_cast<ZYN_DATA_PAIR*>(Block->Data) : nullptr;
}

// Whether the text in the first Size bytes at Text ends within them, as the
// XML service reads it: an 8-bit text needs a zero byte; a text that starts
// with FF FE or FE FF is read as UTF-16 after that mark and needs a zero code
// unit (two zero bytes at an even offset from the mark). A member checks a
// block before it parses or otherwise reads its text, so that a peer's block
// whose text does not end inside it is never read past its end.
constexpr bool ZynTextEndsWithin(const CHAR8* Text, UINT32 Size) {
  if (Text == nullptr || Size == 0) return false;
  const bool Marked = Size >= 2 && ((UINT8(Text[0]) == 0xFF && UINT8(Text[1]) == 0xFE) ||
                                    (UINT8(Text[0]) == 0xFE && UINT8(Text[1]) == 0xFF));
  if (!Marked) {
    for (UINT32 I = 0; I < Size; ++I) {
      if (Text[I] == 0) return true;
    }
    return false;
  }
  for (UINT32 I = 2; I + 1 < Size; I += 2) {
    if (Text[I] == 0 && Text[I + 1] == 0) return true;
  }
  return false;
}

// Whether a block holds a text that ends within its Size bytes.
inline bool ZynBlockHoldsText(const ZYN_DATA_BLOCK& Block) {
  return ZynTextEndsWithin(static_cast<const CHAR8*>(Block.Data), Block.Size);
}

struct ZYN_COMPONENT_PROTOCOL;

// Fills Kind, Class and Tag (and, in the converter, Controller). Reads nothing
// from the device. EFI_INVALID_PARAMETER: This or Identity NULL.
using ZYN_IDENTIFY_INSTANCE = EFI_STATUS(EFIAPI*)(ZYN_COMPONENT_PROTOCOL* This,
                                                  ZYN_COMPONENT_IDENTITY* Identity);

// Builds the document Param->Instance asks for and returns it in Result as
// {ZYN_BLOCK_TEXT, length + 1, text}; the text is the caller's. Which
// instances a publisher answers, whether it checks Param->Revision and
// whether it writes Param->NextInstance are its own (EFI_NOT_FOUND for an
// instance it does not answer). EFI_INVALID_PARAMETER: a NULL argument.
using ZYN_GET_INSTANCE = EFI_STATUS(EFIAPI*)(ZYN_COMPONENT_PROTOCOL* This,
                                             ZYN_INSTANCE_PARAM* Param, ZYN_DATA_BLOCK* Result);

// Applies New's second document, or Stored's first when New is empty, in the
// run mode of Stored's second document. The status text comes back in
// New->First (New carried a pair) or in New itself (New was empty).
using ZYN_SET_INSTANCE = EFI_STATUS(EFIAPI*)(ZYN_COMPONENT_PROTOCOL* This,
                                             ZYN_INSTANCE_PARAM* Param, ZYN_DATA_BLOCK* Stored,
                                             ZYN_DATA_BLOCK* New);

// Compares the component with Stored's first document (New empty) or checks
// New's second document against it (New carries a pair), ORing verify flags
// into *pExtStatus. Whether a publisher first zeroes *pExtStatus or keeps the
// bits already there is its own; a caller that wants one call's flags zeroes
// the word before the call.
using ZYN_VERIFY_INSTANCE = EFI_STATUS(EFIAPI*)(ZYN_COMPONENT_PROTOCOL* This,
                                                ZYN_INSTANCE_PARAM* Param, ZYN_DATA_BLOCK* Stored,
                                                ZYN_DATA_BLOCK* New, UINT32* pExtStatus);

#pragma pack(push, 1)

// 36 bytes; a publisher may embed it unaligned in a packed private record and
// recover the record from This.
struct ZYN_COMPONENT_PROTOCOL {
  ZYN_IDENTIFY_INSTANCE IdentifyInstance;
  ZYN_GET_INSTANCE GetInstance;
  ZYN_SET_INSTANCE SetInstance;
  ZYN_VERIFY_INSTANCE VerifyInstance;
  UINT32 Revision;
};

#pragma pack(pop)

static_assert(offsetof(ZYN_COMPONENT_PROTOCOL, GetInstance) == 8);
static_assert(offsetof(ZYN_COMPONENT_PROTOCOL, SetInstance) == 16);
static_assert(offsetof(ZYN_COMPONENT_PROTOCOL, VerifyInstance) == 24);
static_assert(offsetof(ZYN_COMPONENT_PROTOCOL, Revision) == 32);
static_assert(sizeof(ZYN_COMPONENT_PROTOCOL) == 36);

EFI_DECLARE_GUID_OF(ZYN_COMPONENT_PROTOCOL, gZynComponentProtocolGuid);
