# The XML service on a simulated machine and in OVMF alike: load the driver
# from the first file system, connect it, list the drivers, keep a copy of the
# sample document, and power off.
fs0:
echo Loading the XML service
load markupcore.efi
connect -r
drivers
cp sample.xml sample-copy.xml
reset -s
