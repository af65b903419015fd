// gunzipprobe's entry point: decompresses a built-in gzip answer and prints
// it, then the same answer with a damaged CRC-32, which must be refused.
#include "support/efi_lib.h"
#include "support/gunzip.h"
#include "support/pool.h"
#include "support/print.h"

namespace gunzipprobe {
namespace {

// "<Answer>gunzip " and "in firmware</Answer>" as two gzip members.
constexpr UINT8 kAnswer[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xb3, 0x71, 0xcc, 0x2b, 0x2e,
    0x4f, 0x2d, 0xb2, 0x4b, 0x2f, 0xcd, 0xab, 0xca, 0x2c, 0x50, 0x00, 0x00, 0xbb, 0x74, 0x1a,
    0xef, 0x0f, 0x00, 0x00, 0x00, 0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
    0xcb, 0xcc, 0x53, 0x48, 0xcb, 0x2c, 0xca, 0x2d, 0x4f, 0x2c, 0x4a, 0xb5, 0xd1, 0x77, 0xcc,
    0x2b, 0x2e, 0x4f, 0x2d, 0xb2, 0x03, 0x00, 0xa6, 0x65, 0x03, 0xd8, 0x14, 0x00, 0x00, 0x00};
// Offset of the second member's CRC-32.
constexpr UINTN kSecondCrc = sizeof(kAnswer) - 8;
// The cap the controller access library uses.
constexpr UINTN kMaxOutput = UINTN(16) << 20;

EFI_STATUS Probe() {
  VOID* Output = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = GunzipBuffer(kAnswer, sizeof(kAnswer), kMaxOutput, &Output, &Size);
  Print(u"gunzipprobe: answer %r, %lu bytes: %a\n", Status, Size,
        Output != nullptr ? static_cast<const CHAR8*>(Output) : "");
  FreePool(Output);
  if (EFI_ERROR(Status)) return Status;

  UINT8 Damaged[sizeof(kAnswer)];
  for (UINTN I = 0; I < sizeof(kAnswer); ++I) Damaged[I] = kAnswer[I];
  Damaged[kSecondCrc] ^= 0x01;
  Status = GunzipBuffer(Damaged, sizeof(Damaged), kMaxOutput, &Output, &Size);
  Print(u"gunzipprobe: damaged CRC %r\n", Status);
  FreePool(Output);
  return Status == EFI_COMPROMISED_DATA ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace
}  // namespace gunzipprobe

extern "C" EFI_STATUS EFIAPI GunzipProbeMain(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  return gunzipprobe::Probe();
}
