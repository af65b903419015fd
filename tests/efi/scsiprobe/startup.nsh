# diskcensus against the SCSI disks QEMU emulates behind a virtio SCSI
# controller: each disk's report (standard inquiry: the emulated disks have
# no vendor page) when the driver is connected, then the names it gives.
fs0:
load diskcensus.efi
connect -r
scsiprobe.efi
reset -s
