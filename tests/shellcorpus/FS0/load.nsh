# load: missing files, non-images, failing drivers, applications, a driver.
echo == load
load nothere.efi
echo %lasterror%
load notimage.bin
echo %lasterror%
load chassiscensus.efi
echo %lasterror%
load locprobe.efi
echo %lasterror%
load -nc markupcore.efi
echo %lasterror%
connect -r
echo %lasterror%
drivers
