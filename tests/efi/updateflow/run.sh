#!/usr/bin/env bash
# The update tools end to end in QEMU + OVMF (CTest label ovmf, docs/ovmf.md):
# sysflash.efi and arrayflash.efi run on OVMF's UEFI Shell 2.2 with its own
# cp/del/map, FAT driver and RAM disk, against two test-only drivers for
# what OVMF lacks: pylonstub.efi (the management controller, its partitions
# as RAM disks, the message box) and fmpstub.efi (the firmware stores). The
# bond tools (vaultlift, bondprobe) and packprobe run the same way: every
# run whose disks are read back after QEMU powered off.
#
#   tests/efi/updateflow/run.sh CASE [OUTPUT]
#
# CASE is a folder beside this script, or a case folder's path from the
# repository's root (tests/efi/packprobe), holding startup.nsh,
# ovmf-expect.txt (the console lines, in order) and case.sh, which defines
#   stage    fills "$fs0" (the boot disk) and "$ram" (the second disk, the
#            shell's "ramfs:"); helpers: package_image LABEL FOLDER IMAGE
#            [KIB], dependency_answer MACHINE_JSON
#   check    reads the disks back after QEMU powered off; helpers below
#   IMAGES   (optional array) the images the run needs; default the update
#            tools and their two stand-ins
#   KEYS     (optional array) texts after which Enter is typed
#   REBOOT   (optional, 1) a reset restarts the machine
# Skipped (77) without TESSEL_OVMF=1 or without the images.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
efi_dir="${TESSEL_EFI_DIR:-$root/build/efi/efi}"
case_name="${1:?usage: run.sh CASE [OUTPUT]}"
output="${2:-/dev/stdout}"
case "$case_name" in
  /*) case_dir="$case_name" ;;
  */*) case_dir="$root/$case_name" ;;
  *) case_dir="$here/$case_name" ;;
esac
[ -f "$case_dir/case.sh" ] || { echo "run.sh: no case $case_name" >&2; exit 2; }

IMAGES=(sysflash.efi arrayflash.efi pylonstub.efi fmpstub.efi)
KEYS=()
REBOOT=0
# shellcheck source=/dev/null
source "$case_dir/case.sh"

if [ "${TESSEL_OVMF:-0}" != 1 ]; then
  echo "skipped: set TESSEL_OVMF=1 to boot the images in QEMU + OVMF"
  exit 77
fi
for image in "${IMAGES[@]}"; do
  if [ ! -f "$efi_dir/$image" ]; then
    echo "skipped: no $efi_dir/$image (build the efi preset first)"
    exit 77
  fi
done
for tool in mcopy mdir mtype mkfs.vfat; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/updateflow.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fs0="$work/fs0"
ram="$work/ram"
disks="$work/disks"
mkdir -p "$fs0/pylon" "$fs0/fmpstore" "$ram"

# A FAT image of SIZE KiB labelled LABEL holding the whole of FOLDER (may be
# empty): a partition of the controller.
package_image() {
  local label="$1" folder="$2" image="$3" size="${4:-2048}"
  rm -f "$image"
  mkfs.vfat -C -n "$label" "$image" "$size" >/dev/null
  if [ -n "$folder" ] && compgen -G "$folder/*" >/dev/null; then
    mcopy -s -i "$image" "$folder"/* ::/
  fi
}

# dependency_answer MACHINE_JSON: the controller's dependency-check answer
# of a tesselsim scenario (devices.pylon.journal.dependency.document).
dependency_answer() {
  perl -MJSON::PP -0777 -ne \
    'print JSON::PP->new->decode($_)->{devices}{pylon}{journal}{dependency}{document}' "$1"
}

failures=0
fail() {
  echo "run.sh: $*" >&2
  failures=$((failures + 1))
}
# The disk images after the run, and files taken out of them.
disk() { echo "$disks/disk.img"; }
ramdisk() { echo "$disks/second.img"; }
# extract IMAGE PATH OUT: a file of a FAT image.
extract() { mcopy -n -o -i "$1" "::$2" "$3" 2>/dev/null; }
# partition LABEL: the partition image the controller wrote back to the boot disk.
partition() {
  local out="$work/$1.img"
  extract "$(disk)" "/pylon/$1.img" "$out" || fail "no /pylon/$1.img on the boot disk"
  echo "$out"
}
# has IMAGE PATH / lacks IMAGE PATH: a file or folder is there or not.
has() { mdir -i "$1" "::$2" >/dev/null 2>&1 || fail "missing ::$2 in $(basename "$1")"; }
lacks() { ! mdir -i "$1" "::$2" >/dev/null 2>&1 || fail "unexpected ::$2 in $(basename "$1")"; }
# same IMAGE PATH FILE: a file of the image holds exactly FILE's bytes.
same() {
  local got="$work/got"
  rm -f "$got"
  if ! extract "$1" "$2" "$got"; then fail "missing ::$2 in $(basename "$1")"; return; fi
  cmp -s "$got" "$3" || fail "::$2 in $(basename "$1") differs from $3"
}
# same_tree IMAGE PATH FOLDER: the folder PATH of the image holds exactly
# FOLDER's files and folders (names, no more, no fewer), byte for byte.
same_tree() {
  local got="$work/tree"
  rm -rf "$got"
  mkdir -p "$got"
  if ! mcopy -s -n -i "$1" "::$2" "$got/" 2>/dev/null; then fail "missing ::$2 in $(basename "$1")"; return; fi
  diff -r "$got/$(basename "$2")" "$3" >&2 || fail "::$2 in $(basename "$1") differs from $3"
}
# stage_refused_system_image FOLDER: the sysflash rollback cases' disks:
# FOLDER (the package folders as the case staged them) on the package
# partition, an empty journal partition, and a firmware store that refuses
# the system image. refused_system_image (in check): nothing reached the
# store.
stage_refused_system_image() {
  package_image TOL022 "$1" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  : >"$fs0/fmpstore/system.fail"
}
refused_system_image() {
  lacks "$(disk)" /fmpstore/system-1.bin
  lacks "$(disk)" /fmpstore/system.ver
}
# holds IMAGE PATH TEXT: a file of the image contains TEXT.
holds() {
  local got="$work/got"
  rm -f "$got"
  if ! extract "$1" "$2" "$got"; then fail "missing ::$2 in $(basename "$1")"; return; fi
  grep -qF -- "$3" "$got" || fail "::$2 in $(basename "$1") does not hold '$3'"
}

stage

args=(--efi-dir "$efi_dir" --timeout 240 --disk-dir "$fs0" --second-disk "$ram"
      --script "$case_dir/startup.nsh" --expect "$case_dir/ovmf-expect.txt"
      --output "$output" --save-disks "$disks")
for key in ${KEYS[@]+"${KEYS[@]}"}; do args+=(--key-on "$key"); done
((REBOOT)) && args+=(--reboot)
status=0
"$root/scripts/ovmf-run" "${args[@]}" || status=$?
if [ ! -f "$disks/disk.img" ]; then
  exit $((status == 0 ? 2 : status))
fi
check
if ((failures)); then
  echo "run.sh: $failures check(s) of the disks failed" >&2
  exit 1
fi
((status == 0)) && echo "run.sh: disks checked" >&2
exit "$status"
