# formbridge in full mode (CONVERTER_FULL_MODE_PROTOCOL and the HII
# converter present): markupcore and devlocator are bound first, then
# formbridge binds the system setup, every network and Fibre Channel
# function, and the function whose HII Config Access sits on its parent
# handle (the interface goes there); the vendor 0x1234 card passes Supported
# but Start refuses it. The state's devices.adapters shows where each
# interface sits; the run ends with formbridge loaded, and the machine's
# unload of it must leave nothing behind.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load formbridge.efi
connect -r
drivers
reset -s
