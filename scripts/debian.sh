#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (libririzodizi1, libririzodizi-dev, rzd) from a
# clean copy of the tree's tracked files in build/debian, checks them with
# lintian (an error or a warning fails), unpacks them with dpkg-deb and builds
# and runs examples/ against what they hold.
#   debian.sh           without the test suite (DEB_BUILD_OPTIONS=nocheck)
#   debian.sh --check   the suite runs in the package build too
# A name the shared library gains or loses without a line in
# debian/libririzodizi1.symbols fails the package build.
set -euo pipefail
cd "$(dirname "$0")/.."
options="nocheck"
[[ ${1:-} != --check ]] || options=""
out=build/debian
rm -rf "$out" && mkdir -p "$out"

# The package's version is the header's release.
release=$(sed -n 's/^#define RZD_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/ririzodizi.h | paste -sd.)
[[ $(dpkg-parsechangelog -S Version) == "$release" ]] ||
  { echo "debian/changelog's version is not the header's release $release: add an entry"; exit 1; }

# The symbols file lists the names that CI's export list holds, each under
# the version node the version script gives it: a node that lists a name
# itself (RIRIZODIZI_1.1's) holds it, and the first node's patterns take the
# rest. rzd's private interface is listed too, under its own node (the rzd
# package depends on this very version of the library).
nodes=$(sed -n 's/^\(RIRIZODIZI_[0-9.]*\) {.*/\1/p' src/ririzodizi.map)
first=$(head -n 1 <<<"$nodes")
[[ $first =~ ^RIRIZODIZI_[0-9.]+$ ]] || { echo "src/ririzodizi.map: no version node found"; exit 1; }
named=$(awk '/^RIRIZODIZI_[0-9.]+ \{/ { node = $1 } /^}/ { node = "" }
             node != "" && /^    [A-Za-z_][A-Za-z0-9_]*;$/ { sub(/;$/, "", $1); print $1, node }' src/ririzodizi.map)
expected() {
  printf '%s\n' $nodes | sed 's/.*/&@&/'
  grep -v '^#' .ci/exports.txt | awk -v first="$first" 'NR == FNR { node[$1] = $2; next }
    { print $1 "@" ($1 in node ? node[$1] : first) }' <(printf '%s\n' "$named") -
  { echo RIRIZODIZI_PRIVATE; grep -v '^#' .ci/private-exports.txt; } | sed 's/$/@RIRIZODIZI_PRIVATE/'
}
if ! diff <(expected | sort -u) <(sed -n 's/^ \([^ ]*\) .*/\1/p' debian/libririzodizi1.symbols | sort) \
  >"$out/symbols.diff"; then
  echo "debian/libririzodizi1.symbols and .ci/exports.txt with .ci/private-exports.txt name different symbols" \
    "(< exports, > symbols file):"
  cat "$out/symbols.diff"; exit 1
fi

# The tracked files as they stand, uncommitted changes included; nothing of
# the build folders or untracked files.
tree=$(git stash create)
git archive --prefix=ririzodizi/ "${tree:-HEAD}" | tar -x -C "$out"
log=$out/build.log
if ! (cd "$out/ririzodizi" &&
  DEB_BUILD_OPTIONS="$options${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
    dpkg-buildpackage -us -uc -b -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") >"$log" 2>&1; then
  echo "the package build failed ($log):"; tail -n 40 "$log"; exit 1
fi
# dpkg-buildflags' hardening stands alone on the compile lines: the project
# adds none of its own over it.
line=$(grep -m 1 -E ' -c [^ ]*/src/text/base64\.cpp$' "$log")
for kind in stack-protector _FORTIFY_SOURCE; do
  [[ $(grep -o -- "$kind" <<<"$line" | wc -l) == 1 ]] ||
    { echo "the compile line does not hold dpkg-buildflags' $kind alone:"; echo "$line"; exit 1; }
done
changes=$(find "$out" -maxdepth 1 -name '*.changes')
debs=$(find "$out" -maxdepth 1 -name '*.deb' | sort)
echo "built:" $(basename -a $debs)
for package in libririzodizi1 libririzodizi-dev rzd; do
  grep -q "/${package}_[^/]*\.deb$" <<<"$debs" || { echo "no $package package"; exit 1; }
done

# lintian's own verdict; an override must say why beside it, and one that no
# longer matches anything must go.
status=0
lintian --fail-on error,warning --tag-display-limit 0 -I "$changes" >"$out/lintian.log" 2>&1 || status=$?
grep -E '^[EW]: |^I: .*(unused|mismatched)-override' "$out/lintian.log" || true
if ((status)); then
  echo "lintian found errors or warnings (above; all it said is in $out/lintian.log)"; exit 1
elif grep -q -E '^I: .*(unused|mismatched)-override' "$out/lintian.log"; then
  echo "a lintian override matches nothing (above): remove it"; exit 1
fi
echo "lintian: no error, no warning"

root=$out/root
for deb in $debs; do dpkg-deb -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# What each package must hold, beyond the build's own checks.
for path in usr/lib/$multiarch/libririzodizi.so.1 usr/lib/$multiarch/libririzodizi.a usr/include/ririzodizi.h \
  usr/share/man/man3/ririzodizi_store.3.gz usr/bin/rzd usr/share/man/man1/rzd.1.gz \
  usr/share/bash-completion/completions/rzd; do
  [[ -e $root/$path ]] || { echo "the packages lack /$path"; exit 1; }
done
LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$root/usr/bin/rzd" --version
scripts/examples.sh "$out/examples" /usr "$root"
