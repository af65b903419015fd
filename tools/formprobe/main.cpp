// formprobe: lists the devices whose forms the HII converter reads, prints
// one device's current or possible values (XML, dump or component
// document), or writes a test value set back through the converter
// (docs/servicetools.md).
//
//   formprobe [Identifier] [-? -d -p -c -f -pf -s -e -i]
//
// The identifier selects devices by FQDD or by list index (hexadecimal). In
// set mode at most one device is selected: the device whose FQDD equals the
// identifier, else the device of that index when the whole identifier is
// hexadecimal; an identifier starting with '-' (an option) selects none.
#include "device_location.h"
#include "drivers/formbridge/zyndoc/zyndoc.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/scoped.h"
#include "support/string.h"
#include "tools/common/shellapp.h"
#include "tools/formprobe/formprobe.h"

namespace formprobe {

namespace {

struct Options {
  BOOLEAN Dump = FALSE;
  BOOLEAN Possible = FALSE;
  BOOLEAN Current = FALSE;
  BOOLEAN CurrentDocument = FALSE;
  BOOLEAN PossibleDocument = FALSE;
  BOOLEAN Set = FALSE;
  BOOLEAN Enable = FALSE;
  BOOLEAN Help = FALSE;
};

Options ScanOptions(UINTN Argc, CHAR16** Argv) {
  Options O;
  for (UINTN I = 1; I < Argc; ++I) {
    const CHAR16* A = Argv[I];
    if (StrCmp(A, u"-?") == 0) O.Help = TRUE;
    if (StrCmp(A, u"-d") == 0) O.Dump = TRUE;
    if (StrCmp(A, u"-p") == 0) O.Possible = TRUE;
    if (StrCmp(A, u"-c") == 0) O.Current = TRUE;
    if (StrCmp(A, u"-f") == 0) O.CurrentDocument = TRUE;
    if (StrCmp(A, u"-pf") == 0) O.PossibleDocument = TRUE;
    if (StrCmp(A, u"-s") == 0) O.Set = TRUE;
    if (StrCmp(A, u"-e") == 0) O.Enable = TRUE;
    if (StrCmp(A, u"-i") == 0) O.Enable = FALSE;
  }
  return O;
}

VOID PrintHelp() {
  Print(u"NORV Hii/Xml Converter Test Utility\n\n");
  Print(u"Usage: formprobe <Identifier> -[x|d] -[p|c]\n\n");
  Print(u"Node:  By default the tool will display the CURRENT values in an XML format.\n\n");
  Print(u"formprobe                                       = Print <Identifier> list\n");
  Print(u"formprobe -?                                    = Print this help\n");
  Print(u"formprobe -d                                    = Print in debug format\n");
  Print(u"formprobe -p                                    = Print possible values\n");
  Print(u"formprobe -f                                    = Current Values in Zyn Formatted out\n");
  Print(
      u"formprobe -pf                                   = Possible Values in ZYN Formatted out\n");
  Print(u"formprobe -e\t\t\t\t\t\t\t\t\t  =\tUse with -s option to enable values");
  Print(u"formprobe -s\t\t\t\t\t\t\t\t\t  = Set Config");
  Print(u"formprobe -i\t\t\t\t\t\t\t\t\t  = Use with -s option to change values for disable ");
  Print(u"example: \n");
  Print(u"> formprobe\n");
  Print(u"(+) B6 BIOS.Setup.1\n");
  Print(u"(+) C7 NIC.Embedded.1\n");
  Print(u"> formprobe C7 -x -c\n");
  Print(u"<?xml version=\"1.0\" ?>\n");
  Print(u" <ConfigData Version=\"0.1.0\" xmlns:xsi=...\n");
}

struct Services {
  DEVICE_LOCATION_PROTOCOL* Location = nullptr;
  HII_CONVERTER_PROTOCOL* Converter = nullptr;
  NORV_XML_PROTOCOL* Xml = nullptr;
};

// The FQDD of Handle (pool text the caller frees) and the status of the
// last call made for it.
EFI_STATUS FqddOf(const Services& S, EFI_HANDLE Handle, CHAR16** Fqdd) {
  *Fqdd = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  EFI_STATUS Status = HandleProtocol(Handle, &Path);
  if (EFI_ERROR(Status)) return Status;
  if (Path == nullptr) return EFI_NOT_FOUND;
  CHAR16* Name = nullptr;
  CHAR8 Language[] = "en-US";
  Status = S.Location->GetLocation(S.Location, Path, Language, &Name, Fqdd, nullptr);
  if (Name != nullptr) FreePool(Name);
  if (EFI_ERROR(Status)) {
    *Fqdd = nullptr;
    return Status;
  }
  return Status;
}

// Prints Tree as XML text with "%a\n".
EFI_STATUS PrintXml(XML_NODE* Tree) {
  CHAR8* Text = nullptr;
  EFI_STATUS Status = gXml->XML_NodeToXML(gXml, Tree, &Text);
  if (EFI_ERROR(Status)) return Status;
  Print(u"%a\n", Text);
  FreePool(Text);
  return Status;
}

// A component document built from Tree (which the build takes over), turned
// into text and printed. EFI_ABORTED when it cannot be built.
EFI_STATUS PrintDocument(zyndoc::XmlTree& Tree, BOOLEAN Possible) {
  XML_NODE* Document = nullptr;
  EFI_STATUS Status = Possible ? BuildZynPossibleDocument(Tree.Get(), &Document)
                               : BuildZynCurrentDocument(Tree.Get(), &Document);
  if (EFI_ERROR(Status)) return EFI_ABORTED;
  Tree.Release();
  zyndoc::XmlTree Owner(gXml, Document);
  CHAR8* Text = nullptr;
  Status = gXml->XML_NodeToXML(gXml, Document, &Text);
  Owner.Reset();
  if (EFI_ERROR(Status)) return Status;
  Print(u"%a", Text);
  FreePool(Text);
  return Status;
}

// Set mode on one device: the test values into the current tree, then
// converted and written back. Nothing is printed as a success and nothing
// is saved unless the conversion succeeded.
EFI_STATUS SetTestValues(const Services& S, EFI_HANDLE Handle, XML_NODE* Current, DeviceKind Kind,
                         BOOLEAN Enable) {
  if (const TestValue* Rows = TestValueSet(Kind, Enable)) {
    for (const TestValue* R = Rows; R->Title != nullptr; ++R) {
      EFI_STATUS Status = UpdateNode(R->Title, R->Name, R->Value, Current);
      if (EFI_ERROR(Status)) Print(u"ERROR: Unable to update node (%r)\n", Status);
    }
  }
  // A converter without one of the two write members cannot write: nothing
  // is converted (converted data would be left with it, never saved).
  if (S.Converter->NodeToHii == nullptr) {
    Print(u"ERROR: NodeToHii %r\n", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  if (S.Converter->NodeSaveToHii == nullptr) {
    Print(u"ERROR: NodeSaveToHii %r\n", EFI_UNSUPPORTED);
    return EFI_UNSUPPORTED;
  }
  // No error tree asked for: a refusal shows in the status. The data is
  // the converter's text of what it will write; the converter keeps it.
  VOID* Data = nullptr;
  EFI_STATUS Status = S.Converter->NodeToHii(S.Converter, Handle, Current, &Data, nullptr);
  if (EFI_ERROR(Status)) {
    Print(u"ERROR: NodeToHii %r\n", Status);
    return Status;
  }
  // No data: the device already holds every value of the set.
  if (Data == nullptr) return Status;
  Print(u"%s\n", static_cast<CHAR16*>(Data));
  XML_NODE* Result = nullptr;
  Status = S.Converter->NodeSaveToHii(S.Converter, Handle, Data, &Result);
  zyndoc::XmlTree ResultOwner(gXml, Result);
  if (EFI_ERROR(Status)) {
    Print(u"ERROR: NodeSaveToHii %r\n", Status);
    return Status;
  }
  if (Result == nullptr) {
    Print(u"Configuration change SUCCESS\n");
    return Status;
  }
  EFI_STATUS Printed = PrintXml(Result);
  return EFI_ERROR(Printed) ? Printed : Status;
}

constexpr UINTN kNoDevice = ~UINTN(0);

// Set mode's one device: its index in All, or kNoDevice.
UINTN SetModeSelection(const Services& S, const HandleBuffer& All, const CHAR16* Identifier) {
  if (Identifier[0] == u'-') return kNoDevice;
  for (UINTN J = 0; J < All.Count(); ++J) {
    CHAR16* Fqdd = nullptr;
    if (EFI_ERROR(FqddOf(S, All[J], &Fqdd)) || Fqdd == nullptr) continue;
    BOOLEAN Match = StrCmp(Fqdd, Identifier) == 0;
    FreePool(Fqdd);
    if (Match) return J;
  }
  if (!IsWholeHexIdentifier(Identifier)) return kNoDevice;
  UINT64 Index = ParseHexIdentifier(Identifier);
  return Index < All.Count() ? UINTN(Index) : kNoDevice;
}

EFI_STATUS Walk(const Services& S, const Options& O, const CHAR16* Identifier) {
  HandleBuffer All;
  EFI_STATUS Status = HandleBuffer::Locate(AllHandles, nullptr, All);
  if (EFI_ERROR(Status)) return Status;
  UINTN Only = kNoDevice;
  if (O.Set && Identifier != nullptr) {
    Only = SetModeSelection(S, All, Identifier);
    if (Only == kNoDevice) return EFI_NOT_FOUND;
  }
  DeviceKind Kind = DeviceKind::None;
  for (UINTN J = 0; J < All.Count(); ++J) {
    if (Only != kNoDevice && J != Only) continue;
    CHAR16* FqddText = nullptr;
    Status = FqddOf(S, All[J], &FqddText);
    PoolPtr<CHAR16> Fqdd(FqddText);
    if (EFI_ERROR(Status) || !Fqdd) continue;
    if (Identifier != nullptr && Only == kNoDevice && StrCmp(Fqdd.Get(), Identifier) != 0 &&
        ParseHexIdentifier(Identifier) != J) {
      continue;
    }
    if (StrStr(Fqdd.Get(), u"BIOS") != nullptr) {
      Kind = DeviceKind::SystemSetup;
    } else if (StrStr(Fqdd.Get(), u"NIC") != nullptr) {
      Kind = DeviceKind::Adapter;
    }
    XML_NODE* PossibleRoot = nullptr;
    XML_NODE* CurrentRoot = nullptr;
    Status = S.Converter->HiiToNode(S.Converter, All[J], &PossibleRoot, &CurrentRoot);
    zyndoc::XmlTree Possible(gXml, PossibleRoot);
    zyndoc::XmlTree Current(gXml, CurrentRoot);
    if (EFI_ERROR(Status)) continue;
    if (Identifier == nullptr) {
      Print(u"(+) %x %s\n", J, Fqdd.Get());
      continue;
    }
    if (O.Possible) {
      if (O.Dump) {
        gXml->XML_DumpNode(gXml, Possible.Get());
      } else {
        PrintXml(Possible.Get());
      }
    } else if (O.Dump) {
      gXml->XML_DumpNode(gXml, Current.Get());
    } else if (O.CurrentDocument) {
      Status = PrintDocument(Current, FALSE);
      if (Status == EFI_ABORTED) return Status;
    } else if (O.PossibleDocument) {
      Status = PrintDocument(Possible, TRUE);
      if (Status == EFI_ABORTED) return Status;
    } else if (O.Set) {
      return SetTestValues(S, All[J], Current.Get(), Kind, O.Enable);
    } else {
      PrintXml(Current.Get());
    }
  }
  return Status;
}

}  // namespace

EFI_STATUS formprobeMain(UINTN Argc, CHAR16** Argv) {
  Options O = ScanOptions(Argc, Argv);
  if (O.Help) {
    PrintHelp();
    return EFI_SUCCESS;
  }
  Services S;
  EFI_STATUS Status = LocateProtocol(&S.Location);
  if (EFI_ERROR(Status)) {
    Print(u"( ) Unable to locate DeviceLocationProtocol: %r\n", Status);
    return Status;
  }
  Status = LocateProtocol(&S.Converter);
  // A converter that cannot read trees is of no use to any mode.
  if (!EFI_ERROR(Status) && (S.Converter == nullptr || S.Converter->HiiToNode == nullptr)) {
    Status = EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(Status)) {
    Print(u"( ) Unable to locate HiiConverterProtocol: %r\n", Status);
    return Status;
  }
  Status = LocateProtocol(&S.Xml);
  if (EFI_ERROR(Status)) {
    Print(u"Unable to locate Norv XML Protocol: %r\n", Status);
    return Status;
  }
  gXml = S.Xml;
  Status = Walk(S, O, Argc > 1 ? Argv[1] : nullptr);
  ResetRenameState();
  gXml = nullptr;
  return Status;
}

}  // namespace formprobe

extern "C" EFI_STATUS EFIAPI formprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  UINTN Argc = 0;
  CHAR16** Argv = nullptr;
  if (EFI_ERROR(toolshell::GetArguments(ImageHandle, &Argc, &Argv)) || Argc == 0) {
    return EFI_ABORTED;
  }
  return formprobe::formprobeMain(Argc, Argv);
}
