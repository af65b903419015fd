// The simulated calling interface.
#include "sim/devices/calling_interface.h"

#include <cstdio>

#include "sim/devices/config_engine.h"
#include "sim/handles.h"
#include "sim/hex.h"
#include "sim/machine.h"

namespace sim {

namespace {}  // namespace

// The record holds the protocol table, a signature and the owner; the interface goes on a handle
// at once when the config asks for it.
CallingInterface::CallingInterface(Machine& Owner, CallingInterfaceConfig Config)
    : Owner_(Owner), Config_(std::move(Config)) {
  Record_.Table.ExecuteCommand = ExecuteCommand;
  Record_.Signature = kSignature;
  Record_.Owner = this;
  SetInstalled(Config_.Install);
}

CallingInterface::~CallingInterface() {
  // Clearing the signature makes ExecuteCommand's check fail for this record.
  Record_.Signature = 0;
  // The protocol is uninstalled only while the machine is booted.
  if (Owner_.Booted()) SetInstalled(false);
}

EFI_STATUS CallingInterface::SetInstalled(bool On) {
  HandleDatabase& Db = Owner_.Handles();
  // Handle_ non-null means installed, so a repeated request succeeds without touching the
  // database.
  if (On == (Handle_ != nullptr)) return EFI_SUCCESS;
  if (On) {
    EFI_HANDLE New = nullptr;
    EFI_STATUS Status = Db.InstallProtocol(&New, gNorvCallingInterfaceProtocolGuid, &Record_.Table);
    // Handle_ changes only on success, so it keeps matching the database.
    if (!EFI_ERROR(Status)) Handle_ = New;
    return Status;
  }
  EFI_STATUS Status =
      Db.UninstallProtocol(Handle_, gNorvCallingInterfaceProtocolGuid, &Record_.Table);
  if (!EFI_ERROR(Status)) Handle_ = nullptr;
  return Status;
}

EFI_STATUS EFIAPI CallingInterface::ExecuteCommand(NORV_CALLING_INTERFACE_PROTOCOL* This,
                                                   NORV_CALLING_INTERFACE_BUFFER* cmdBuffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  // The table sits at the start of the record, so the protocol pointer serves as the record
  // pointer.
  auto* R = reinterpret_cast<Record*>(This);
  if (R->Signature != kSignature) return EFI_INVALID_PARAMETER;
  return R->Owner->Execute(cmdBuffer);
}

EFI_STATUS CallingInterface::Execute(NORV_CALLING_INTERFACE_BUFFER* Buffer) {
  CallingInterfaceCommand C;
  // Even a call without a buffer is recorded in Commands_.
  if (Buffer == nullptr) {
    C.Status = EFI_INVALID_PARAMETER;
    C.Note = "no buffer";
    Commands_.push_back(C);
    return C.Status;
  }
  C.In = *Buffer;
  // A scripted error status fails every call and leaves the buffer as it was.
  if (EFI_ERROR(Config_.Status)) {
    C.Status = Config_.Status;
    C.Note = "scripted failure";
    C.Out = *Buffer;
    Commands_.push_back(C);
    return C.Status;
  }
  INT32 Result = 0;
  UINT32 Written = 0;
  // Only this command and function pair is understood; any other gets an error code in cbRES1,
  // while the call itself still returns EFI_SUCCESS.
  if (Buffer->cbCommand != NORV_CI_COMMAND_SERVICE_TAG ||
      Buffer->cbFunction != NORV_CI_FUNCTION_SET_SERVICE_TAG) {
    Result = CALLING_INTERFACE_REQUEST_ERROR_1;
    C.Note = "unknown command";
  } else if (Config_.Result && *Config_.Result != CALLING_INTERFACE_REQUEST_SUCCESS) {
    Result = *Config_.Result;
    C.Note = "scripted result, service tag " + Config_.ServiceTag + " kept";
  } else {
    std::string Tag;
    bool Printable = true;
    // The lowest byte of cbARG1 is the first character and the lowest byte of cbARG2 the fifth;
    // reading stops at a zero byte or after NORV_CI_SERVICE_TAG_LENGTH characters.
    const UINT64 Packed = UINT64(Buffer->cbARG1) | (UINT64(Buffer->cbARG2) << 32);
    for (UINTN Byte = 0; Byte < NORV_CI_SERVICE_TAG_LENGTH; ++Byte) {
      const char Ch = char((Packed >> (8 * Byte)) & 0xFF);
      if (Ch == 0) break;
      Printable = Printable && Ch >= 0x20 && Ch <= 0x7E;
      Tag += Ch;
    }
    // An empty tag, or one with any byte outside printable ASCII, is refused and the old tag is
    // kept.
    if (Tag.empty() || !Printable) {
      Result = CALLING_INTERFACE_REQUEST_ERROR_2;
      C.Note = "service tag refused, " + Config_.ServiceTag + " kept";
    } else {
      C.Note = "service tag " + Config_.ServiceTag + " -> " + Tag;
      Config_.ServiceTag = Tag;
      Written = UINT32(Tag.size());
    }
  }
  // cbRES2 holds the number of characters accepted, which is 0 whenever the tag was not set.
  Buffer->cbRES1 = UINT32(Result);
  Buffer->cbRES2 = Written;
  Buffer->cbRES3 = 0;
  Buffer->cbRES4 = 0;
  C.Out = *Buffer;
  Commands_.push_back(C);
  return EFI_SUCCESS;
}

// Gives one line per recorded command: the input arguments, the status, the results and the note.
std::string CallingInterface::Describe(const CallingInterfaceCommand& C) {
  return "cmd " + std::to_string(C.In.cbCommand) + " fn " + std::to_string(C.In.cbFunction) +
         " arg " + Hex(C.In.cbARG1) + " " + Hex(C.In.cbARG2) + " " + Hex(C.In.cbARG3) + " " +
         Hex(C.In.cbARG4) + " -> " + ConfigEngine::StatusName(C.Status) + " res " +
         Hex(C.Out.cbRES1) + " " + Hex(C.Out.cbRES2) + " " + Hex(C.Out.cbRES3) + " " +
         Hex(C.Out.cbRES4) + ": " + C.Note;
}

}  // namespace sim
