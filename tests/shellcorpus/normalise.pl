#!/usr/bin/env perl
# Normalises a console of the shell corpus (tests/shellcorpus, docs/shell.md)
# so that the simulated shell's and OVMF's UEFI Shell 2.2's can be compared:
#
#   normalise.pl CONSOLE > NORMALISED
#
# - only the lines between the output "=== corpus begin" and the echoed
#   command line of "echo === corpus end" count (no banner, mapping table,
#   countdown, reset line or simulation state);
# - CRs and blanks at line ends go;
# - ls: dates and times become MM/DD/YYYY  HH:MM, a folder's size <size>
#   (each volume reports its own; the read-only column stays), and the
#   entry lines of each listing are sorted by name (the order is the
#   volume's);
# - map: a device path line becomes "<device path>"; the block-device and
#   consistent names (BLK0:, HD0b:, F0:, CD0:) go from the alias lists;
# - drivers: the firmware's own drivers go (their image names are module
#   names), the lines of images loaded from .efi files stay;
# - handle numbers ("Handle [3A]", a drivers line's first column) become
#   <h>, an image's load address ("loaded at 1DDF9000") <addr>;
# - "Connect - Handle [..] Result Success." lines in a row become one (which
#   controllers a driver starts on is the machine's).
use strict;
use warnings;

my @in = map { s/\r//gr =~ s/\s+$//r } <>;
my @out;
my $on = 0;
for my $line (@in) {
  if (!$on) {
    $on = 1 if $line eq '=== corpus begin';
    next;
  }
  last if $line =~ /> echo === corpus end$/;
  push @out, $line;
}

my @norm;
my @listing;    # entry lines of the ls listing being read
sub flush_listing {
  push @norm, map { $_->[1] } sort { $a->[0] cmp $b->[0] } @listing;
  @listing = ();
}
for my $line (@out) {
  if ($line =~ m{^\d\d/\d\d/\d{4}  \d\d:\d\d (<DIR>|     ) ([ r])\s*([\d,]+)  (.*)$}) {
    my ($kind, $attribute, $size, $name) = ($1, $2, $3, $4);
    $size = '<size>' if $kind eq '<DIR>';
    push @listing, [$name, sprintf('MM/DD/YYYY  HH:MM %s %s%12s  %s', $kind, $attribute, $size, $name)];
    next;
  }
  flush_listing() if @listing;
  $line =~ s/^( {10})\S*\(\S*$/$1<device path>/;
  if ($line =~ /^(\s*\S+:) Alias\(s\):(.*)$/) {
    my @names = grep { !/^(BLK\d+|HD\d+\w*|F\d+|CD\d+\w*):$/i } split /;/, $2;
    $line = "$1 Alias(s):" . join(';', @names);
  }
  $line =~ s/Handle \[[0-9A-F]+\]/Handle [<h>]/g;
  $line =~ s/loaded at [0-9A-F]+ /loaded at <addr> /;
  # drivers: only the images loaded from files (the firmware's own drivers
  # show module names).
  next if $line =~ /^[ 0-9A-F]{2} [0-9A-F]{8} [BD?] / && $line !~ /\.efi$/i;
  $line =~ s/^[ 0-9A-F]{2}( [0-9A-F]{8} [BD?] )/<h>$1/;
  next if $line =~ /^Connect - Handle \[<h>\] Result Success\.$/ && @norm && $norm[-1] eq $line;
  push @norm, $line;
}
flush_listing() if @listing;
print "$_\n" for @norm;
