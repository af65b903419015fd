// The dependency check before flashing: the management controller checks
// the package manifest against the system's inventory when its firmware can
// (the manifest and the answer travel over the journal-exchange partition
// "JRNLOG"); otherwise the tool refuses an upgrade on its own when the
// manifest names the running system. A refusal is shown in a message box
// and waits for a key.
//
// Staging rule: every file a step copies is deleted at its target first and
// every copy is checked, so an answer left by an earlier run can never
// decide this one.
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
namespace {

using toolkit::fprintf;
using toolkit::printf;
using toolkit::wprintf;
using updateflow::IsPlainChar;
using updateflow::IsPlainName;
using updateflow::MapNameHandle;

constexpr UINT16 kExchangeSizeKiB = 1024;
constexpr const CHAR8* kAnswerCopy = "ramfs:\\output.xml";
constexpr const CHAR8* kInventoryFile = "ramfs:\\inventory.xml";
constexpr const CHAR16* kPrompt = u"Press any key to continue";

// System types and the first controller firmware that runs the check.
constexpr UINT8 kTalonMonolithic = 10;
constexpr UINT8 kTalonModular = 11;
struct MinimumVersion {
  UINT8 Major;
  UINT8 Minor;
};
constexpr MinimumVersion kMonolithicMinimum = {1, 30};
constexpr MinimumVersion kModularMinimum = {2, 20};

// Which detach of the check: the one that hands the package to the
// controller, or the one that ends the exchange.
enum class DetachStep { HandOver, Final };

using Text8 = PoolPtr<CHAR8>;
using Text16 = PoolPtr<CHAR16>;

// TRUE when every character of Path is a plain name's, the volume
// separator or the folder separator.
bool IsShellSafePath(const CHAR8* Path) {
  if (Path == nullptr || *Path == 0) return false;
  for (const CHAR8* P = Path; *P != 0; ++P) {
    if (!IsPlainChar(*P) && *P != ':' && *P != '\\') return false;
  }
  return true;
}

// Formats a command line and runs it. *Result receives system()'s answer.
// EFI_OUT_OF_RESOURCES (after its message) when the line cannot be built.
template <typename... Args>
EFI_STATUS RunCommand(int* Result, const CHAR8* Format, Args... Values) {
  Text8 Command(AllocSPrintf(Format, Values...));
  if (!Command) {
    fprintf(toolkit::stderr, "\n Memory allocation failed for commandStr in vclibrary \n");
    return EFI_OUT_OF_RESOURCES;
  }
  int Answer = toolkit::system(Command.Get());
  if (Result != nullptr) *Result = Answer;
  return EFI_SUCCESS;
}

// Detaches "JRNLOG" so that the controller (or nobody) uses it, and waits
// for its volume to go; its map name (FsName) is deleted and forgotten
// first. EFI_NO_RESPONSE: the detach was never confirmed; otherwise the
// failing step's status.
EFI_STATUS DetachExchange(MapNameHandle& FsName, DetachStep Step) {
  UINTN Count = FileSystemHandleCount();
  UINTN Expected = Count > 0 ? Count - 1 : 0;
  if (FsName) {
    DeletePartitionMap(FsName.Get());
    FsName.Reset();
  }
  EFI_STATUS Status =
      DetachDynamicPartition("DetachPartitions failed in DependencyCheck after 0x%X retry\n");
  if (EFI_ERROR(Status)) return Status;
  Status = CheckUpdateOfFileSysNumHandle(Expected);
  if (EFI_ERROR(Status)) {
    if (Step == DetachStep::HandOver) {
      wprintf(
          u"Number of FS Handle is unchanged in UnmountPartition() after DetachPartitions "
          u"command. Status: 0x%X\n",
          UINT32(Status));
    } else {
      wprintf(u"Number of FS Handle is unchanged  after DetachPartitions command. Status: 0x%X\n",
              UINT32(Status));
    }
    return Status;
  }
  if (Step == DetachStep::HandOver) UpdatePartitionTableMap();
  return EFI_SUCCESS;
}

// Ends the exchange after a failed step: detaches "JRNLOG" and answers
// Failure (or the detach's own failure).
EFI_STATUS AbandonExchange(MapNameHandle& FsName, EFI_STATUS Failure) {
  EFI_STATUS Status = DetachExchange(FsName, DetachStep::Final);
  if (EFI_ERROR(Status)) return Status;
  UpdatePartitionTableMap();
  return Failure;
}

// An absent value shows as an empty text in a message box.
const CHAR16* Shown(const CHAR16* Value) {
  return Value != nullptr ? Value : u"";
}

// Shows a refusal and waits for a key. WRAPPER_ERROR once shown; the lookup
// status when there is no PROGRESS_BAR_INTERFACE.
EFI_STATUS ShowRefusal(const CHAR16* Title, const CHAR16* Text) {
  PROGRESS_BAR_INTERFACE* Bar = nullptr;
  EFI_STATUS Status = LocateProtocol(&Bar);
  if (EFI_ERROR(Status)) {
    wprintf(u"Error accessing Progress bar Interface \t\n");
    return Status;
  }
  ShowUserMessage(TRUE, Bar, toolkit::stdout, Title, Text, kPrompt, TRUE);
  return WRAPPER_ERROR;
}

// The refusal of a failed controller check: a title naming the component
// type and the answer's version, and one line per dependency. *Title and
// *Text are new pool texts. EFI_OUT_OF_RESOURCES after its message.
EFI_STATUS BuildRefusal(const DepOutput* Answer, const CHAR16* ComponentType, CHAR16** Title,
                        CHAR16** Text) {
  Text16 Heading(AllocSWPrintf(Answer->LastInPackage
                                   ? u"%ls:%ls Update Failed due to these dependencies"
                                   : u"%ls:%ls Downgrade Failed due to these dependencies",
                               Shown(ComponentType), Shown(Answer->SourceVersion)));
  if (!Heading) {
    fprintf(toolkit::stderr, "\nError allocating memory in for displayString in vclibrary.. \n");
    return EFI_OUT_OF_RESOURCES;
  }
  Text16 Lines(StrDup(u""));
  if (!Lines) {
    fprintf(toolkit::stderr, "\nError allocating memory in for depFinalString in vclibrary.. \n");
    return EFI_OUT_OF_RESOURCES;
  }
  for (const VerCompatList* Node = Answer->DependencyList; Node != nullptr; Node = Node->Next) {
    const VerCompatEntry* Entry = Node->Entry;
    Text16 Line(AllocSWPrintf(u"%ls      min version:%ls\n",
                              Shown(Entry != nullptr ? Entry->Display : nullptr),
                              Shown(Entry != nullptr ? Entry->MinVersion : nullptr)));
    if (!Line) {
      fprintf(toolkit::stderr, "\nError allocating memory in for depString in vclibrary.. \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Text16 Joined(AllocSWPrintf(u"%ls%ls", Lines.Get(), Line.Get()));
    if (!Joined) {
      fprintf(toolkit::stderr, "\nError allocating memory in for depFinalString in vclibrary.. \n");
      return EFI_OUT_OF_RESOURCES;
    }
    Lines = static_cast<Text16&&>(Joined);
  }
  *Title = Heading.Release();
  *Text = Lines.Release();
  return EFI_SUCCESS;
}

// The controller's check, once IsVCCheckSupported said it can run it.
EFI_STATUS ControllerCheck(const CHAR8* PkgPath, const CHAR16* ComponentType, BOOLEAN SaveAnswer,
                           const CHAR8* ComponentId) {
  // No answer of an earlier check may stay readable, whatever fails below.
  if (EFI_ERROR(RunCommand(nullptr, "del -q ramfs:\\output.xml"))) return EFI_OUT_OF_RESOURCES;

  // The map names the partition library hands out are freed on every path.
  MapNameHandle FsName;
  EFI_STATUS Status = CreateAndAttachDynamicPartition(
      kExchangeSizeKiB, kJournalPartitionLabel, kJournalPartitionType, TRUE, FsName.Receive());
  if (EFI_ERROR(Status)) return Status;

  // The manifest for the controller; neither it nor an answer of an earlier
  // check may stay on the partition.
  int Copied = 0;
  if (EFI_ERROR(RunCommand(nullptr, "del -q iram:\\package.xml")) ||
      EFI_ERROR(RunCommand(&Copied, "cp -q %s iram:\\package.xml", PkgPath)) ||
      (Copied == 0 && EFI_ERROR(RunCommand(nullptr, "del -q iram:\\output.xml")))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Copied != 0) {
    printf("Unable to copy the package file to JRNLOG \n");
    return AbandonExchange(FsName, EFI_DEVICE_ERROR);
  }

  Status = DetachExchange(FsName, DetachStep::HandOver);
  if (EFI_ERROR(Status)) return Status;

  Status = QueryDependency(gDynamicPartitionMask[0], gDynamicPartitionMask[1]);
  wprintf(u"QueryDependency, Status value (JRN3) = 0x%X\n", UINT32(Status));
  // The partition is detached; without the controller's answer there is
  // nothing to decide on.
  if (EFI_ERROR(Status)) return Status;

  Status = CreateAndAttachDynamicPartition(kExchangeSizeKiB, kJournalPartitionLabel,
                                           kJournalPartitionType, TRUE, FsName.Receive());
  if (EFI_ERROR(Status)) return Status;
  UpdatePartitionTableMap();
  // The map name as it stands after the map update.
  IsPartitionMounted(kJournalPartitionLabel, FsName.Receive());
  if (EFI_ERROR(RunCommand(&Copied, "cp -q iram:\\output.xml ramfs:"))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Copied != 0) {
    printf("Unable to copy the dependency output from JRNLOG \n");
    return AbandonExchange(FsName, EFI_NOT_FOUND);
  }

  OwnedDepOutput Answer(loaddepout(kAnswerCopy));
  if (!Answer) {
    printf("Error in parsing the output.xml file \n");
    return WRAPPER_ERROR;
  }

  EFI_STATUS Result = EFI_SUCCESS;
  if (Answer->Passed) {
    printf("Dependency check is success, update can proceed\n");
    if (SaveAnswer) {
      // Kept for the journal record, which consumes it.
      if (EFI_ERROR(RunCommand(nullptr, "mkdir frmw:\\%s\\depoutput", ComponentId)) ||
          EFI_ERROR(RunCommand(nullptr, "del -q frmw:\\%s\\depoutput\\output.xml", ComponentId)) ||
          EFI_ERROR(
              RunCommand(&Copied, "cp -q iram:\\output.xml frmw:\\%s\\depoutput", ComponentId)) ||
          EFI_ERROR(RunCommand(nullptr, "del -q iram:\\output.xml"))) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (Copied != 0) {
        printf("Unable to save the dependency output \n");
        Result = EFI_DEVICE_ERROR;
      }
    }
  } else {
    printf("Dependency check has failed, update cannot proceed\n");
    Text16 Title;
    Text16 Text;
    Result = BuildRefusal(Answer.Get(), ComponentType, Title.Receive(), Text.Receive());
    if (!EFI_ERROR(Result)) Result = ShowRefusal(Title.Get(), Text.Get());
    // Out of memory or no message box: the partition stays as it is.
    if (Result != WRAPPER_ERROR) return Result;
  }
  Answer.Reset();

  Status = DetachExchange(FsName, DetachStep::Final);
  if (EFI_ERROR(Status)) {
    Result = Status;
  } else {
    UpdatePartitionTableMap();
  }
  return Result;
}

}  // namespace

EFI_STATUS IsVCCheckSupported() {
  // gST is the table the tool's start-up kept (InitializeLib).
  EFI_STATUS Status = InitializeIPMILib(gSysflashImage, gST);
  if (EFI_ERROR(Status)) {
    fprintf(toolkit::stderr, "\n IPMI Library not initialized");
    return Status;
  }
  fprintf(toolkit::stderr, "\n IPMI Library initialized");

  // Without a transport the commands leave these as they are: an unknown
  // system that cannot run the check.
  UINT8 Type = 0;
  if (EFI_ERROR(GetSystemType(&Type))) {
    printf("Cannot get the Pylon version in vclibrary\n");
    return WRAPPER_ERROR;
  }
  MinimumVersion Minimum;
  if (Type == kTalonMonolithic) {
    printf("I am running on Talon Monolithic system \n");
    Minimum = kMonolithicMinimum;
  } else if (Type == kTalonModular) {
    printf("I am running Talon Modular system \n");
    Minimum = kModularMinimum;
  } else {
    printf("Unknow system \n");
    return EFI_UNSUPPORTED;
  }

  UINT8 Major = 0;
  UINT8 Minor = 0;
  if (EFI_ERROR(GetPylonVersion(&Major, &Minor))) {
    printf("Cannot get the Pylon version in vclibrary\n");
    return WRAPPER_ERROR;
  }
  // The minor number is a plain number (30 is thirty), not packed digits.
  if (Major > Minimum.Major || (Major == Minimum.Major && Minor >= Minimum.Minor)) {
    printf("VC check can be performed\n");
    return EFI_SUCCESS;
  }
  printf("VC check cannot be performed");
  return EFI_UNSUPPORTED;
}

EFI_STATUS DependencyCheck(const CHAR8* PkgPath, const CHAR16* ComponentType, BOOLEAN SaveAnswer,
                           const CHAR8* ComponentId, BOOLEAN AllowFallback) {
  // Both become parts of shell command lines.
  if (!IsPlainName(ComponentId) || !IsShellSafePath(PkgPath)) return EFI_INVALID_PARAMETER;

  if (Failed(IsVCCheckSupported())) {
    printf("VC check cannot be performed\n");
    if (!AllowFallback) return EFI_UNSUPPORTED;
    EFI_STATUS Status = PackageDepCheck(PkgPath, ComponentId, ComponentType);
    if (Failed(Status)) {
      printf("Dependency information is present, update cannot proceed\n");
    } else {
      printf("Dependency information is not present, update can proceed\n");
    }
    return Status;
  }
  printf("VC check can be performed\n");
  return ControllerCheck(PkgPath, ComponentType, SaveAnswer, ComponentId);
}

EFI_STATUS PackageDepCheck(const CHAR8* PkgPath, const CHAR8* ComponentId,
                           const CHAR16* ComponentType) {
  // The controller library leaves every journal answer in the RAM disk's
  // inventory file.
  if (Failed(QueryJRNInventory(ComponentId))) {
    printf("Error in getting inventory in PackageDepCheck\n");
    return WRAPPER_ERROR;
  }
  OwnedJrnInv Inventory(LoadJrnInvInfo(kInventoryFile));
  if (!Inventory) {
    printf("error in  JRN_Query_Current_Records() \n");
    return WRAPPER_ERROR;
  }

  EFI_STATUS Result = EFI_SUCCESS;
  Text16 SystemIdText;
  const CHAR16* Installed = JrnInstalledVersion(Inventory.Get());
  UINT16 SystemId = 0;
  EFI_STATUS Status = GetSystemId(gSysflashImage, gST, &SystemId);
  printf("systemId = %x \n", UINT32(SystemId));
  if (EFI_ERROR(Status)) {
    fprintf(toolkit::stderr, "error in GetSystemId() \n");
    return WRAPPER_ERROR;
  }
  SystemIdText.Reset(AllocateZeroArray<CHAR16>(10));
  if (!SystemIdText) {
    fprintf(toolkit::stderr, "\n Memory allocation failed for pSystemId in vclibrary \n");
    return EFI_OUT_OF_RESOURCES;
  }
  toolkit::swprintf(SystemIdText.Get(), 10, u"0%x", UINT32(SystemId));
  wprintf(u"System id = %ls \n", SystemIdText.Get());
  OwnedPkgXml Package(LoadPkgXmlForSystem(PkgPath, SystemIdText.Get()));
  if (!Package) {
    printf("Error in getting the interface swcomponent vclibrary \n");
    return WRAPPER_ERROR;
  }

  // No installed version (an empty inventory) counts as an upgrade.
  if (Installed[0] == 0 || CompareVersions(Installed, Package->VendorVersion) < 0) {
    printf("upgrade scenario\n");
    if (Package->SystemListed) {
      printf("Dependency information is present, update cannot proceed\n");
      Text16 Title(AllocSWPrintf(u"%ls:%ls Update Failed", Shown(ComponentType),
                                 Shown(Package->VendorVersion)));
      if (!Title) {
        fprintf(toolkit::stderr,
                "\nError allocating memory in for displayString in vclibrary.. \n");
        return EFI_OUT_OF_RESOURCES;
      }
      Text16 Text(
          StrDup(u"Dependency check cannot be performed \nUpdate the Pylon to version 1.3 "
                 u"or more to perform this check"));
      if (!Text) {
        fprintf(toolkit::stderr, "\nError allocating memory in for FinalString in vclibrary.. \n");
        return EFI_OUT_OF_RESOURCES;
      }
      Result = ShowRefusal(Title.Get(), Text.Get());
    }
  } else {
    printf("downgrade scenario which can proceed\n");
  }
  return Result;
}

}  // namespace sysflash
