# sysflash /u /s twice with the firmware store refusing SetImage, "previous"
# a 246-byte file on the real FAT volume of the package partition instead
# of a folder: the FAT driver opens it and a Read gives its bytes, which
# must not pass for a folder's entries. Both rollbacks delete nothing and
# report that "previous" could not be moved; the second run finds the
# staged package's image again. "current" and the file stay as they were.
scenario="$root/examples/sysflash-rollback"
stage() {
  local staged="$work/staged"
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  mkdir -p "$staged/159"
  cp -r "$scenario/TOL022/159/current" "$staged/159/"
  head -c 246 /dev/zero | tr '\0' p >"$staged/159/previous"
  stage_refused_system_image "$staged"
}
check() {
  refused_system_image
  same_tree "$(partition TOL022)" /159/current "$work/staged/159/current"
  same "$(partition TOL022)" /159/previous "$work/staged/159/previous"
}
