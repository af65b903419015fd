# The configuration engine and formbridge in full mode over one adapter
# function (instance 1) and the system setup (instance 2), with the
# simulated HII converter behind their forms and the platform's calling
# interface. The first run reads both documents and keeps them as the stored
# documents (ZynStored1, ZynStored2). The adapter is then verified against
# earlier documents: one of an older and one of a newer firmware, one of
# another card in the embedded slot (part and system board replaced). A
# pending document is checked, then applied (a setting the adapter does not
# have comes back in the status text, the rest is saved); the system setup
# gets new settings and a setup password. Verifying against the stored
# document finds the configuration change (the virtual MAC address is
# marked but not counted). The stored documents are restored, the system
# setup's with the service tag, which the calling interface writes. The
# state lists the settings (secrets masked), the converter's log and the
# command buffer the calling interface received.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load formbridge.efi
connect -r
zynengine.efi -store
zynengine.efi -instance 1 -keep older-firmware.xml -verify -keep newer-firmware.xml -verify -keep other-card.xml -verify
zynengine.efi -instance 1 -pending nic-change.xml -set nic-change.xml -verify
zynengine.efi -instance 2 -set bios-change.xml
zynengine.efi -instance 1 -mode Restore -restore
zynengine.efi -instance 2 -mode Restore -servicetag TSL7Q2X -restore
zynengine.efi -instance 1 -verify
reset -s
