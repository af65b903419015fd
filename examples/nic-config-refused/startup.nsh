# A restore of the system setup that the calling interface refuses: the
# platform answers the service-tag command with a request error (cbRES1 -3),
# so SetInstance gives Aborted and applies nothing. The stored document is
# kept first, then the setup is changed (and a setup password set); after
# the refused restore the state still shows the changed settings, the
# converter's log shows no conversion after the refusal, and the calling
# interface lists the one command it received with the old service tag kept.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load formbridge.efi
connect -r
zynengine.efi -store
zynengine.efi -instance 1 -set bios-change.xml
zynengine.efi -instance 1 -mode Restore -servicetag TSL7Q2X -restore
reset -s
