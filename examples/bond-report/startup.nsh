# After an upgrade of the controller's managed storage the environment's
# script runs vaultlift with the validation result in
# TOLVA_VALIDATION_STATUS ("SUCCESS"). The controller answers "pending" for
# 2.5 s, then bonded: vaultlift reports the upgrade, records the success
# event in the journal inside a managed-storage session (the journal
# partition's volume takes 80 polls to show up, the journal update 8 s, so
# the keep-alive fires every 5 s over the minutes of the exchange and stays
# off the transport while a command holds the busy counter) and sets
# BOND_STATUS. bondprobe then asks the bond state again.
map ramfs fs1:
fs0:
vaultlift.efi
echo vaultlift ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
bondprobe.efi
echo bondprobe ended with %lasterror%, BOND_STATUS is %BOND_STATUS%
reset -s
