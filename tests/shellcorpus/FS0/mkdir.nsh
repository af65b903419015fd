# mkdir: new, existing, nested, unmapped volume, under a file.
echo == mkdir
mkdir mk1
echo %lasterror%
mkdir mk1
echo %lasterror%
mkdir mk2\deep\er
echo %lasterror%
ls mk2\deep
mkdir fs9:\x
echo %lasterror%
mkdir Note.txt\x
echo %lasterror%
mkdir a.txt
echo %lasterror%
del -q mk1 mk2
# ..\..\ from two folders down names the root (the 2.2 shell climbs one level).
cd dir1\sub
mkdir ..\..\updir
echo %lasterror%
cp -q fs0:\a.txt ..\..\upcopy.txt
echo %lasterror%
cd \
if exist updir then
  echo updir in the root
  del -q updir upcopy.txt
endif
if exist dir1\updir then
  echo updir in dir1
  del -q dir1\updir dir1\upcopy.txt
endif
