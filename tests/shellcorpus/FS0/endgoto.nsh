# A goto to a label that is nowhere ends this script at its third line.
echo endgoto start
goto nolabel
echo not reached
:elsewhere
