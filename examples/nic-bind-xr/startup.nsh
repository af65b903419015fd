# formbridge in XR mode (no CONVERTER_FULL_MODE_PROTOCOL): only Fibre
# Channel functions and network functions of vendors 0x8086 and 0x14E4 are
# bound, and no system setup; the function whose HII Config Access sits on
# its parent handle is asked for by the rest of its path, which no location
# instance knows. The run ends with formbridge loaded, and the machine's
# unload of it must leave nothing behind.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load formbridge.efi
connect -r
drivers
reset -s
