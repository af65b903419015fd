# The services queueprobe, tracetune and packprobe cannot use: a journal
# access table too old to call (EFI_UNSUPPORTED), no debug service, no job
# queue and no compression service (each run ends without calling anything).
queueprobe.efi
queueprobe.efi -v
queueprobe.efi -v jrn test=4
queueprobe.efi jrn test=4
echo %lasterror%
queueprobe.efi -v dbg test=1
queueprobe.efi -v ssib test=6
echo %lasterror%
queueprobe.efi unknown words only
tracetune.efi
echo %lasterror%
packprobe.efi -c in.txt out.z
echo %lasterror%
reset -s
