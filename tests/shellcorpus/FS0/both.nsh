echo both.nsh ran
