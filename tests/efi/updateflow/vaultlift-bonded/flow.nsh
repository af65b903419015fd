fs0:
map ramfs fs1:
set TOLVA_VALIDATION_STATUS SUCCESS
vaultlift.efi
echo vaultlift ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
dmpstore PROVISIONING_ENV_VOLATILE_VAR -guid 7AEEC9D6-45E8-4CDB-8EF1-3099A6002371
dmpstore PROVISIONING_ENV_VAR -guid 4C4AC96B-DD0A-447E-8118-105900DA8629
bondprobe.efi
echo bondprobe ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
reset -s
