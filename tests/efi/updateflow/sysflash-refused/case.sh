# sysflash /u refused: the controller's dependency answer fails, sysflash
# shows the dependencies in the message box and waits for the operator's
# key, which comes from QEMU's console; nothing is flashed.
scenario="$root/examples/sysflash-refused"
KEYS=("Press any key to continue")
stage() {
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  dependency_answer "$scenario/machine.json" >"$fs0/pylon/depcheck.xml"
  echo 2.4.3 >"$fs0/fmpstore/system.next"
}
check() {
  lacks "$(disk)" /fmpstore/system-1.bin
  lacks "$(disk)" /fmpstore/system.ver
  lacks "$(disk)" /pylon/record-1.xml
  local tol
  tol="$(partition TOL022)"
  same "$tol" /159/current/BIOS_2.4.3.hdr "$scenario/TOL022/159/current/BIOS_2.4.3.hdr"
}
