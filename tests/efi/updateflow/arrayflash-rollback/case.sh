# arrayflash /u with the firmware store refusing the option ROM (image 2)
# after taking the firmware: the update fails and the former package in
# "previous" is put back in "current" by the real shell on the real FAT
# volume (examples/arrayflash-rollback). Names the shell's "*.*" would not
# take: a README of the same size in both packages, a tools folder only in
# the former one, a CHANGES file only in the rejected one.
scenario="$root/examples/arrayflash-rollback"
stage() {
  sed -e 's/vendorID="0x1000"/vendorID="0x8086"/' -e 's/deviceID="0x0A75"/deviceID="0x2922"/' \
    -e 's/subVendorID="0x7E55"/subVendorID="0x1AF4"/' -e 's/subDeviceID="0x0755"/subDeviceID="0x1100"/' \
    "$scenario/FS0/puinput.xml" >"$fs0/puinput.xml"
  cp "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  echo 52.26.0-5179 >"$fs0/fmpstore/raid.next"
  echo 2 >"$fs0/fmpstore/raid.fail"
}
check() {
  local previous="$scenario/TOL022/25114/previous"
  same "$(disk)" /fmpstore/raid-1.bin "$scenario/TOL022/25114/current/ctl_52.26.0.fw"
  lacks "$(disk)" /fmpstore/raid-2.bin
  local tol
  tol="$(partition TOL022)"
  same_tree "$tol" /25114/current "$previous"
  lacks "$tol" /25114/previous
}
