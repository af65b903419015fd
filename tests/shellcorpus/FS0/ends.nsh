# Lines that end the script they are in: the script that ran it goes on
# with "lasterror" as it was before (exitfive.nsh sets it to 0x5).
echo == ends
exitfive.nsh
endgoto.nsh
echo %lasterror%
exitfive.nsh
endvol.nsh
echo %lasterror%
nosuchcmd
echo %lasterror%
