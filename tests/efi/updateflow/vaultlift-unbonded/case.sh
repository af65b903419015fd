# vaultlift after an upgrade whose validation is neither "SUCCESS" nor
# "WARNINGS" (here "success": the comparison is exact): the controller
# answers not bonded, the failure event goes to the journal, error code 50
# is stored and BOND_STATUS is "FALSE"; bondprobe reads "FALSE" back.
IMAGES=(vaultlift.efi bondprobe.efi pylonstub.efi shellnonest.efi)
stage() {
  cp "$case_dir/flow.nsh" "$fs0/"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
}
check() {
  holds "$(disk)" /pylon/record-1.xml 'Pylon Sprig Upgrade - Failed'
  holds "$(disk)" /pylon/record-1.xml 'Severity="1"'
  lacks "$(disk)" /pylon/record-2.xml
}
