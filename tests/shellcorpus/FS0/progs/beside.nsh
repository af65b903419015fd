# Programs beside this script are not looked for here.
besideprobe
echo %lasterror%
besidescript
echo %lasterror%
