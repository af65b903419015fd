# vaultlift against a controller that misbehaves. First run: the bond stays
# "pending" (the controller never settles it): the wait asks once a second
# and gives up after 120 rounds, the upgrade counts as not bonded (failure
# event, error code 50, BOND_STATUS "FALSE"). Second run: every bond command
# times out (no reply after the retries: not bonded) and so does the
# session begin, so the journal event is sent without a session and no
# keep-alive timer is ever started. bondprobe's query times out too:
# BOND_STATUS "UNKNOWN".
map ramfs fs1:
fs0:
vaultlift.efi
echo first run: %lasterror%, BOND_STATUS is %BOND_STATUS%
vaultlift.efi
echo second run: %lasterror%, BOND_STATUS is %BOND_STATUS%
bondprobe.efi
echo bondprobe: %lasterror%, BOND_STATUS is %BOND_STATUS%
reset -s
