# formbridge without the full-mode protocol (XR mode) reads its adapters'
# HII data itself. The engine reads the documents of a vendor 0x8086 adapter
# (its Wake on LAN setting is 0 now) and of a vendor 0x14E4 adapter, then
# restores the first adapter's Wake on LAN from a document kept on an
# earlier boot (stored.xml, WakeOnLAN 1), passed in Stored itself as the XR
# members take it: the adapter's store byte at offset 0x1A becomes 01 and
# its document says so. The same restore on the second adapter is refused:
# only vendor 0x8086 adapters are written.
fs0:
load devlocator.efi
connect -r
load formbridge.efi
connect -r
zynengine.efi
zynengine.efi -instance 1 -restoretext stored.xml -get 0
zynengine.efi -instance 2 -restoretext stored.xml
reset -s
