fs0:
echo === corpus begin
vars.nsh
cp.nsh
del.nsh
mkdir.nsh
map.nsh
cd.nsh
type.nsh
ls.nsh
flow.nsh
ifs.nsh
load.nsh
readonly.nsh
programs.nsh
errors.nsh
pathlen.nsh
badvol.nsh
forms.nsh
dots.nsh
ends.nsh
echo === corpus end
reset -s
