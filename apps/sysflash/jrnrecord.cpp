// The journal record: after an update (or its validation) sysflash tells the
// controller's journal which version the component now runs, with the
// version compatibilities of the controller's last dependency answer.
//
// The Records document is built whole in memory, every inserted value
// escaped, and written to the RAM disk in one piece before the journal
// exchange takes it.
#include "apps/sysflash/loaders/loaders.h"
#include "apps/sysflash/sysflash.h"
#include "apps/sysflash/updateflow/updateflow.h"
#include "lib/ctlaccess/ctlaccess.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/scoped.h"
#include "support/string.h"
#include "support/toolkit/stdio.h"
#include "support/toolkit/stdlib.h"

namespace sysflash {

constinit RunState gRun = {};
constinit PowerCycleHaltHook gPowerCycleHaltHook = nullptr;

namespace {

using toolkit::fprintf;
using toolkit::printf;
using updateflow::kRamDisk;
using updateflow::StreamHandle;

constexpr UINTN kOneSecond = 1000 * 1000;  // Stall units: microseconds
constexpr const CHAR8* kRecordFile = "input.xml";
constexpr const CHAR8* kAnswerCopy = "ramfs:\\output.xml";

// Frees an 8-bit pool text on every path.
using Text8 = PoolPtr<CHAR8>;

// Runs a shell command line; its result as system() gives it.
int Run(const CHAR8* Command) {
  return toolkit::system(Command);
}

// TRUE when Path can be opened for reading.
BOOLEAN Readable(const CHAR8* Path) {
  StreamHandle File(toolkit::fopen(Path, "r"));
  return File ? TRUE : FALSE;
}

// Appends each of Parts in turn; a NULL part ends the list. Values (odd
// positions when Escape is set) are escaped.
struct Piece {
  const CHAR8* Text;
  BOOLEAN Escape;
};
template <UINTN N>
EFI_STATUS AppendPieces(TextBuffer* Buffer, const Piece (&Pieces)[N]) {
  for (const Piece& P : Pieces) {
    EFI_STATUS Status = P.Escape ? AppendEscaped(Buffer, P.Text) : AppendText(Buffer, P.Text);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// An 8-bit (UTF-8) copy of a UTF-16 value; "(null)" for NULL. NULL when out
// of memory.
CHAR8* Narrow(const CHAR16* Value) {
  return AllocSPrintf("%ls", Value);
}

// The versionCompatibilities block of Answer's other entries, appended to
// Block. EFI_OUT_OF_RESOURCES (after its message) when a value cannot be
// copied or the text cannot grow.
EFI_STATUS WriteVersionCompatibilities(TextBuffer* Block, const DepOutput* Answer) {
  if (EFI_ERROR(AppendText(Block, "<versionCompatibilities>\n"))) return EFI_OUT_OF_RESOURCES;
  for (const VerCompatList* Node = Answer->OtherList; Node != nullptr; Node = Node->Next) {
    const VerCompatEntry* Entry = Node->Entry;
    Text8 Type(Narrow(Entry != nullptr ? Entry->Type : nullptr));
    Text8 ComponentType(Narrow(Entry != nullptr ? Entry->ComponentType : nullptr));
    Text8 ComponentID(Narrow(Entry != nullptr ? Entry->ComponentID : nullptr));
    Text8 MinVersion(Narrow(Entry != nullptr ? Entry->MinVersion : nullptr));
    if (!Type || !ComponentType || !ComponentID || !MinVersion) {
      printf("Memory Allocation failed in Application Wrapper \n");
      return EFI_OUT_OF_RESOURCES;
    }
    const Piece Line[] = {
        {"<verCompat Type=\"", FALSE}, {Type.Get(), TRUE},           {"\" componentType=\"", FALSE},
        {ComponentType.Get(), TRUE},   {"\" componentID=\"", FALSE}, {ComponentID.Get(), TRUE},
        {"\" min_version=\"", FALSE},  {MinVersion.Get(), TRUE},     {"\" />\n", FALSE}};
    if (EFI_ERROR(AppendPieces(Block, Line))) {
      printf("Memory Allocation failed in Application Wrapper \n");
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(AppendText(Block, "</versionCompatibilities>\n"))) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

// Writes Text (Length bytes) as the whole of Path. EFI_NOT_FOUND: it cannot
// be opened; EFI_DEVICE_ERROR: a short write or a failed close.
EFI_STATUS WriteWhole(const CHAR8* Path, const CHAR8* Text, UINTN Length) {
  toolkit::FILE* File = toolkit::fopen(Path, "w");
  if (File == nullptr) return EFI_NOT_FOUND;
  BOOLEAN Written = toolkit::fwrite(Text, 1, Length, File) == Length;
  if (toolkit::fclose(File) != 0) Written = FALSE;
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Builds the Records document of BIOSJRNUpdate in Document (from Package,
// the manifest at PkgPath) and hands it to the journal. 0; EFI_OUT_OF_RESOURCES;
// WRAPPER_ERROR.
EFI_STATUS SendRecord(TextBuffer* Document, const swComponent* Package, const CHAR16* Display,
                      const CHAR8* PkgPath) {
  Text8 FileName(AllocSPrintf("%s%s", kRamDisk, kRecordFile));
  if (!FileName) {
    printf("Memory Allocation failed in BIOSJRNUpdate() \n");
    return EFI_OUT_OF_RESOURCES;
  }
  // Absent values print as "(null)", as the formatted print of an absent
  // string does.
  Text8 Version(Narrow(Package->VendorVersion));
  Text8 Name(Narrow(Display));
  const Piece Head[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Records>\n<Device componentID=\"", FALSE},
      {gRun.ComponentId, TRUE},
      {"\" display=\"", FALSE},
      {Name.Get(), TRUE},
      {"\" impactsTPMmeasurements=\"TRUE\" AgentID=\"2\">\n <Application componentType=\"", FALSE},
      {Name.Get(), TRUE},
      {"\" version=\"", FALSE},
      {Version.Get(), TRUE},
      {"\" display=\"", FALSE},
      {Name.Get(), TRUE},
      {"\" />\n", FALSE}};
  if (!Version || !Name || EFI_ERROR(AppendPieces(Document, Head))) {
    printf("Memory Allocation failed in sysflash \n");
    return WRAPPER_ERROR;
  }
  // The record goes to the journal with or without the compatibility block.
  createdepinput(Document, PkgPath, nullptr, gRun.ComponentId);
  if (EFI_ERROR(AppendText(Document, " </Device>\n</Records>"))) {
    printf("Memory Allocation failed in sysflash \n");
    return WRAPPER_ERROR;
  }
  if (EFI_ERROR(WriteWhole(FileName.Get(), Document->Text, Document->Length))) {
    printf("Unable to Open Input File \n");
    return WRAPPER_ERROR;
  }
  StreamHandle Record(toolkit::fopen(FileName.Get(), "r"));
  if (!Record) {
    printf("Unable to Open Input File \n");
    return WRAPPER_ERROR;
  }
  if (Failed(JRN_Update_Current_Records(Record.Get()))) {
    // The update itself succeeded: the journal failure is only recorded,
    // unless an earlier failure left its code already.
    printf("Error in JRN_Update_Current_Records() \n");
    UINT32 Code = 0;
    GetProvisioningErrorCode(&Code);
    if (Code == 0) SetProvisioningErrorCode(ERR_JRN_RECORD_UPDATE, FALSE);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AppendText(TextBuffer* Buffer, const CHAR8* Text) {
  if (Text == nullptr) return EFI_SUCCESS;
  UINTN Add = AsciiStrLen(Text);
  UINTN Need;
  if (!CheckedAdd(Buffer->Length, Add, &Need) || !CheckedAdd(Need, 1, &Need)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Need > Buffer->Capacity) {
    UINTN Capacity = Buffer->Capacity < 256 ? 256 : Buffer->Capacity;
    while (Capacity < Need) {
      if (!CheckedMul(Capacity, 2, &Capacity)) return EFI_OUT_OF_RESOURCES;
    }
    CHAR8* Grown = static_cast<CHAR8*>(AllocatePool(Capacity));
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    if (Buffer->Text != nullptr) CopyMem(Grown, Buffer->Text, Buffer->Length);
    FreePool(Buffer->Text);
    Buffer->Text = Grown;
    Buffer->Capacity = Capacity;
  }
  CopyMem(Buffer->Text + Buffer->Length, Text, Add);
  Buffer->Length += Add;
  Buffer->Text[Buffer->Length] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS AppendEscaped(TextBuffer* Buffer, const CHAR8* Value) {
  if (Value == nullptr) return AppendText(Buffer, "(null)");
  // Escape into a copy first, so a failure leaves Buffer untouched.
  UINTN Size = 1;
  for (const CHAR8* P = Value; *P != 0; ++P) {
    UINTN Add = *P == '&' ? 5 : (*P == '<' || *P == '>') ? 4 : *P == '"' ? 6 : 1;
    if (!CheckedAdd(Size, Add, &Size)) return EFI_OUT_OF_RESOURCES;
  }
  Text8 Escaped(static_cast<CHAR8*>(AllocatePool(Size)));
  if (!Escaped) return EFI_OUT_OF_RESOURCES;
  CHAR8* Out = Escaped.Get();
  for (const CHAR8* P = Value; *P != 0; ++P) {
    const CHAR8* Entity = *P == '&'   ? "&amp;"
                          : *P == '<' ? "&lt;"
                          : *P == '>' ? "&gt;"
                          : *P == '"' ? "&quot;"
                                      : nullptr;
    if (Entity == nullptr) {
      *Out++ = *P;
      continue;
    }
    for (; *Entity != 0; ++Entity) *Out++ = *Entity;
  }
  *Out = 0;
  return AppendText(Buffer, Escaped.Get());
}

VOID PowerCycleHalt() {
  for (;;) {
    gBS->Stall(kOneSecond);
    // Only a host build sets the hook: the simulated machine's way of
    // pulling the power.
    if (gPowerCycleHaltHook != nullptr && gPowerCycleHaltHook()) return;
  }
}

EFI_STATUS createdepinput(TextBuffer* Document, const CHAR8* PkgPath, const CHAR16* ComponentType,
                          const CHAR8* ComponentId) {
  if (!updateflow::IsPlainName(ComponentId)) return EFI_INVALID_PARAMETER;
  Text8 OutXml(AllocSPrintf("frmw:\\%s\\depoutput\\output.xml", ComponentId));
  if (!OutXml) {
    fprintf(toolkit::stderr,
            "\n Memory allocation failed for outxml in createdepinput in vclibrary\n");
    return EFI_OUT_OF_RESOURCES;
  }

  BOOLEAN Saved = Readable(OutXml.Get());
  if (!Saved) {
    // No answer kept by the update run: ask the controller now. The answer
    // is then in the RAM disk's copy.
    EFI_STATUS Status = DependencyCheck(PkgPath, ComponentType, FALSE, ComponentId, FALSE);
    if (Status == EFI_UNSUPPORTED) {
      printf(
          "Dependency information cannot be put in InputXml as Pylon version check has failed\n");
      return EFI_SUCCESS;
    }
    if (Failed(Status)) {
      PROGRESS_BAR_INTERFACE* Bar = nullptr;
      EFI_STATUS Located = LocateProtocol(&Bar);
      if (EFI_ERROR(Located)) {
        toolkit::wprintf(u"Error accessing Progress bar Interface \t\n");
        return Located;
      }
      ShowUserMessage(TRUE, Bar, toolkit::stdout, nullptr,
                      u"An internal error occurred. Please perform an A/C power cycle", nullptr,
                      TRUE);
      // The controller's state is unknown: only a power cycle gets out.
      PowerCycleHalt();
      return EFI_ABORTED;
    }
  } else {
    // Take the saved answer onto the RAM disk; the old copy goes first so
    // that a failed copy can never leave an earlier answer to be read.
    Text8 Command(AllocSPrintf("cp -q frmw:\\%s\\depoutput\\output.xml ramfs:", ComponentId));
    if (!Command) {
      fprintf(toolkit::stderr, "\n Memory allocation failed for commandStr in vclibrary \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Run("del -q ramfs:\\output.xml");
    if (Run(Command.Get()) != 0) {
      printf("Error in copying the output.xml file \n");
      return WRAPPER_ERROR;
    }
  }

  if (!Readable(kAnswerCopy)) return EFI_SUCCESS;
  OwnedDepOutput Answer(loaddepout(kAnswerCopy));
  if (!Answer) {
    printf("Error in parsing the output.xml file \n");
    return WRAPPER_ERROR;
  }
  // Loaded: the saved answer is used up.
  Text8 Delete(AllocSPrintf("del -q frmw:\\%s\\depoutput", ComponentId));
  if (!Delete) {
    fprintf(toolkit::stderr, "\n Memory allocation failed for commandStr in vclibrary \n");
    return EFI_OUT_OF_RESOURCES;
  }
  Run(Delete.Get());

  EFI_STATUS Status = EFI_SUCCESS;
  if (Answer->OtherList != nullptr) {
    TextBuffer Block = {};
    Status = WriteVersionCompatibilities(&Block, Answer.Get());
    if (!EFI_ERROR(Status) && EFI_ERROR(AppendText(Document, Block.Text))) {
      printf("Memory Allocation failed in Application Wrapper \n");
      Status = EFI_OUT_OF_RESOURCES;
    }
    FreePool(Block.Text);
  }
  return Status;
}

EFI_STATUS BIOSJRNUpdate(const CHAR16* Display, const CHAR8* FsName) {
  Text8 PkgPath(AllocSPrintf("%s:\\%s\\current\\Package.xml", FsName, gRun.ComponentId));
  if (!PkgPath) {
    printf("memory allocation failed for PkgXml \n");
    return EFI_OUT_OF_RESOURCES;
  }
  OwnedPkgXml Package(LoadPkgXml(PkgPath.Get()));
  if (!Package) {
    printf("Error in getting the interface swcomponent in BIOSPostUpdate() \n");
    return WRAPPER_ERROR;
  }
  TextBuffer Document = {};
  EFI_STATUS Result = SendRecord(&Document, Package.Get(), Display, PkgPath.Get());
  FreePool(Document.Text);
  return Result;
}

}  // namespace sysflash
