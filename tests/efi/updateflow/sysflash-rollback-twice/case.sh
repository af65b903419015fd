# sysflash /u /s twice with the firmware store refusing SetImage, the
# former package in "previous" holding a read-only README: the real shell's
# del stops at it, so the first rollback cannot delete "previous". It puts
# the former package in "current", moves "previous" aside (a rename on the
# real FAT driver) and reports the failed delete; the second finds no
# "previous" and deletes nothing. The former package stays whole in
# "current"; the remnant of the delete keeps its other name.
scenario="$root/examples/sysflash-rollback"
stage() {
  local staged="$work/staged"
  cp "$scenario/FS0/puinput.xml" "$case_dir/flow.nsh" "$fs0/"
  cp -r "$scenario/TOL022" "$staged"
  stage_refused_system_image "$staged"
  mattrib -i "$fs0/pylon/TOL022.img" +r ::/159/previous/README
}
check() {
  local staged="$work/staged"
  refused_system_image
  local tol
  tol="$(partition TOL022)"
  same_tree "$tol" /159/current "$staged/159/previous"
  lacks "$tol" /159/previous
  same "$tol" /159/removing-1/README "$staged/159/previous/README"
}
