# Read-only files and folders (machine.json gives them the attribute).
echo == readonly
ls ro*
ls rofold
cp -q b.txt ro.txt
echo %lasterror%
cp b.txt ro.txt
echo %lasterror%
cp -q a.txt rodir
echo %lasterror%
cp -q lock.txt rofold
echo %lasterror%
del ro.txt
echo %lasterror%
del -q rodir
echo %lasterror%
del -q rofold
echo %lasterror%
ls rofold
type ro.txt
