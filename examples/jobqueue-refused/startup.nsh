# The job queue on a managed-storage volume that refuses renames. jobvault
# keeps the queue file and replaces it by writing a new
# file and renaming it into place, so the flush fails and the old file
# stays as it was. ssibprobe's first allocation fails (its first open), and
# the second OpenTolvaVolume for TOL001 answers No Media (the second open).
# jobvault refuses to be unloaded while it holds jobs not yet written and
# goes once the queue is closed by the flush; the first unload asks and is
# answered "n" (the "x" typed before it is ignored).
fs0:
load jobvault.efi
ssibprobe.efi open
ssibprobe.efi open
ssibprobe.efi open
ssibprobe.efi add 1 20 "fs0:\tools\bios.efi -u"
unload jobvault
unload -n jobvault.efi
ssibprobe.efi flush
type Tools\Main.ssib
unload -v -n 7
unload -n 7
reset -s
