# sysflash /u approved: the package of examples/sysflash-update, the
# controller's dependency answer approves it, the image is flashed and the
# journal record is written.
scenario="$root/examples/sysflash-update"
stage() {
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  dependency_answer "$scenario/machine.json" >"$fs0/pylon/depcheck.xml"
  echo 2.4.3 >"$fs0/fmpstore/system.next"
}
check() {
  local image="$scenario/TOL022/159/current/BIOS_2.4.3.hdr"
  same "$(disk)" /fmpstore/system-1.bin "$image"
  holds "$(disk)" /fmpstore/system.ver 2.4.3
  same "$(ramdisk)" /BIOS_2.4.3.hdr "$image"
  holds "$(disk)" /pylon/record-1.xml '159'
  local tol
  tol="$(partition TOL022)"
  same "$tol" /159/current/BIOS_2.4.3.hdr "$image"
  has "$tol" /159/previous/BIOS_2.4.1.hdr
}
