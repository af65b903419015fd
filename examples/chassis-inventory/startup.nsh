# Fans and power supplies as components: the XML service and the
# device-location service are loaded and connected first, then chassiscensus
# finds the parts the controller's sensor records list (fan 4 reads 0 RPM and
# is not there) and publishes one instance per part. The configuration
# engine then prints each instance's identity, location name and FQDD, its
# inventory document, and the verify result against that same document.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load chassiscensus.efi
zynengine.efi -verify
reset -s
