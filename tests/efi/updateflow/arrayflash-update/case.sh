# arrayflash /u: the package of examples/arrayflash-update for the RAID
# controller's firmware store on QEMU's SATA controller, found by its real
# PCI ids: the ".fw" file goes to image 1, the ".rom" file to image 2, and
# the controller's driver (OVMF's own) still names it afterwards.
scenario="$root/examples/arrayflash-update"
stage() {
  # The input document names the emulated controller's ids.
  sed -e 's/vendorID="0x1000"/vendorID="0x8086"/' -e 's/deviceID="0x0A75"/deviceID="0x2922"/' \
    -e 's/subVendorID="0x7E55"/subVendorID="0x1AF4"/' -e 's/subDeviceID="0x0755"/subDeviceID="0x1100"/' \
    "$scenario/FS0/puinput.xml" >"$fs0/puinput.xml"
  cp "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  echo 52.26.0-5179 >"$fs0/fmpstore/raid.next"
}
check() {
  local current="$scenario/TOL022/25114/current"
  same "$(disk)" /fmpstore/raid-1.bin "$current/ctl_52.26.0.fw"
  same "$(disk)" /fmpstore/raid-2.bin "$current/oprom_52.26.0.rom"
  holds "$(disk)" /fmpstore/raid.ver 52.26.0-5179
  local tol
  tol="$(partition TOL022)"
  same "$tol" /25114/current/ctl_52.26.0.fw "$current/ctl_52.26.0.fw"
  has "$tol" /25114/previous/ctl_52.21.0.fw
}
