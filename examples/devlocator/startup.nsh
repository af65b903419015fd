# The device-location service with two outside drivers' location instances:
# one for a network and a Fibre Channel adapter that accepts any language,
# one for a RAID controller that answers only in a language it is given.
# locprobe asks GetLocation in the service's own language word (none) and
# GetFqdd, which asks every instance in "en-US".
fs0:
load devlocator.efi
connect -r
locprobe.efi 1c.0 1d.0 3.0 1e.0
reset -s
