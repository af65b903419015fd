#!/usr/bin/env bash
# CTest's OVMF run of loaderprobe (label ovmf): the update tools' loaders
# and expat_fw on OVMF's UEFI Shell 2.2. Skipped (status 77) unless
# TESSEL_OVMF=1 and the image exists (build the efi preset; TESSEL_EFI_DIR,
# else build/efi/efi). Argument: where to write the cleaned console.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
efi_dir="${TESSEL_EFI_DIR:-$root/build/efi/efi}"

if [ "${TESSEL_OVMF:-0}" != 1 ]; then
  echo "skipped: set TESSEL_OVMF=1 to boot the image in QEMU + OVMF"
  exit 77
fi
if [ ! -f "$efi_dir/loaderprobe.efi" ]; then
  echo "skipped: no $efi_dir/loaderprobe.efi (build the efi preset first)"
  exit 77
fi

exec "$root/scripts/ovmf-run" --efi-dir "$efi_dir" --timeout 120 \
  --script "$root/tests/efi/loaderprobe/startup.nsh" \
  --expect "$root/tests/efi/loaderprobe/ovmf-expect.txt" --output "${1:-/dev/stdout}"
