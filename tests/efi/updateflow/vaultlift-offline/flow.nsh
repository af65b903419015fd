fs0:
map ramfs fs1:
set TOLVA_VALIDATION_STATUS SUCCESS
vaultlift.efi
echo vaultlift ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
dmpstore PROVISIONING_ENV_VOLATILE_VAR -guid 7AEEC9D6-45E8-4CDB-8EF1-3099A6002371
bondprobe.efi
echo bondprobe ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
reset -s
