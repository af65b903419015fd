# A command list run on one RAID controller through arraykeeper's
# SetInstance: the old virtual disk is deleted, a mirror and a RAID 5 are
# created, a disk becomes a hot spare dedicated to the new mirror (named in
# the list by the mirror's TargetID), then a Create on a disk the mirror
# already uses fails. The list stops there: the last Delete never runs, the
# controller keeps what the earlier commands did, and SetInstance answers the
# failure with the log of every command up to the failed one (New.First).
fs0:
load markupcore.efi
connect -r
load arraykeeper.efi
connect -r
zynengine.efi -store -set commands.xml
reset -s
