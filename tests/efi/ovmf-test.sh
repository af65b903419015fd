#!/usr/bin/env bash
# CTest's OVMF tests (label ovmf): boot efi images in QEMU + OVMF with
# scripts/ovmf-run and check the console for the expected lines. A run takes
# seconds of software emulation, so they run only when asked for:
#
#   TESSEL_OVMF=1 ctest --preset dev -L ovmf
#
#   tests/efi/ovmf-test.sh [--image NAME.efi]... [--script FILE]
#                          [--append FILE]... [--expect FILE]
#                          [--scsi-disk PROPS]... [--nic DEVICE]... [OUTPUT]
#
#   --image NAME.efi  an image the run needs (repeatable); the test is
#                     skipped when one is missing
#   --script FILE     the startup.nsh to run (default: ovmf-run's own choice,
#                     the markupcore scenario's)
#   --append FILE     shell lines to run before the script's final reset
#   --expect FILE     the lines the console must show, in order
#   --scsi-disk PROPS a SCSI disk for the run (scripts/ovmf-run --scsi-disk)
#   --nic DEVICE      a network card for the run (scripts/ovmf-run --nic)
#   OUTPUT            where to write the cleaned console (default: stdout)
#
# Without options it runs the markupcore scenario and xmlprobe
# (markupcore.efi and xmlprobe.efi, tests/efi/ovmf-append.nsh,
# tests/efi/ovmf-expect.txt). Relative FILEs are taken from the repository's
# root. Skipped (status 77) without TESSEL_OVMF=1 or without the images
# (build the efi preset; TESSEL_EFI_DIR, else build/efi/efi).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
efi_dir="${TESSEL_EFI_DIR:-$root/build/efi/efi}"

in_root() {
  case "$1" in
    /*) echo "$1" ;;
    *) echo "$root/$1" ;;
  esac
}

images=()
run_args=()
output=/dev/stdout
while (($#)); do
  case "$1" in
    --image) images+=("${2:?--image needs a file name}"); shift 2 ;;
    --script | --append | --expect)
      run_args+=("$1" "$(in_root "${2:?$1 needs a file}")"); shift 2 ;;
    --scsi-disk) run_args+=("$1" "${2:?--scsi-disk needs scsi-hd properties}"); shift 2 ;;
    --nic) run_args+=("$1" "${2:?--nic needs a QEMU network device}"); shift 2 ;;
    -*) echo "ovmf-test.sh: unknown option $1" >&2; exit 2 ;;
    *) output="$1"; shift ;;
  esac
done
if ((${#images[@]} == 0 && ${#run_args[@]} == 0)); then
  images=(markupcore.efi xmlprobe.efi)
  run_args=(--append "$root/tests/efi/ovmf-append.nsh" --expect "$root/tests/efi/ovmf-expect.txt")
fi

if [ "${TESSEL_OVMF:-0}" != 1 ]; then
  echo "skipped: set TESSEL_OVMF=1 to boot the images in QEMU + OVMF"
  exit 77
fi
for image in ${images[@]+"${images[@]}"}; do
  if [ ! -f "$efi_dir/$image" ]; then
    echo "skipped: no $efi_dir/$image (build the efi preset first)"
    exit 77
  fi
done

exec "$root/scripts/ovmf-run" --efi-dir "$efi_dir" --timeout 120 ${run_args[@]+"${run_args[@]}"} \
  --output "$output"
