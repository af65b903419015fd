# Ends at its fourth line: a program that fails to load.

echo errstop start
notimage.efi
echo not reached
