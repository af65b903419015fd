# A change to a volume that is not mapped ends this script.
echo endvol start
fs7:
echo not reached
