# Sets lasterror to 0x5.
exit /b 5
