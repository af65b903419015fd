# arrayflash /u twice with the firmware store refusing the option ROM
# (image 2), the former package in "previous" holding a read-only README:
# the real shell's del stops at it, so the first rollback cannot delete
# "previous". It puts the former package in "current", moves "previous"
# aside (a rename on the real FAT driver) and reports the failed delete;
# the second finds no "previous" and deletes nothing. The former package
# stays whole in "current"; the remnant of the delete keeps its other name.
scenario="$root/examples/arrayflash-rollback"
stage() {
  sed -e 's/vendorID="0x1000"/vendorID="0x8086"/' -e 's/deviceID="0x0A75"/deviceID="0x2922"/' \
    -e 's/subVendorID="0x7E55"/subVendorID="0x1AF4"/' -e 's/subDeviceID="0x0755"/subDeviceID="0x1100"/' \
    "$scenario/FS0/puinput.xml" >"$fs0/puinput.xml"
  cp "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  mattrib -i "$fs0/pylon/TOL022.img" +r ::/25114/previous/README
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  echo 52.26.0-5179 >"$fs0/fmpstore/raid.next"
  echo 2 >"$fs0/fmpstore/raid.fail"
}
check() {
  local previous="$scenario/TOL022/25114/previous"
  # The second run flashed the firmware of the package it found in "current".
  same "$(disk)" /fmpstore/raid-1.bin "$previous/ctl_52.21.0.fw"
  lacks "$(disk)" /fmpstore/raid-2.bin
  local tol
  tol="$(partition TOL022)"
  same_tree "$tol" /25114/current "$previous"
  lacks "$tol" /25114/previous
  same "$tol" /25114/removing-1/README "$previous/README"
}
