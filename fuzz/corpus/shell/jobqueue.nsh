# The job queue on managed-storage volume TOL001: jobvault reads the queue
# file an earlier boot left (one job), ssibprobe adds four jobs, removes
# one, is refused a job for the backlog queue and one whose command line
# holds a byte the file's lines do not take, and flushes. The new file holds
# the added jobs by queue number, then the old job; a second open and flush
# keeps it as it is.
fs0:
load jobvault.efi
ssibprobe.efi get 1
ssibprobe.efi open
ssibprobe.efi open
ssibprobe.efi get 1
ssibprobe.efi add 3 22 "fs0:\tools\raid.efi -c raid.xml"
ssibprobe.efi add 1 20 "fs0:\tools\bios.efi -u"
ssibprobe.efi addjob 2 21 3F JID_1001 "fs0:\tools\nic.efi -p 1"
ssibprobe.efi add 1 24 "fs0:\tools\temp.efi"
ssibprobe.efi remove 3DC01
ssibprobe.efi remove 3DC01
ssibprobe.efi add 5 23 "fs0:\tools\late.efi"
ssibprobe.efi add 1 25 "fs0:\tools\café.efi"
ssibprobe.efi flush
type Tools\Main.ssib
ssibprobe.efi open
ssibprobe.efi flush
ssibprobe.efi flush
reset -s
