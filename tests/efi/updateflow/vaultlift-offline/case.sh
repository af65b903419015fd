# The bond tools on a machine whose controller cannot be reached (no IPMI
# transport), as examples/bond-offline runs them in the simulation: nothing
# is sent, so the upgrade counts as not bonded; the failure event is
# written to ramfs:\input.xml but the journal partition is never found;
# error code 50; BOND_STATUS "FALSE", then "UNKNOWN" from bondprobe.
IMAGES=(vaultlift.efi bondprobe.efi shellnonest.efi)
stage() {
  cp "$case_dir/flow.nsh" "$fs0/"
}
check() {
  holds "$(ramdisk)" /input.xml 'Pylon Sprig Upgrade - Failed'
}
