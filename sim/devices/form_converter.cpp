// The full-mode switch and the placeholder HII converter.
#include "sim/devices/form_converter.h"

#include "sim/handles.h"
#include "sim/machine.h"

namespace sim {

namespace {

EFI_STATUS Switch(Machine& Owner, EFI_HANDLE* Handle, const EFI_GUID& Guid, void* Table, bool On) {
  HandleDatabase& Db = Owner.Handles();
  if (On == (*Handle != nullptr)) return EFI_SUCCESS;
  if (On) {
    EFI_HANDLE New = nullptr;
    EFI_STATUS Status = Db.InstallProtocol(&New, Guid, Table);
    if (!EFI_ERROR(Status)) *Handle = New;
    return Status;
  }
  EFI_STATUS Status = Db.UninstallProtocol(*Handle, Guid, Table);
  if (!EFI_ERROR(Status)) *Handle = nullptr;
  return Status;
}

}  // namespace

FormConverter::FormConverter(Machine& Owner, FormConverterConfig Config) : Owner_(Owner) {
  ConverterTable_.Revision = 1;
  SetFullMode(Config.FullMode);
  SetConverter(Config.Converter);
}

FormConverter::~FormConverter() {
  if (!Owner_.Booted()) return;
  SetFullMode(false);
  SetConverter(false);
}

EFI_STATUS FormConverter::SetFullMode(bool On) {
  return Switch(Owner_, &FullModeHandle_, gConverterFullModeProtocolGuid, &FullModeTable_, On);
}

EFI_STATUS FormConverter::SetConverter(bool On) {
  return Switch(Owner_, &ConverterHandle_, gHiiConverterProtocolGuid, &ConverterTable_, On);
}

}  // namespace sim
