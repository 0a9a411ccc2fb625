#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the section-3 man pages installed under PREFIX (cmake --install):
# every exported name (.ci/exports.txt) has a page, its own or a .so link;
# every page renders (tbl, groff -ww) without a warning and lexgrog finds its
# NAME line; man finds a page by name. With EXAMPLES (build/<preset>/docs/
# examples), the examples of the family pages are built against PREFIX and
# run (in a private IPC namespace when root, as the store's makes a module).
#   scripts/check-man.sh PREFIX [EXAMPLES]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath "$1")
examples=${2:-}
exports=$PWD/.ci/exports.txt
status=0

# .so links name their target relative to the manual's root, as man does.
cd "$prefix/share/man"
while read -r name; do
  [[ -f man3/$name.3 ]] || { echo "$name is exported but has no page man3/$name.3"; status=1; }
done <"$exports"
pages=0
for page in man3/*.3; do
  pages=$((pages + 1))
  lexgrog "$page" >/dev/null 2>&1 || { echo "$page: lexgrog finds no NAME line"; status=1; }
  # A link's target is checked as a page of its own. As man does, tbl runs
  # over a page whose first line asks for it.
  grep -q '^\.so ' "$page" && continue
  tbl=()
  [[ $(head -n 1 "$page") == "'\\\" t" ]] && tbl=(-t)
  warnings=$(groff "${tbl[@]}" -ww -man -Tutf8 -z "$page" 2>&1)
  [[ -z $warnings ]] || { echo "$page: $warnings"; status=1; }
done
echo "$pages pages in $prefix/share/man/man3, $(wc -l <"$exports") exported names"
# One page by file (man -l, from standard input so that no path is needed)
# and one through its .so link by name, as a user types it.
rendered=$(man -l - <man3/ZAN_GVAR_Init.3 2>&1)
grep -q 'ZAN_UTIL_GVarCustInitEx' <<<"$rendered" || { echo "man -l does not render ZAN_GVAR_Init.3"; status=1; }
rendered=$(MANPATH=$PWD man ZAN_GVAR_Init4 2>&1 || true)
grep -q 'RETURN VALUE' <<<"$rendered" || { echo "man ZAN_GVAR_Init4 does not find its page: $rendered"; status=1; }
cd - >/dev/null

if [[ -n $examples ]]; then
  run=()
  [[ $(id -u) == 0 ]] && unshare --ipc true 2>/dev/null && run=(unshare --ipc)
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  for example in "$examples"/*.c; do
    name=$(basename "$example" .c)
    if ! cc -std=c11 -Wall -Wextra -Werror -I"$prefix/include" "$example" -o "$out/$name" \
      -L"$prefix/lib" -lririzodizi; then
      echo "the example of $name(3) does not build"; status=1; continue
    fi
    LD_LIBRARY_PATH=$prefix/lib "${run[@]}" "$out/$name" >"$out/$name.txt" 2>&1 ||
      { echo "the example of $name(3) fails:"; cat "$out/$name.txt"; status=1; }
  done
  echo "examples built and run: $(ls "$examples"/*.c | wc -l)"
fi
exit $status
