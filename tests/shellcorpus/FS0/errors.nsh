# A program that fails to load ends the script it is a line of.
echo == errors
errstop.nsh
echo %lasterror%
load notimage.efi
echo %lasterror%
