// bondprobe: asks the controller for the bond state and publishes it in the
// shell variable BOND_STATUS (docs/bond.md).
#include "lib/ctlaccess/bond.h"
#include "lib/ctlaccess/ipmi.h"
#include "lib/ctlaccess/status.h"
#include "support/efi_lib.h"
#include "support/pool.h"
#include "support/print.h"
#include "support/string.h"
#include "support/toolkit/startup.h"
#include "support/toolkit/stdio.h"

namespace bondprobe {

namespace {

// bondprobeEntry sets gImage and gSystemTable before ToolkitMain runs main and clears them after
// it returns; main hands both to InitializeIPMILib and runs the shell command with the image
// handle.
constinit EFI_HANDLE gImage = nullptr;
constinit EFI_SYSTEM_TABLE* gSystemTable = nullptr;

constexpr UINTN kValueChars = 10;
// "set -v BOND_STATUS " is 19 characters; with the longest value "UNKNOWN" (7) and the terminator
// the line needs 27, within 30.
constexpr UINTN kCommandChars = 30;

int main(int, CHAR16**) {
  CHAR16 Value[kValueChars] = {};
  // Value stays "UNKNOWN" when CheckForBond answers EFI_UNSUPPORTED, since the branch below is
  // then skipped.
  StrCpyS(Value, kValueChars, u"UNKNOWN");
  UINT8 State = BOND_STATE_PENDING;
  // A failed IPMI start is only printed; CheckForBond still runs, and its status decides whether a
  // value is set.
  EFI_STATUS Status = InitializeIPMILib(gImage, gSystemTable);
  if (Status != EFI_SUCCESS) {
    toolkit::printf("\n InitializeIPMILib Error, Status: 0x%X", Low32(Status));
  }
  PoolPtr<CHAR16> Command(AllocateZeroArray<CHAR16>(kCommandChars));
  if (!Command) {
    toolkit::fprintf(toolkit::stderr, "error in setting BOND env variable\n");
    return int(WRAPPER_ERROR);
  }
  Status = CheckForBond(&State);
  toolkit::printf("CheckForBond() result - Status = %x BondStatus = %x \n", Low32(Status), State);
  // A controller without the bond command tells nothing.
  if (Status != EFI_UNSUPPORTED) {
    if (State == BOND_STATE_BONDED) {
      StrCpyS(Value, kValueChars, u"TRUE");
    } else if (State == BOND_STATE_NOT_BONDED) {
      StrCpyS(Value, kValueChars, u"FALSE");
    } else {
      StrCpyS(Value, kValueChars, u"UNKNOWN");
    }
  }
  StrCpyS(Command.Get(), kCommandChars, u"set -v BOND_STATUS ");
  StrCatS(Command.Get(), kCommandChars, Value);
  toolkit::printf("\n BondAttributeValue = %ls ShellCmd = %ls", Value, Command.Get());
  Status = ExecuteShellCommand(gImage, Command.Get(), FALSE);
  Command.Reset();
  // Only the allocation and the shell command can make the tool fail; any bond state, even an
  // unknown one, ends with 0.
  if (EFI_ERROR(Status)) {
    toolkit::fprintf(toolkit::stderr, "error in setting BOND env variable\n");
    return int(WRAPPER_ERROR);
  }
  return 0;
}

}  // namespace

}  // namespace bondprobe

extern "C" EFI_STATUS EFIAPI bondprobeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  bondprobe::gImage = ImageHandle;
  bondprobe::gSystemTable = SystemTable;
  EFI_STATUS Status = toolkit::ToolkitMain(ImageHandle, SystemTable, bondprobe::main);
  // bondprobe opens no session; a timer of this image would still stop here.
  CloseKeepAliveTimer();
  bondprobe::gImage = nullptr;
  bondprobe::gSystemTable = nullptr;
  return Status;
}
