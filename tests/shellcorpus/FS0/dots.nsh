# ".." after ".." in a relative path: the 2.2 shell climbs one level for
# both in type, if exist, del and mkdir (as in cp, mkdir.nsh), not in cd and
# ls; allowed.txt keeps those differences.
echo == dots
cp -q a.txt dir1\dotted.txt
cd dir1\sub
type ..\..\a.txt
if exist ..\..\b.txt then
  echo b.txt two up
endif
del -q ..\..\dotted.txt
ls ..\..\b.txt
cd ..\..
cd
md mkd\..\dotmk\F
if exist dotmk\F then
  del -q dotmk
endif
if exist mkd then
  del -q mkd
endif
if exist dir1\dotted.txt then
  del -q dir1\dotted.txt
endif
