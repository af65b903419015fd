# chassiscensus against a controller that misbehaves: the first fan's sensor
# reading comes back one byte short (that fan is dropped), the first power
# supply's serial read times out three times (it is published with an empty
# WWN) and the second power supply's identity command answers 0xCB (it is
# dropped). The configuration engine prints what is left.
fs0:
load markupcore.efi
load devlocator.efi
connect -r
load chassiscensus.efi
zynengine.efi
reset -s
