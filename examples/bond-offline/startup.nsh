# The bond tools on a machine whose controller cannot be reached (no IPMI
# transport): nothing is sent. vaultlift's bond round sends nothing, so the
# upgrade counts as not bonded: the failure event is attempted (the journal
# partition is never found), error code 50 is stored and BOND_STATUS becomes
# "FALSE". bondprobe publishes "UNKNOWN".
map ramfs fs1:
fs0:
vaultlift.efi
echo vaultlift ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
bondprobe.efi
echo bondprobe ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
reset -s
