// XR mode's reader of a stored component document: a parse-only XML parser
// (markupcore's parser with the BOM step and the comment and CDATA skipping
// turned off, so it reads exactly as the XR documents are written) and
// ParseXMLBlob, which takes the MAC address and the Wake on LAN value out of
// an XR document.
#include "drivers/formbridge/xr.h"
#include "drivers/markupcore/parser/parser.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

constexpr CHAR8 kBlobModule[] = "ParseXMLBlob";

// The number of UTF-16 units Text (UTF-8) decodes to; Out (when given)
// receives them. A malformed sequence gives U+FFFD for its first byte.
UINTN DecodeUtf8(const CHAR8* Text, CHAR16* Out) {
  const auto* B = reinterpret_cast<const UINT8*>(Text);
  UINTN Units = 0;
  auto Put = [&](CHAR16 C) {
    if (Out != nullptr) Out[Units] = C;
    ++Units;
  };
  for (UINTN I = 0; B[I] != 0;) {
    const UINT8 Lead = B[I];
    UINT32 Code = 0;
    UINTN More = 0;
    UINT32 Min = 0;
    if (Lead < 0x80) {
      Put(Lead);
      ++I;
      continue;
    }
    if ((Lead & 0xE0) == 0xC0) {
      Code = Lead & 0x1F;
      More = 1;
      Min = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Code = Lead & 0x0F;
      More = 2;
      Min = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Code = Lead & 0x07;
      More = 3;
      Min = 0x10000;
    } else {
      Put(0xFFFD);
      ++I;
      continue;
    }
    UINTN N = 1;
    for (; N <= More; ++N) {
      if ((B[I + N] & 0xC0) != 0x80) break;
      Code = (Code << 6) | (B[I + N] & 0x3F);
    }
    if (N <= More || Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
      Put(0xFFFD);
      ++I;
      continue;
    }
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Put(static_cast<CHAR16>(0xD800 | (Code >> 10)));
      Put(static_cast<CHAR16>(0xDC00 | (Code & 0x3FF)));
    } else {
      Put(static_cast<CHAR16>(Code));
    }
    I += More + 1;
  }
  return Units;
}

// Decimal reading of an 8-bit text: blanks skipped, digits up to the first
// other character; 0 without digits; all ones beyond 64 bits.
UINT64 DecimalOf(const CHAR8* Text) {
  if (Text == nullptr) return 0;
  while (*Text == ' ') ++Text;
  UINT64 Value = 0;
  for (; *Text >= '0' && *Text <= '9'; ++Text) {
    const UINT64 Digit = static_cast<UINT64>(*Text - '0');
    if (Value > (~UINT64(0) - Digit) / 10) return ~UINT64(0);
    Value = Value * 10 + Digit;
  }
  return Value;
}

BOOLEAN NamedExactly(const XML_NODE* Node, const CHAR8* Name) {
  return Node != nullptr && Node->name != nullptr && AsciiStrCmp(Node->name, Name) == 0;
}

}  // namespace

XML_NODE* parseDoc(const CHAR8* Text) {
  if (Text == nullptr || AsciiStrnCmp(Text, "<?xml", 5) != 0 || AsciiStrStr(Text, ">") == nullptr) {
    Trace(NORV_LOG_ALWAYS, "parseDoc", u"ERROR getRootNode \n");
    return nullptr;
  }
  markupcore::ParseOptions Options;
  Options.ByteOrderMark = false;
  Options.SkipMarkupBeforeElement = false;
  XML_NODE* Root = nullptr;
  if (EFI_ERROR(markupcore::ParseDocument(Text, Options, &Root))) return nullptr;
  return Root;
}

VOID FreeXrTree(XML_NODE* Root) {
  markupcore::FreeChain(Root);
}

EFI_STATUS parseString(const XML_NODE* Node, const CHAR8* Name, CHAR16** Text) {
  if (Node == nullptr || Name == nullptr || Text == nullptr || !NamedExactly(Node, Name)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Node->contents == nullptr) {
    *Text = nullptr;
    return EFI_SUCCESS;
  }
  const UINTN Units = DecodeUtf8(Node->contents, nullptr);
  auto* Copy = AllocateZeroArray<CHAR16>(Units + 1);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  DecodeUtf8(Node->contents, Copy);
  *Text = Copy;
  return EFI_SUCCESS;
}

EFI_STATUS parseInt(const XML_NODE* Node, const CHAR8* Name, UINT32* Value) {
  if (Node == nullptr || Name == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, "parseInt", u"obj->name = %a \n ", Node->name);
  if (!NamedExactly(Node, Name)) return EFI_INVALID_PARAMETER;
  *Value = static_cast<UINT32>(DecimalOf(Node->contents));
  return EFI_SUCCESS;
}

VOID FreeCache(cache* Cache) {
  if (Cache == nullptr) return;
  FreePool(Cache->CfgAttributes);
  FreePool(Cache->InvAttributes);
  FreePool(Cache);
}

EFI_STATUS ParseXMLBlob(const CHAR8* Text, UINTN Size, cache** Cache) {
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBlobModule, u"Entered \n");
  if (Text == nullptr || Cache == nullptr) {
    Trace(NORV_LOG_CRITICAL, kBlobModule, u"Parsing XML blob returned error param validation \n");
    return EFI_INVALID_PARAMETER;
  }
  Owned<cache, &FreeCache> Result(AllocateZeroArray<cache>(1));
  if (Result) {
    Result->CfgAttributes = AllocateZeroArray<cfg_attributes>(1);
    Result->InvAttributes = AllocateZeroArray<nic_inv_attributes>(1);
  }
  if (!Result || Result->CfgAttributes == nullptr || Result->InvAttributes == nullptr) {
    Trace(NORV_LOG_CRITICAL, kBlobModule, u"ERROR malloc (*cache)->cfg_attributes \n");
    return EFI_OUT_OF_RESOURCES;
  }

  // Only the first Size bytes are the document, whether or not a NUL ends
  // it there. The copy ends in two zero bytes: a zero code unit for the
  // parser when the text starts with a byte-order mark and is read as UTF-16.
  UINTN Length = 0;
  while (Length < Size && Text[Length] != '\0') ++Length;
  PoolPtr<CHAR8> Bounded(static_cast<CHAR8*>(AllocatePool(Length + 2)));
  if (!Bounded) return EFI_OUT_OF_RESOURCES;
  CopyMem(Bounded.Get(), Text, Length);
  Bounded[Length] = '\0';
  Bounded[Length + 1] = '\0';

  Owned<XML_NODE, &FreeXrTree> Tree(parseDoc(Bounded.Get()));
  if (!Tree) {
    Trace(NORV_LOG_CRITICAL, kBlobModule, u"Parse doc failed to parse \n");
    return EFI_INVALID_PARAMETER;
  }
  const XML_NODE* Root = Tree.Get();
  if (!NamedExactly(Root, "zynComponent")) {
    Trace(NORV_LOG_CRITICAL, kBlobModule, u"DOC head is not zynComponent \n");
    return EFI_INVALID_PARAMETER;
  }
  if (Root->child == nullptr) return EFI_INVALID_PARAMETER;

  const XML_NODE* Inventory = Root->child;
  const XML_NODE* Configuration = Inventory->next;
  if (!NamedExactly(Inventory, "Inventory") || !NamedExactly(Configuration, "Configuration") ||
      !NamedExactly(Configuration->child, "nicData")) {
    *Cache = nullptr;  // a document of another shape carries no value
    return EFI_SUCCESS;
  }
  const XML_NODE* Wwn = Configuration->child->child;
  if (Wwn == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<CHAR16> Mac;
  EFI_STATUS Status = parseString(Wwn, "WWN", Mac.Receive());
  if (EFI_ERROR(Status)) return Status;
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBlobModule,
        u"SUCCESS parsing MAC Address,Temp Buffer: %s  \n", Mac ? Mac.Get() : u"");

  const XML_NODE* WakeOnLan = Wwn->next;
  if (WakeOnLan == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Value = 0;
  Status = parseInt(WakeOnLan, "WakeOnLAN", &Value);
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_CRITICAL, kBlobModule, u"error parsing WakeOnLAN \n");
    return Status;
  }
  Trace(NORV_LOG_RIDICULOUSLY_VERBOSE, kBlobModule,
        u"SUCCESS parsing WakeONLAN,wakeonlanvalue: %d  \n", Value);

  CopyCapped(Result->InvAttributes->MAC, kMacChars, Mac ? Mac.Get() : u"", ~UINTN(0));
  Result->CfgAttributes->WakeOnLAN = Value;
  *Cache = Result.Release();
  return EFI_SUCCESS;
}

}  // namespace formbridge
