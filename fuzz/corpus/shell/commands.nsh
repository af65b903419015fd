map ramfs fs0:
fs0:
mkdir pkg
cd pkg
echo hello world
set -v Name "a b"
echo %Name%
cp fs0:\pkg fs0:\copy
ls -r
dir *.*
type missing.txt
del -q copy
connect -r
map -r
dh
drivers
exit /b 3
