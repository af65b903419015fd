# packprobe against the compression stand-in (packstub.efi): what it wrote
# on the boot disk is read back with mtools and checked with the host's own
# readers (gzip; perl's Compress::Zlib and IO::Uncompress::Unzip).
IMAGES=(packprobe.efi packstub.efi)
sample="$root/examples/xml/sample.xml"
stage() {
  # An older, longer sample.gz: the new one must replace it whole.
  head -c 65536 /dev/zero | tr '\0' 'x' >"$fs0/sample.gz"
  # A long name (its short name LONGIN~1.XML) and one in a long-named
  # folder, a folder and the second disk with a file of the input's name, and an archive whose folder is named like the folder
  # packprobe unpacks into, over a folder with a file of that name.
  cp "$sample" "$fs0/longinputname.xml"
  mkdir -p "$fs0/sub" "$fs0/outdir" "$fs0/longfoldername"
  cp "$sample" "$fs0/longfoldername/sample.xml"
  echo older >"$fs0/sub/sample.xml"
  echo older >"$ram/sample.xml"
  echo keep >"$fs0/outdir/keep.txt"
  perl -MIO::Compress::Zip=zip,\$ZipError -e \
    'zip \"intruder\n" => $ARGV[0], Name => "packprobe.0.tmp/keep.txt" or die "$ZipError\n"' \
    "$fs0/odd.zip"
  # An archive in the output folder holding a keep.txt and a file in the
  # archive's own place (another case of its name); a copy to compare.
  perl -MIO::Compress::Zip -e \
    'my $z = IO::Compress::Zip->new($ARGV[0], Name => "keep.txt") or die "$IO::Compress::Zip::ZipError\n";
     $z->print("intruder\n"); $z->newStream(Name => "SELF.ZIP"); $z->print("intruder\n");
     $z->close or die "$IO::Compress::Zip::ZipError\n"' \
    "$fs0/outdir/self.zip"
  cp "$fs0/outdir/self.zip" "$work/self.zip"
}
# passes PATH WHAT COMMAND...: COMMAND, given a copy of the boot disk's file
# PATH, succeeds; WHAT tells what is wrong when it does not.
passes() {
  local path="$1" what="$2" got="$work/passes"
  shift 2
  rm -f "$got"
  if ! extract "$(disk)" "$path" "$got"; then
    fail "missing ::$path on the boot disk"
    return
  fi
  "$@" "$got" || fail "::$path $what"
}
gunzips_to_sample() { gzip -t "$1" 2>/dev/null && gzip -dc "$1" | cmp -s - "$sample"; }
inflates_to_sample() {
  perl -MCompress::Zlib -0777 -e 'my $d = uncompress(<STDIN>); defined $d or exit 1; print $d' \
    <"$1" | cmp -s - "$sample"
}
unzips_to_sample() {
  perl -MIO::Uncompress::Unzip=unzip,\$UnzipError -e \
    'unzip $ARGV[0] => "-", Name => "sample.xml", BinModeOut => 1 or die "$UnzipError\n"' \
    "$1" | cmp -s - "$sample"
}
is_empty() { [ ! -s "$1" ]; }
check() {
  passes /sample.gz "is no whole gzip member of sample.xml" gunzips_to_sample
  same "$(disk)" /sample-gz.xml "$sample"
  passes /sample.z "is no zlib stream of sample.xml" inflates_to_sample
  same "$(disk)" /sample-z.xml "$sample"
  passes /sample.zip "holds no sample.xml equal to the input" unzips_to_sample
  same "$(disk)" /unpacked/sample.xml "$sample"
  passes /empty.out "is not empty" is_empty
  lacks "$(disk)" /nothere.gz
  same "$(disk)" /sample.xml "$sample"
  same "$(disk)" /longinputname.xml "$sample"
  same "$(disk)" /longfoldername/sample.xml "$sample"
  passes /sub/sample.xml "is no zlib stream of sample.xml" inflates_to_sample
  if ! extract "$(ramdisk)" /sample.xml "$work/second-sample"; then
    fail "missing ::/sample.xml on the second disk"
  elif ! inflates_to_sample "$work/second-sample"; then
    fail "::/sample.xml on the second disk is no zlib stream of sample.xml"
  fi
  holds "$(disk)" /outdir/keep.txt keep
  lacks "$(disk)" /outdir/packprobe.0.tmp
  same "$(disk)" /outdir/self.zip "$work/self.zip"
}
