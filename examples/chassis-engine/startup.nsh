# The configuration engine's modes on the chassis's first fan. The first run
# keeps the fan's current-values document as its stored document (a
# non-volatile variable, listed in the state), verifies against it with
# pExtStatus seeded, asks instance 1 and the possible values, verifies a
# pending document and sets it. The second run finds the stored document,
# and restores it with a run mode of Restore, a service tag, stop on error
# and without preserving virtual disks.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load chassiscensus.efi
zynengine.efi -instance 1 -seed 0x100 -store -verify -get 1 -get 2 -pending pending.xml -set fs0:\pending.xml
zynengine.efi -instance 1 -mode Restore -servicetag SVC1234 -stoponerror -nopreservevd -restore -verify
zynengine.efi -instance 9
zynengine.efi -store -frobnicate
reset -s
