# sysflash /u /s with the firmware store refusing SetImage: the former
# package in "previous" is put back in "current" by the real shell's del and
# cp on the real FAT volume of the package partition. Both packages hold a
# README and a docs\guide.txt of the same sizes and other bytes, which the
# shell's "*.*" would not take (a name without a dot, a folder), and a
# docs\manual.bin of several compare chunks that differs in its last byte.
scenario="$root/examples/sysflash-rollback"
stage() {
  # The staged packages, in the run's scratch folder (set once run.sh made it).
  local staged="$work/staged"
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  cp -r "$scenario/TOL022" "$staged"
  local folder last
  for folder in previous current; do
    last=O
    [ "$folder" = current ] && last=N
    { head -c 199999 /dev/zero | tr '\0' M; printf '%s' "$last"; } >"$staged/159/$folder/docs/manual.bin"
  done
  stage_refused_system_image "$staged"
}
check() {
  local staged="$work/staged"
  refused_system_image
  local tol
  tol="$(partition TOL022)"
  same_tree "$tol" /159/current "$staged/159/previous"
  lacks "$tol" /159/previous
}
