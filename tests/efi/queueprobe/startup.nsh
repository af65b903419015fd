# queueprobe in QEMU + OVMF (tests/efi/ovmf-test.sh --image queueprobe.efi
# ...): jobvault over tolvaprobe's access table on this FAT disk, debugstub
# as the debug service. The handle listing, job queue test 6 traced, test 0
# and test 26 (the alternative job file), each file typed back; the debug
# level set and read; no journal access service (not found).
fs0:
load tolvaprobe.efi
load jobvault.efi
load debugstub.efi
connect -r
queueprobe.efi
queueprobe.efi -v ssib test=6
type Tools\Main.ssib
queueprobe.efi ssib test=0
type Tools\Main.ssib
queueprobe.efi ssib test=26
type Tools\AltMain.ssib
queueprobe.efi -v dbg test=3 hexvalue=800000
queueprobe.efi dbg test=1
queueprobe.efi dbg test=2
queueprobe.efi -v jrn test=4
echo %lasterror%
reset -s
