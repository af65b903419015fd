# vaultlift after a managed-storage upgrade that validated ("SUCCESS"): the
# controller answers "pending" for 2.5 s, then bonded; the success event
# goes to the journal inside a session; BOND_STATUS "TRUE". bondprobe then
# reads the bond state back.
IMAGES=(vaultlift.efi bondprobe.efi pylonstub.efi shellnonest.efi)
stage() {
  cp "$case_dir/flow.nsh" "$fs0/"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  echo 2500 >"$fs0/pylon/bond.txt"
}
check() {
  holds "$(disk)" /pylon/record-1.xml 'Pylon Sprig Upgrade - Success'
  holds "$(disk)" /pylon/record-1.xml 'Severity="2"'
  lacks "$(disk)" /pylon/record-2.xml
}
