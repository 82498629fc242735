#!/bin/sh
# Runs what the docs pages show: every fenced block of README.md,
# CONTRIBUTING.md and docs/*.md, as its info string says (CONTRIBUTING.md,
# "Docs that run"):
#
#   ```sh          commands, run in a folder of their own with the build's
#                  programs; a block of "$ " lines is a transcript, and the
#                  lines after each command are its output, compared
#   ```map         a port map: gpio-ports --syntax check
#   ```map comedi  the same, and the comedi library's own check on fake
#                  boards (comedi-map-check)
#   ```X skip=Y    shown only: Y says why it cannot run here (root,
#                  hardware, windows, ...)
#
# Any other block, one without an info string or an indented one, fails:
# a new block is run unless it says why not.
#
#   docs.sh <source dir> <work dir> <build dir> <gpio-ports> [<comedi-map-check>]
set -u

source_dir=$1
work=$2
build=$3
ports=$4
comedi_check=${5:-}

# A block that runs this test again (a whole workflow, say) would remove
# the blocks it runs from.
[ -z "${DOCS_TEST_SANDBOX:-}" ] || { echo "docs: started by a block of the docs ($DOCS_TEST_SANDBOX)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/blocks" "$work/bin" "$work/run"
ln -s "$build/src/gpio-exerciser" "$work/bin/gpio-exerciser"
ln -s "$ports" "$work/bin/gpio-ports"
ln -s "$build/io/gpio-io" "$work/bin/gpio-io"
ln -s "$build/dll/dll-convention" "$work/bin/dll-convention"

# Each block into blocks/<n>, and one line of blocks/list for it:
# <n> TAB <page> TAB <line of its opening fence> TAB <info string>.
n=0
for page in "$source_dir"/README.md "$source_dir"/CONTRIBUTING.md "$source_dir"/docs/*.md; do
    [ -f "$page" ] || continue
    name=${page#"$source_dir"/}
    awk -v page="$name" -v dir="$work/blocks" -v first="$n" '
        function item(line) { return line ~ /^ ? ? ?([-*+]|[0-9]+[.)])[ \t]/ }
        BEGIN { n = first; fence = ""; prev = ""; list = 0 }
        fence == "" && match($0, /^ ? ? ?(```+|~~~+)/) {
            mark = substr($0, RSTART, RLENGTH); sub(/^ +/, "", mark)
            fence = mark; indent = RLENGTH - length(mark)
            info = substr($0, RSTART + RLENGTH); sub(/^[ \t]+/, "", info); sub(/[ \t]+$/, "", info)
            n++; file = dir "/" n; printf "" > file
            printf "%d\t%s\t%d\t%s\n", n, page, NR, info >> (dir "/list")
            next
        }
        fence != "" {
            line = $0
            if (line ~ "^ ? ? ?" fence "[`~]*[ \t]*$") { close(file); fence = ""; prev = "x"; next }
            # Less the indent of the opening fence.
            for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
            print line >> file
            next
        }
        {
            if (item($0)) list = 1
            else if ($0 ~ /^[^ \t]/) list = 0
            if (prev ~ /^[ \t]*$/ && $0 ~ /^(    |\t)[ \t]*[^ \t]/ && !list) {
                n++
                printf "%d\t%s\t%d\t<indented>\n", n, page, NR >> (dir "/list")
                printf "" > (dir "/" n); close(dir "/" n)
            }
            prev = $0
        }
        END { if (fence != "") printf "%d\t%s\t%d\t<unclosed>\n", n, page, NR >> (dir "/list"); print n > (dir "/count") }
    ' "$page" || exit 1
    n=$(cat "$work/blocks/count")
done
[ -s "$work/blocks/list" ] || { echo "docs: no blocks found under $source_dir"; exit 1; }

failures=0

# fail <page> <line> <info> <what> [<output file>]
fail() {
    echo "docs: $1:$2: the \`\`\`$3 block: $4"
    [ -z "${5:-}" ] || sed 's/^/    | /' "$5"
    failures=$((failures + 1))
}

# on_page <output file> <block file> <page> <line of the fence>: the places
# that a checker gives in the block's file, as places on the page.
on_page() {
    awk -v block="$2" -v page="$3" -v at="$4" '{
        while ((i = index($0, block ":")) > 0) {
            rest = substr($0, i + length(block) + 1)
            match(rest, /^[0-9]+/)
            if (RLENGTH <= 0) break
            $0 = substr($0, 1, i - 1) page ":" (at + substr(rest, 1, RLENGTH)) substr(rest, RLENGTH + 1)
        }
        print
    }' "$1" >"$1.page" && mv "$1.page" "$1"
}

# A folder in which a block's relative paths mean what they mean at the top
# of the tree: the source's folders, and the build's folders as
# build/default (and build/release, the same programs). Not the build's
# cache: a block that builds fails, rather than rebuilding the tree under
# the tests that run from it.
sandbox() {
    dir=$work/run/$1
    mkdir -p "$dir/build/default"
    for entry in "$source_dir"/*; do
        case ${entry##*/} in build) ;; *) ln -s "$entry" "$dir/${entry##*/}" ;; esac
    done
    for entry in "$build"/*; do
        [ -d "$entry" ] && ln -s "$entry" "$dir/build/default/${entry##*/}"
    done
    ln -s default "$dir/build/release"
    echo "$dir"
}

# run_in <dir> <script file> <output file>: the script in dir, with the
# build's programs first on PATH and no GPIO_ variable of the caller's.
run_in() {
    (
        for v in $(env | sed -n 's/^\(GPIO_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done
        cd "$1" && DOCS_TEST_SANDBOX=$1 PATH=$work/bin:$PATH sh -e "$2" >"$3" 2>&1 </dev/null
    )
}

# transcript <n> <page> <line> <info> <dir>: the block's "$ " commands run
# one after another in one shell (so that `echo $?` sees the one before),
# the output of each compared with the lines below it.
transcript() {
    t=$work/run/$1.t
    mkdir -p "$t"
    # The commands into t/script (a line ending in \ goes on), each one's
    # output into t/<k>.got; the expected output into t/<k>.want, the
    # command into t/<k>.sh and its line into t/<k>.line.
    awk -v t="$t" -v at="$3" '
        function end() { if (k > 0) printf "} >\"%s/%d.got\" 2>&1\n", t, k >> (t "/script") }
        BEGIN { k = 0; more = 0; print "set +e" > (t "/script") }
        more { print >> (t "/script"); more = /\\$/; next }
        /^\$ / { end(); k++; print substr($0, 3) > (t "/" k ".sh"); printf "" > (t "/" k ".want")
                 print at + NR > (t "/" k ".line"); print "{" >> (t "/script")
                 print substr($0, 3) >> (t "/script"); more = /\\$/; next }
        k > 0 { print >> (t "/" k ".want") }
        END { end(); print k > (t "/count") }
    ' "$work/blocks/$1"
    run_in "$5" "$t/script" "$t/script.out" || :
    k=1
    while [ $k -le "$(cat "$t/count")" ]; do
        [ -f "$t/$k.got" ] || : >"$t/$k.got"
        if ! cmp -s "$t/$k.want" "$t/$k.got"; then
            diff -u "$t/$k.want" "$t/$k.got" | tail -n +3 >"$t/$k.diff"
            fail "$2" "$(cat "$t/$k.line")" "$4" "the output of \$ $(head -n 1 "$t/$k.sh") differs (- the page, + the run)" "$t/$k.diff"
        fi
        k=$((k + 1))
    done
}

tab=$(printf '\t')
while IFS=$tab read -r n page line info; do
    block=$work/blocks/$n
    lang=${info%% *}
    case " $info " in
    *" skip= "*) fail "$page" "$line" "$info" "skip= needs its reason: skip=root, skip=hardware, ..."; continue ;;
    *" skip="*) continue ;;
    esac
    case $info in
    "<indented>")
        echo "docs: $page:$line: an indented code block: make it a fenced one whose info string says how it runs (\`\`\`sh, \`\`\`map, or skip=<why>)"
        failures=$((failures + 1))
        continue
        ;;
    "<unclosed>")
        echo "docs: $page: the block opened before line $line is never closed"
        failures=$((failures + 1))
        continue
        ;;
    esac
    case $lang in
    sh)
        dir=$(sandbox "$n")
        if grep -q '^\$ ' "$block"; then
            transcript "$n" "$page" "$line" "$info" "$dir"
        elif ! run_in "$dir" "$block" "$work/run/$n.out"; then
            fail "$page" "$line" "$info" "the commands fail:" "$work/run/$n.out"
        fi
        ;;
    map)
        if ! "$ports" --syntax check "$block" >"$work/run/$n.out" 2>&1; then
            on_page "$work/run/$n.out" "$block" "$page" "$line"
            fail "$page" "$line" "$info" "gpio-ports --syntax check refuses it:" "$work/run/$n.out"
        fi
        case " $info " in
        *" comedi "*)
            if [ -z "$comedi_check" ]; then
                fail "$page" "$line" "$info" "a comedi map, but this build has no comedi library to check it with"
            elif ! "$comedi_check" "$block" >"$work/run/$n.comedi" 2>&1; then
                on_page "$work/run/$n.comedi" "$block" "$page" "$line"
                fail "$page" "$line" "$info" "the comedi library refuses it (comedi0 a USB-6501, comedi1 a K8055, comedi2 a 16-in/16-out card):" "$work/run/$n.comedi"
            fi
            ;;
        esac
        ;;
    *)
        fail "$page" "$line" "$info" "not a kind the docs test runs: mark it \`\`\`sh or \`\`\`map, or say why it cannot run here with skip=<why>"
        ;;
    esac
done <"$work/blocks/list"

# The variables that prose shows in a code span (`GPIO_DEBUG=1`): the
# exerciser on the board with them set must give its report as ever, exit 0
# and say nothing on standard error.
report=$source_dir/tests/exerciser/default-board.out
p=0
for page in "$source_dir"/README.md "$source_dir"/CONTRIBUTING.md "$source_dir"/docs/*.md; do
    name=${page#"$source_dir"/}
    p=$((p + 1))
    k=0
    grep -n -o '`GPIO_[A-Z0-9_]*=[^`]*`' "$page" | while IFS=: read -r line span; do
        k=$((k + 1))
        span=${span#\`}
        span=${span%\`}
        dir=$(sandbox "span-$p-$k")
        out=$dir.report
        case $span in
        *[!A-Za-z0-9_=:./,\ -]* | *" "[!G]*)
            echo "docs: $name:$line: the example \`$span\` is not only GPIO_ variables: show it in a \`\`\`sh block"
            exit 1
            ;;
        esac
        # shellcheck disable=SC2086 # the example's assignments, one a word
        (cd "$dir" && env $span "$build/src/gpio-exerciser" >"$out.out" 2>"$out.err" </dev/null) || {
            echo "docs: $name:$line: the example \`$span\`: the exerciser exits with $?"
            exit 1
        }
        if ! cmp -s "$report" "$out.out" || [ -s "$out.err" ]; then
            echo "docs: $name:$line: the example \`$span\`: the board's report changes, or standard error has:"
            sed 's/^/    | /' "$out.err"
            exit 1
        fi
    done || failures=$((failures + 1))
done

[ $failures -eq 0 ] || { echo "docs: $failures failed"; exit 1; }
