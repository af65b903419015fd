#!/usr/bin/env bash
# CTest's OVMF test (label ovmf): boots the efi images in QEMU + OVMF, runs the
# markupcore scenario and xmlprobe, and checks tests/efi/ovmf-expect.txt.
# It takes about 15 s of software emulation, so it runs only when asked for:
#
#   TESSEL_OVMF=1 ctest --preset dev -L ovmf
#
# Skipped (status 77) without TESSEL_OVMF=1 or without the images (build the
# efi preset; TESSEL_EFI_DIR, else build/efi/efi). Argument: where to write
# the cleaned console.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
efi_dir="${TESSEL_EFI_DIR:-$root/build/efi/efi}"

if [ "${TESSEL_OVMF:-0}" != 1 ]; then
  echo "skipped: set TESSEL_OVMF=1 to boot the images in QEMU + OVMF"
  exit 77
fi
for image in markupcore.efi xmlprobe.efi; do
  if [ ! -f "$efi_dir/$image" ]; then
    echo "skipped: no $efi_dir/$image (build the efi preset first)"
    exit 77
  fi
done

exec "$root/scripts/ovmf-run" --efi-dir "$efi_dir" --timeout 120 \
  --append "$root/tests/efi/ovmf-append.nsh" --expect "$root/tests/efi/ovmf-expect.txt" \
  --output "${1:-/dev/stdout}"
