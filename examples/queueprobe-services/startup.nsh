# queueprobe's journal and debug test runs, then tracetune on the same
# debug service: canned inventories kept by the journal access service (one
# marked removed), refused lists, the logs fetched, query words; the level
# read, set from a hexadecimal value and logged through, a value that is no
# number refused; tracetune's state, its level bands, a target enabled and
# an unknown one refused, a level that is no number refused.
queueprobe.efi jrn test=0
queueprobe.efi -v jrn test=4
queueprobe.efi jrn test=9
queueprobe.efi jrn test=14
queueprobe.efi jrn test=1
queueprobe.efi jrn test=11
queueprobe.efi jrn test=8
queueprobe.efi jrn query=events
queueprobe.efi -v jrn query=inventory
queueprobe.efi jrn query=bogus
queueprobe.efi jrn test=5 query=bogus
queueprobe.efi dbg test=0
queueprobe.efi dbg test=1
queueprobe.efi -v dbg test=3 hexvalue=800000
queueprobe.efi dbg test=1
queueprobe.efi dbg test=2
queueprobe.efi dbg test=3 value=134217728
queueprobe.efi dbg test=2
queueprobe.efi dbg test=9
queueprobe.efi dbg test=3 hexvalue=zzzz
echo %lasterror%
tracetune.efi
tracetune.efi -level 0x80000001
tracetune.efi
tracetune.efi -level 2048
tracetune.efi -enable file
tracetune.efi -disable NoSuchTargetNameLongerThan16
tracetune.efi -level 5 6
tracetune.efi -frobnicate x
tracetune.efi -level
tracetune.efi -level 12abc
echo %lasterror%
tracetune.efi -?
tracetune.efi
reset -s
