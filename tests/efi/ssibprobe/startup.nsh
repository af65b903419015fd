# jobvault in QEMU + OVMF (tests/efi/ovmf-test.sh --image ssibprobe.efi ...):
# tolvaprobe publishes TOLVA_ACCESS_TABLE over this FAT disk as "TOL001";
# jobvault loads, ssibprobe opens the job queue (no file yet), adds jobs,
# removes one and flushes: the job file appears with its folder. A second
# open reads it back and a flush replaces it with one more job. Last, a file
# written by the shell with a command line longer than the reader's room: its
# block is dropped, the next one kept.
fs0:
load tolvaprobe.efi
load jobvault.efi
connect -r
ssibprobe.efi get 1
ssibprobe.efi open
ssibprobe.efi add 3 22 "fs0:\tools\raid.efi -c raid.xml"
ssibprobe.efi addjob 2 21 3F JID_1001 "fs0:\tools\nic.efi -p 1"
ssibprobe.efi add 1 20 fs0:\tools\bios.efi
ssibprobe.efi add 1 24 fs0:\tools\temp.efi
ssibprobe.efi remove 3DC01
ssibprobe.efi add 5 23 late.efi
ssibprobe.efi flush
type Tools\Main.ssib
ssibprobe.efi open
ssibprobe.efi open
ssibprobe.efi add 4 30 second.efi
ssibprobe.efi flush
type Tools\Main.ssib
ls Tools
ssibprobe.efi open LABEL9 Tools\Main.ssib
ssibprobe.efi flush
echo SSIB_BLK >a Tools\Main.ssib
echo "BLOCK_ID = 5" >>a Tools\Main.ssib
echo "COMMAND_LINE = fs0:\xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx -f FILE" >>a Tools\Main.ssib
echo SSIB_END >>a Tools\Main.ssib
echo SSIB_BLK >>a Tools\Main.ssib
echo "BLOCK_ID = 6" >>a Tools\Main.ssib
echo "COMMAND_LINE = kept.efi" >>a Tools\Main.ssib
echo SSIB_END >>a Tools\Main.ssib
ssibprobe.efi open
ssibprobe.efi flush
type Tools\Main.ssib
ls Tools
reset -s
