# sysflash /u approved and flashed; after the machine's reset the firmware
# store reports the new version and sysflash /q validates it against the
# package in "current" and writes the journal record of the validation.
scenario="$root/examples/sysflash-update"
REBOOT=1
stage() {
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  package_image TOL022 "$scenario/TOL022" "$fs0/pylon/TOL022.img"
  package_image JRNLOG "" "$fs0/pylon/JRNLOG.img" 1024
  dependency_answer "$scenario/machine.json" >"$fs0/pylon/depcheck.xml"
  echo 2.4.3 >"$fs0/fmpstore/system.next"
}
check() {
  same "$(disk)" /fmpstore/system-1.bin "$scenario/TOL022/159/current/BIOS_2.4.3.hdr"
  holds "$(disk)" /fmpstore/system.ver 2.4.3
  holds "$(disk)" /pylon/record-1.xml '159'
  holds "$(disk)" /pylon/record-2.xml '159'
  lacks "$(disk)" /pylon/record-3.xml
}
