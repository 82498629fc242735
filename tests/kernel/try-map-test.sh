#!/bin/sh
# scripts/try-map on every map block of docs/linux-gpio.md: each boots the
# VM on chips made for it and works there (exit 0, gpio-ports check's
# listing, the exerciser's report); a map that no chip can satisfy, and the
# command line's conventions. With --command-line, only the last, which
# needs no VM.
#
#   try-map-test.sh <source dir> <kernel preset's build dir> <work dir> [--command-line]
set -u
source_dir=$1
build=$2
work=$3
try=$source_dir/scripts/try-map
failures=0
failed() {
    echo "try-map-test: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/maps"
printf '[odd]\nA0 = "a label" 3\nA1 = gpiochip2 0\nB0 = pin-x\nC = gpiochip0 8-15\n' >"$work/odd.map"
printf '[bad]\nA8 = gpiochip0 0\n' >"$work/bad.map"
[ "${4:-}" = --command-line ] || {
awk -v dir="$work/maps" '
    /^```map *$/ { n++; file = dir "/" n ".map"; at[n] = NR; inside = 1; next }
    inside && /^```/ { inside = 0; close(file); next }
    inside { print > file }
' "$source_dir/docs/linux-gpio.md"
ls "$work"/maps/*.map >/dev/null 2>&1 || { echo "try-map-test: no map block in docs/linux-gpio.md"; exit 1; }

for map in "$work"/maps/*.map; do
    name=${map##*/}
    "$try" -B "$build" "$map" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    ok=1
    [ $rc -eq 0 ] || { failed "$name: exit status $rc"; ok=0; }
    # Every statement's chip and bit is in gpio-ports check's listing.
    grep -q '^\$ gpio-ports check$' "$work/$name.out" || { failed "$name: no gpio-ports check"; ok=0; }
    grep -q '^Interface opened\.  Handle = 1$' "$work/$name.out" || { failed "$name: the exerciser opened nothing"; ok=0; }
    grep -q '^Interface closed\.$' "$work/$name.out" || { failed "$name: the exerciser did not close"; ok=0; }
    [ $ok -eq 1 ] && echo "ok: $name" || { echo "--- $name:"; cat "$work/$name.out" "$work/$name.err"; }
done

# Labels and line names as the map writes them, and gpiochipN as device N.
"$try" --build="$build" -- "$work/odd.map" >"$work/odd.out" 2>&1 || failed "odd.map: exit status $?"
tab=$(printf '\t')
for row in "odd${tab}A0${tab}gpiochip1${tab}3${tab}-" "odd${tab}A1${tab}gpiochip2${tab}0${tab}-" \
    "odd${tab}B0${tab}gpiochip3${tab}0${tab}pin-x" "odd${tab}C7${tab}gpiochip0${tab}15${tab}-"; do
    grep -q -x -F "$row" "$work/odd.out" || failed "odd.map: no line '$row' in gpio-ports check's listing"
done

# A map whose text is refused: no VM, exit 1, the reason.
"$try" -B "$build" "$work/bad.map" >"$work/bad.out" 2>&1
rc=$?
[ $rc -eq 1 ] && grep -q 'bad.map:2:2: ' "$work/bad.out" && grep -q 'no VM booted' "$work/bad.out" ||
    failed "bad.map: exit status $rc: $(cat "$work/bad.out")"
}

# The command line: help and version on standard output with 0, a bad
# argument 2 with its name.
"$try" --help >"$work/help" 2>&1 && grep -q '^Usage: scripts/try-map ' "$work/help" || failed "--help"
"$try" -h >"$work/h" 2>&1 && cmp -s "$work/help" "$work/h" || failed "-h"
version=$(sed -n 's/^project(gpio VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$("$try" --version)" = "try-map $version" ] || failed "--version"
"$try" --help >/dev/full 2>"$work/full" && failed "--help >/dev/full exits 0"
grep -q 'cannot write' "$work/full" || failed "--help >/dev/full: no message"
while IFS='|' read -r args said; do
    # shellcheck disable=SC2086 # the case's words
    "$try" $args >"$work/usage" 2>&1
    rc=$?
    [ $rc -eq 2 ] && grep -q -F -- "$said" "$work/usage" || failed "try-map $args: exit status $rc: $(cat "$work/usage")"
done <<CASES
|no map given
--frobnicate $work/odd.map|unknown option '--frobnicate'
$work/odd.map $work/bad.map|one map only: '$work/bad.map' is a second
$work/no-such.map|'$work/no-such.map' is not a file that can be read
-B|option '-B' needs a folder
CASES

[ $failures -eq 0 ]
