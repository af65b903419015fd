#!/usr/bin/env bash
# Runs the shell corpus (tests/shellcorpus: startup.nsh and the scripts of
# FS0) in the simulated shell or in OVMF's UEFI Shell 2.2, normalises the
# console (normalise.pl) and compares it with the real shell's recorded
# console, expected.txt (docs/shell.md, "The shell corpus"):
#
#   check.sh --sim TESSELSIM [OUTPUT]   the simulated shell (tesselsim); every
#                                       difference must be an entry of allowed.txt
#   check.sh --ovmf [OUTPUT]            QEMU + OVMF (TESSEL_OVMF=1, the efi
#                                       build's images): no difference at all
#   check.sh --record [OUTPUT]          an OVMF run written to expected.txt
#
# OUTPUT keeps the console as printed, OUTPUT.normalised the normalised one. Status 0 when it matches, 1 when not
# (the differences on standard error), 2 for a setup error, 77 when the OVMF
# run is skipped (no TESSEL_OVMF=1, or an image missing).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
mode="${1:-}"
shift || true

scratch="$(mktemp -d "${TMPDIR:-/tmp}/shellcorpus.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

run_ovmf() {
  local efi_dir="${TESSEL_EFI_DIR:-$root/build/efi/efi}"
  if [ "${TESSEL_OVMF:-0}" != 1 ]; then
    echo "skipped: set TESSEL_OVMF=1 to run the corpus in QEMU + OVMF"
    exit 77
  fi
  for image in markupcore.efi chassiscensus.efi locprobe.efi; do
    if [ ! -f "$efi_dir/$image" ]; then
      echo "skipped: no $efi_dir/$image (build the efi preset first)"
      exit 77
    fi
  done
  # A .efi file of the volumes stands for an image in the simulation (its
  # text names the deliverable): the OVMF disks get the efi build's image of
  # that name instead. One whose text names no image stays as it is.
  cp -r "$here/FS0" "$here/FS1" "$scratch/"
  while IFS= read -r -d '' file; do
    image="$(tr -d '\r\n' <"$file")"
    if [[ "$image" =~ ^[A-Za-z0-9_.-]+\.efi$ && -f "$efi_dir/$image" ]]; then
      cp "$efi_dir/$image" "$file"
    fi
  done < <(find "$scratch/FS0" "$scratch/FS1" -type f -iname '*.efi' -print0)
  # What machine.json gives the simulated machine: the read-only files and
  # folders of FS0, and the keys typed, each of which answers a "[y/n]?"
  # question of del in turn.
  local -a extra=()
  while IFS=$'\t' read -r kind value; do
    case "$kind" in
      ro) extra+=(--read-only "$value") ;;
      key) extra+=(--type-on "[y/n]?" "$value") ;;
    esac
  done < <(perl -MJSON::PP -e '
    local $/;
    open(my $f, "<", $ARGV[0]) or die "check.sh: $ARGV[0]: $!\n";
    my $m = JSON::PP->new->decode(<$f>);
    my $attributes = $m->{volumes}{FS0}{attributes} // {};
    for my $path (sort keys %$attributes) {
      print "ro\t$path\n" if $attributes->{$path} =~ /read_only/;
    }
    print "key\t$_\n" for @{ $m->{keys} // [] };
  ' "$here/machine.json")
  "$root/scripts/ovmf-run" --efi-dir "$efi_dir" --timeout 120 --script "$here/startup.nsh" \
    --disk-dir "$scratch/FS0" --second-disk "$scratch/FS1" --output "$scratch/console.txt" \
    ${extra[@]+"${extra[@]}"}
}

case "$mode" in
  --sim)
    tesselsim="${1:?--sim needs the tesselsim program}"
    shift
    status=0
    "$tesselsim" "$here" >"$scratch/console.txt" 2>"$scratch/stderr.txt" || status=$?
    if ((status != 0)); then
      echo "check.sh: tesselsim ended with status $status" >&2
      cat "$scratch/stderr.txt" >&2
      exit 1
    fi
    ;;
  --ovmf | --record) run_ovmf ;;
  *) echo "usage: check.sh --sim TESSELSIM [OUTPUT] | --ovmf [OUTPUT] | --record" >&2; exit 2 ;;
esac

perl "$here/normalise.pl" "$scratch/console.txt" >"$scratch/normalised.txt"
if [ -n "${1:-}" ]; then
  cp "$scratch/console.txt" "$1"
  cp "$scratch/normalised.txt" "$1.normalised"
fi
if [ "$mode" = --record ]; then
  cp "$scratch/normalised.txt" "$here/expected.txt"
  echo "check.sh: expected.txt recorded ($(wc -l <"$here/expected.txt") lines)"
  exit 0
fi
if [ ! -s "$scratch/normalised.txt" ]; then
  echo "check.sh: the console has no corpus lines (=== corpus begin ... end)" >&2
  exit 1
fi

if [ "$mode" = --ovmf ]; then
  if ! diff -u "$here/expected.txt" "$scratch/normalised.txt" >&2; then
    echo "check.sh: OVMF's shell no longer prints expected.txt (lines above: - expected, + OVMF)" >&2
    exit 1
  fi
  echo "check.sh: OVMF's shell printed expected.txt"
  exit 0
fi

# The simulated shell: each difference (a hunk of "diff -U0", real lines
# "-", simulated "+") must be an entry of allowed.txt, and each entry must
# still be seen.
diff -U0 "$here/expected.txt" "$scratch/normalised.txt" >"$scratch/diff.txt" || true
perl -e '
  my ($allowed, $diff) = @ARGV;
  my (@entries, $cur);
  open(my $a, "<", $allowed) or die "check.sh: $allowed: $!\n";
  while (<$a>) {
    chomp;
    if (/^reason: (.*)$/) { $cur = { reason => $1, lines => [], seen => 0, at => $. }; push @entries, $cur; next; }
    next if /^\s*(#|$)/;
    die "check.sh: $allowed line $.: a difference line without a reason\n" unless $cur && /^[-+]/;
    push @{ $cur->{lines} }, $_;
  }
  my (@hunks, $hunk);
  open(my $d, "<", $diff) or die "check.sh: $diff: $!\n";
  while (<$d>) {
    chomp;
    next if /^(---|\+\+\+) /;
    if (/^@@/) { $hunk = []; push @hunks, $hunk; next; }
    push @$hunk, s/^([-+])/$1 /r =~ s/\s+$//r if $hunk;
  }
  my $bad = 0;
  HUNK: for my $h (@hunks) {
    my $text = join("\n", @$h);
    for my $e (@entries) {
      if (join("\n", map { s/\s+$//r } @{ $e->{lines} }) eq $text) { $e->{seen} = 1; next HUNK; }
    }
    print STDERR "check.sh: a difference not in allowed.txt (- real shell, + simulated):\n$text\n\n";
    $bad = 1;
  }
  for my $e (@entries) {
    # An entry without lines documents a difference the corpus cannot run.
    next if $e->{seen} || !@{ $e->{lines} };
    print STDERR "check.sh: allowed.txt line $e->{at} ($e->{reason}) no longer differs\n";
    $bad = 1;
  }
  exit $bad;
' "$here/allowed.txt" "$scratch/diff.txt" || {
  echo "check.sh: the simulated shell differs from expected.txt" >&2
  exit 1
}
echo "check.sh: the simulated shell matches expected.txt (differences as allowed.txt lists)"
