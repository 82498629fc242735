#!/bin/sh
# Fetches libgpiod 2 (Debian 13's libgpiod3 and libgpiod-dev) for the
# benchmarks: Debian 12 has only libgpiod 1.6. The packages come from the
# mirror this machine's apt already uses, through an apt configuration of
# their own in <dir> (sources, lists, cache, an empty dpkg status), so the
# machine's apt setup and its package lists stay as they are. apt checks the
# release's signature against Debian's archive keyring, as for any source.
# Nothing is installed: the packages are unpacked into <dir>.
#
#   fetch-libgpiod2.sh <dir>
#
# Leaves <dir>/include/gpiod.h and <dir>/lib/libgpiod.so.3; a second run
# finds them and stops.
set -eu

suite=trixie
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The newest symbol version of the C library the library may need, so that
# it runs on Debian 12 (glibc 2.36) and on the test VM's copy of it.
glibc_max=2.33

dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ -f "$dir/include/gpiod.h" ] && [ -f "$dir/lib/libgpiod.so.3" ]; then
    echo "fetch-libgpiod2: libgpiod $(cat "$dir/version") ready in $dir"
    exit 0
fi

fail() {
    echo "fetch-libgpiod2: $*" >&2
    exit 1
}

# The first Debian archive of the machine's own apt sources: a "deb" entry
# for this release's own suite (not -updates or -security), one-line or
# deb822, enabled.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "no VERSION_CODENAME in /etc/os-release"
mirror() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # deb [options] URI suite components...
        awk -v want="$codename" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == want) { print $i; exit }
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v want="$codename" '
            function judge() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " want " ") && uri != "")
                    { print uri; found = 1 }
                types = ""; suites = ""; uri = ""; enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { judge(); if (found) exit; next }
            { field = tolower($1); $1 = ""; sub(/^ +/, ""); value = $0 }
            field == "types:" { types = value }
            field == "suites:" { suites = value }
            field == "uris:" { split(value, u, " "); uri = u[1] }
            field == "enabled:" { enabled = tolower(value) }
            END { if (!found) judge() }' "$f"
    done
}
uri=$(mirror | head -n 1)
[ -n "$uri" ] || fail "no apt source of this machine is a Debian archive for '$codename'"
[ -f "$keyring" ] || fail "$keyring missing: install debian-archive-keyring"
arch=$(dpkg --print-architecture)

apt=$dir/apt
rm -rf "$apt" "$dir/debs" "$dir/root" "$dir/include" "$dir/lib"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/debs" "$dir/root" "$dir/include" "$dir/lib"
: >"$apt/status"
echo "deb [arch=$arch signed-by=$keyring] $uri $suite main" >"$apt/sources.list"
aptopts="-q -o Dir::Etc::sourcelist=$apt/sources.list -o Dir::Etc::sourceparts=- -o Dir::State=$apt
    -o Dir::State::Lists=$apt/lists -o Dir::State::status=$apt/status -o Dir::Cache=$apt/cache"
# shellcheck disable=SC2086 # the options are words
apt-get $aptopts update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; fail "cannot read $suite's package lists"; }
# apt-get update succeeds with a warning when a signature does not verify
# and the old lists are kept; here there are no old lists, so check that the
# list is there.
ls "$apt/lists/"*_InRelease >/dev/null 2>&1 || { cat "$apt/update.log" >&2; fail "no signed release file for $suite"; }
if grep -q '^W: .*\(NO_PUBKEY\|not signed\|signature\)' "$apt/update.log"; then
    cat "$apt/update.log" >&2
    fail "the signature of $suite's release does not verify"
fi
# shellcheck disable=SC2086
(cd "$dir/debs" && apt-get $aptopts download libgpiod3 libgpiod-dev >"$apt/download.log" 2>&1) ||
    { cat "$apt/download.log" >&2; fail "cannot download libgpiod3 and libgpiod-dev from $suite"; }
for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done

lib=$(find "$dir/root" -name 'libgpiod.so.3.*' -type f | head -n 1)
[ -n "$lib" ] || fail "libgpiod3 has no libgpiod.so.3"
[ -f "$dir/root/usr/include/gpiod.h" ] || fail "libgpiod-dev has no gpiod.h"

# The C library symbol versions it needs, e.g. GLIBC_2.33.
needed=$(objdump -T "$lib" | sed -n 's/.*GLIBC_\([0-9][0-9.]*\).*/\1/p' | sort -u -t. -k1,1n -k2,2n | tail -n 1)
newest=$(printf '%s\n%s\n' "$needed" "$glibc_max" | sort -t. -k1,1n -k2,2n | tail -n 1)
if [ "$newest" != "$glibc_max" ]; then
    fail "$(basename "$lib") of $suite needs GLIBC_$needed, newer than GLIBC_$glibc_max: it cannot run on Debian 12"
fi

cp "$dir/root/usr/include/gpiod.h" "$dir/include/"
cp "$lib" "$dir/lib/libgpiod.so.3"
dpkg-deb -f "$dir"/debs/libgpiod3_*.deb Version >"$dir/version"
rm -rf "$dir/debs" "$dir/root" "$apt/lists" "$apt/cache"
echo "fetch-libgpiod2: libgpiod $(cat "$dir/version") from $suite ready in $dir (needs GLIBC_$needed at most)"
