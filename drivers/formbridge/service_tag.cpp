// The service tag of a system-setup restore: taken from the run-mode
// document (RunMode > Bios > second child) and sent with one command of the
// calling interface (command 11, function 3, the first seven characters in
// cbARG1 and cbARG2). The interface is located anew for every restore; the
// tag and the command buffer live for one call.
#include "drivers/formbridge/full_routines.h"
#include "norv_calling_interface.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"

namespace formbridge {

namespace {

// Eight bytes: up to seven tag characters plus a zero byte that the zeroed allocation leaves in
// place. This lets the two four-byte arguments read bytes 0 to 3 and 4 to 7 without leaving the
// buffer.
constexpr UINTN kServiceTagBytes = 8;

// Unlike NameIs, the element name must match case for case, so "runmode" or "BIOS" is rejected.
BOOLEAN Exact(const XML_NODE* Node, const CHAR8* Name) {
  return Node != nullptr && Node->name != nullptr && AsciiStrCmp(Node->name, Name) == 0;
}

// The tag element's text from the parsed run-mode document.
EFI_STATUS TagElement(XML_NODE* Root, const CHAR8** Text) {
  constexpr CHAR8 kName[] = "GetServiceTagfromRunTimeXML";
  Trace(NORV_LOG_TRACE, kName, u"Parse XML Complete");
  if (!Exact(Root, "RunMode")) {
    Trace(NORV_LOG_TRACE, kName, u"DOC head is %a, I don't know how to parse this",
          Root->name != nullptr ? Root->name : "");
    return EFI_INVALID_PARAMETER;
  }
  if (Root->child == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"No children, this is not valid");
    return EFI_INVALID_PARAMETER;
  }
  // Bios is looked for among all of RunMode's children, and the first exact match wins. With none,
  // the answer is EFI_ABORTED, not EFI_INVALID_PARAMETER.
  XML_NODE* Bios = Root->child;
  while (Bios != nullptr && !Exact(Bios, "Bios")) Bios = Bios->next;
  if (Bios == nullptr) return EFI_ABORTED;
  Trace(NORV_LOG_TRACE, kName, u"Inside Bios Child. Searching for ServiceTag Child\n");
  if (Bios->child == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"SetServiceTag not found in XML\n");
    return EFI_ABORTED;
  }
  // The tag is taken by position, as the second child of Bios, whatever its name; the first child
  // is skipped unread.
  XML_NODE* Tag = Bios->child->next;
  if (Tag == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"serviceTag not found in XML\n");
    return EFI_ABORTED;
  }
  // A tag element without text names no tag: nothing is sent.
  if (Tag->contents == nullptr || Tag->contents[0] == '\0') {
    Trace(NORV_LOG_TRACE, kName, u"serviceTag has no text\n");
    return EFI_ABORTED;
  }
  Trace(NORV_LOG_TRACE, kName, u"Service Tag in XML =%a", Tag->contents);
  *Text = Tag->contents;
  return EFI_SUCCESS;
}

}  // namespace

// On success *ServiceTag receives a fresh eight-byte pool copy owned by the caller; on any failure
// it is left unwritten.
EFI_STATUS GetServiceTagfromRunTimeXML(const CHAR8* mXml, CHAR8** ServiceTag) {
  constexpr CHAR8 kName[] = "GetServiceTagfromRunTimeXML";
  if (mXml == nullptr || ServiceTag == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"mXml is NULL\n");
    return EFI_INVALID_PARAMETER;
  }
  if (gXml == nullptr) return EFI_NOT_READY;
  Trace(NORV_LOG_TRACE, kName, u"Parse RunMode XML Start...");
  XML_NODE* Root = nullptr;
  EFI_STATUS Status = gXml->XML_ParseDoc(gXml, mXml, &Root);
  Trace(NORV_LOG_TRACE, kName, u"Return from XML_ParseDoc %r", Status);
  // A parse that yields no tree still fails even when it reports success, as EFI_OUT_OF_RESOURCES.
  if (Root == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"Parse doc failed to parse");
    return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, kName, u"Parse XML returned error %r", Status);
    // When the parse reports an error but built a tree, that tree is freed here, because the
    // common free at the end is not reached.
    gXml->XML_FreeNode(gXml, Root);
    return Status;
  }
  const CHAR8* Text = nullptr;
  Status = TagElement(Root, &Text);
  if (!EFI_ERROR(Status)) {
    auto* Tag = static_cast<CHAR8*>(AllocateZeroPool(kServiceTagBytes));
    if (Tag == nullptr) {
      Trace(NORV_LOG_TRACE, kName, u"Malloc Failed for serviceTag");
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // The copy must happen before the tree is freed below. Example: "ABCDEFGH" keeps "ABCDEFG",
      // and "AB" keeps "AB" followed by six zero bytes.
      for (UINTN I = 0; I < kServiceTagBytes - 1 && Text[I] != '\0'; ++I) Tag[I] = Text[I];
      Trace(NORV_LOG_TRACE, kName, u"Service Tag =%a\n", Tag);
      // Traces all eight bytes, padding zeros included, one line each.
      for (UINTN I = 0; I < kServiceTagBytes; ++I) {
        Trace(NORV_LOG_TRACE, kName, u"Service Tag[%d] =%c\n", static_cast<INT32>(I),
              static_cast<CHAR16>(static_cast<UINT8>(Tag[I])));
      }
      *ServiceTag = Tag;
    }
  }
  // Runs after both a successful and a failed TagElement; only the separate copy in *ServiceTag
  // outlives the call.
  gXml->XML_FreeNode(gXml, Root);
  Trace(NORV_LOG_TRACE, kName, u"Leaving GetServiceTagfromRunTimeXML with Status=%x",
        Low32(Status));
  return Status;
}

EFI_STATUS SetServiceTagARG(UINT32* cbArg, const CHAR8* sTag) {
  constexpr CHAR8 kName[] = "SetServiceTagARG";
  if (cbArg == nullptr || sTag == nullptr) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kName, u"Entering SetServiceTaginARGS\n");
  Trace(NORV_LOG_TRACE, kName, u"sTag = %a\n", sTag);
  // Copies exactly sizeof(UINT32), four bytes, in memory order, so sTag needs four readable bytes;
  // the eight-byte tag buffer gives them at both offset 0 and offset 4.
  CopyMem(cbArg, sTag, sizeof *cbArg);
  Trace(NORV_LOG_TRACE, kName, u"cbArg=%x", *cbArg);
  Trace(NORV_LOG_TRACE, kName, u"Leaving SetServiceTaginARGS\n");
  return EFI_SUCCESS;
}

EFI_STATUS RestoreSetServiceTag(const ZYN_DATA_BLOCK* pNewOldData) {
  constexpr CHAR8 kName[] = "RestoreSetServiceTag";
  if (pNewOldData == nullptr) {
    Trace(NORV_LOG_TRACE, kName, u"pNewOldData == NULL\n");
    return EFI_INVALID_PARAMETER;
  }
  // Data is read as a NUL-terminated run-mode document only after ZynBlockHoldsText accepts the
  // block.
  if (!ZynBlockHoldsText(*pNewOldData)) return EFI_INVALID_PARAMETER;
  Trace(NORV_LOG_TRACE, kName, u"Restore Operation Start - Parse RunMode XML\n");
  PoolPtr<CHAR8> Tag;
  EFI_STATUS Status =
      GetServiceTagfromRunTimeXML(static_cast<const CHAR8*>(pNewOldData->Data), Tag.Receive());
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, kName, u"GetServiceTagfromRunTimeXML() Failed with Status=%x",
          Low32(Status));
    return Status;
  }

  Trace(NORV_LOG_TRACE, kName, u"Entering LocateProtocol for gEfiVXPProtocolGuid\n");
  NORV_CALLING_INTERFACE_PROTOCOL* Calling = nullptr;
  // A failed locate returns the locate status unchanged, before any command buffer is allocated.
  Status = LocateProtocol(&Calling);
  Trace(NORV_LOG_TRACE, kName, u"Leaving LocateProtocol for gEfiVXPProtocolGuid with Status=%x\n",
        Low32(Status));
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, kName, u"Unable to Locate Calling Interface Protocol Status=%x",
          Low32(Status));
    return Status;
  }

  PoolPtr<NORV_CALLING_INTERFACE_BUFFER> Buffer(
      AllocateZeroArray<NORV_CALLING_INTERFACE_BUFFER>(1));
  if (!Buffer) {
    Trace(NORV_LOG_TRACE, kName, u"cmdBuffer malloc failed");
    return EFI_OUT_OF_RESOURCES;
  }
  Buffer->cbCommand = NORV_CI_COMMAND_SERVICE_TAG;
  Buffer->cbFunction = NORV_CI_FUNCTION_SET_SERVICE_TAG;
  // Example: the tag "ABC1234" puts 'A','B','C','1' in cbARG1 and '2','3','4',0 in cbARG2; cbARG3
  // and cbARG4 are zero.
  SetServiceTagARG(&Buffer->cbARG1, Tag.Get());
  SetServiceTagARG(&Buffer->cbARG2, Tag.Get() + 4);
  Buffer->cbARG3 = 0;
  Buffer->cbARG4 = 0;
  Trace(NORV_LOG_TRACE, kName, u"Before vxpp->ExecuteCommand()\n");
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbARG1=%x\n", Buffer->cbARG1);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbARG2=%x\n", Buffer->cbARG2);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbARG3=%x\n", Buffer->cbARG3);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbARG4=%x\n", Buffer->cbARG4);

  Status = Calling->ExecuteCommand(Calling, Buffer.Get());
  Trace(NORV_LOG_TRACE, kName, u"After vxpp->ExecuteCommand() Status=%x\n", Low32(Status));
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES1=%x\n", Buffer->cbRES1);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES2=%x\n", Buffer->cbRES2);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES3=%x\n", Buffer->cbRES3);
  Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES4=%x\n", Buffer->cbRES4);

  // A failed ExecuteCommand becomes EFI_ABORTED. On success cbRES1 decides: the success code gives
  // EFI_SUCCESS, a request error gives EFI_ABORTED, and any other code keeps ExecuteCommand's own
  // status.
  EFI_STATUS Result = Status;
  if (EFI_ERROR(Status)) {
    Trace(NORV_LOG_TRACE, kName, u"Norv Calling Interface ExecuteCommand() Failed\n");
    Result = EFI_ABORTED;
  } else {
    Trace(NORV_LOG_TRACE, kName, u"Norv Calling Interface ExecuteCommand() SUCCESS\n");
    // cbRES1 is reinterpreted as a signed INT32 before it is compared with the request codes.
    const INT32 Code = static_cast<INT32>(Buffer->cbRES1);
    if (Code == CALLING_INTERFACE_REQUEST_SUCCESS) {
      Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES1 == CALLING_INTERFACE_REQUEST_SUCCESS");
      Result = EFI_SUCCESS;
    } else if (CallingInterfaceRequestError(Code)) {
      Trace(NORV_LOG_TRACE, kName, u"cmdBuffer->cbRES1 == CALLING_INTERFACE_REQUEST_ERROR\n");
      Result = EFI_ABORTED;
    }
  }
  Trace(NORV_LOG_TRACE, kName, u"Leaving RestoreSetServiceTag with Status=%x", Low32(Result));
  return Result;
}

}  // namespace formbridge
