# sysflash /u /s with the firmware store refusing SetImage: the former
# package in "previous" is put back in "current" by the real shell's del and
# cp on the real FAT volume of the package partition.
scenario="$root/examples/sysflash-rollback"
stage() {
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  : >"$fs0/fmpstore/system.fail"
}
check() {
  lacks "$(disk)" /fmpstore/system-1.bin
  lacks "$(disk)" /fmpstore/system.ver
  local tol
  tol="$(partition TOL022)"
  same "$tol" /159/current/BIOS_2.4.1.hdr "$scenario/TOL022/159/previous/BIOS_2.4.1.hdr"
  same "$tol" /159/current/Package.xml "$scenario/TOL022/159/previous/Package.xml"
  lacks "$tol" /159/current/BIOS_2.4.3.hdr
  lacks "$tol" /159/previous
}
