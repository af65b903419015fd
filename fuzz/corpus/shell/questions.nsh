map ramfs fs0:
fs0:
mkdir a\b\c efi\tools
cp -q fs0:\a fs0:\x.txt
cp -q -r a a2\
cp -q -r a a2
cp -q x.txt
cp -q -r a
del a
rm -q a2\*.*
ls -r *.*
ls -r a2
found
fs0:\a\b\missing
%path%
unload 1
