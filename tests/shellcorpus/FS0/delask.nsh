# Asks before deleting a folder; no ends this script.
del askdir
echo not reached
