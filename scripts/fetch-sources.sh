#!/usr/bin/env bash
# Fetches and unpacks the Debian source packages the efi preset compiles
# freestanding (libraries the host build takes from their -dev packages):
#   scripts/fetch-sources.sh [DEST]
# DEST defaults to $TESSEL_SOURCES_DIR, else build/_sources. Each package is
# unpacked, with Debian's patches applied, into DEST/<package>/, which the efi
# preset reads; DEST/<package>/.tessel-source names the version. A package
# already unpacked is left alone, so a second run does nothing and prints
# nothing.
#
# apt works in DEST/.apt with its own source list (a deb-src entry for the
# main component of this Debian release, on the mirror the system's apt
# already uses) and its own lists and cache: the system's apt state is not
# touched. Set TESSEL_DEBIAN_MIRROR to choose another mirror.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-${TESSEL_SOURCES_DIR:-$root/build/_sources}}

# One source package a line.
packages=(
  libdeflate
  expat
)

missing=()
for p in "${packages[@]}"; do
  [[ -f $dest/$p/.tessel-source ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0

if ! command -v dpkg-source >/dev/null; then
  echo "fetch-sources: dpkg-source is missing (package dpkg-dev; scripts/setup.sh installs it)" >&2
  exit 2
fi

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
state=$dest/.apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
log=$state/log
: >"$log"
fail() {
  echo "fetch-sources: $1 (apt output follows)" >&2
  cat "$log" >&2
  exit 1
}

codename=bookworm
if [[ -r /etc/os-release ]]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
fi

# The mirror the system's apt fetches this release's main component from,
# read from its source entries: one-line ("deb [options] URI SUITE
# COMPONENTS") and deb822 stanzas (Types, URIs, Suites, Components).
configured_mirror() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -r $f ]] && files+=("$f")
  done
  ((${#files[@]})) || return 0
  awk -v c="$codename" '
    function has(list, word,   n, i, parts) {
      n = split(list, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] == word) return 1
      return 0
    }
    function stanza() {
      if (has(types, "deb") && has(suites, c) && has(comps, "main") && uris != "") {
        split(uris, u, /[ \t]+/); print u[1]; found = 1; exit
      }
      types = uris = suites = comps = ""
    }
    FNR == 1 && NR > 1 { stanza() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { stanza(); next }
      key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") comps = value
      next
    }
    $1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == c) for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i; found = 1; exit }
    }
    END { if (!found) stanza() }
  ' "${files[@]}"
}
mirror=${TESSEL_DEBIAN_MIRROR:-$(configured_mirror)}
[[ -n $mirror ]] || fail "no apt source for $codename main is configured; set TESSEL_DEBIAN_MIRROR"

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options=""
[[ -r $keyring ]] && options="[signed-by=$keyring] "
echo "deb-src ${options}${mirror} ${codename} main" >"$state/sources.list"

apt_opts=(
  -o "Dir::Etc::SourceList=$state/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache=$state/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get -qq "${apt_opts[@]}" update >>"$log" 2>&1 || fail "apt-get update failed"

for p in "${missing[@]}"; do
  work=$(mktemp -d "$dest/.fetch-$p.XXXXXX")
  (cd "$work" && apt-get -qq "${apt_opts[@]}" source --download-only "$p") >>"$log" 2>&1 ||
    { rm -rf "$work"; fail "apt-get source $p failed"; }
  dsc=$(ls "$work"/*.dsc)
  (cd "$work" && dpkg-source -x "$dsc" tree) >>"$log" 2>&1 ||
    { rm -rf "$work"; fail "unpacking $p failed"; }
  version=$(sed -n 's/^Version: //p' "$dsc")
  echo "$p $version" >"$work/tree/.tessel-source"
  rm -rf "${dest:?}/$p"
  mv "$work/tree" "$dest/$p"
  rm -rf "$work"
  echo "fetch-sources: $p $version in $dest/$p"
done
# The lists and cache are only needed again when a package is added.
rm -rf "$state"
