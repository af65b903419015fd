# The job queue test runs of queueprobe against jobvault on TOL001: the
# handle listing, the help, test 6 traced, test 0 with its option in
# capitals, an unknown word passed over (test 3 purges queue 1), a command
# word in capitals that selects nothing, a command with no option, and the
# alternative job files on TOL001 and TOL002.
fs0:
load jobvault.efi
queueprobe.efi
queueprobe.efi -v -b
queueprobe.efi -?
queueprobe.efi ssib test=10
queueprobe.efi -v ssib test=6
type Tools\Main.ssib
queueprobe.efi ssib TEST=0
type Tools\Main.ssib
queueprobe.efi ssib foo test=3
type Tools\Main.ssib
queueprobe.efi SSIB test=7
queueprobe.efi -v ssib
queueprobe.efi ssib job=26
type Tools\AltMain.ssib
queueprobe.efi ssib test=36
fs1:
type talonprov.ssib
reset -s
