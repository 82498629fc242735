# Not a test: the four port and bit operations through libgpio, libgpiod 2,
# the bare version 2 ioctls and libgpiod 1.6, each on 32-line gpio-sim
# chips of its own (bench/uapi_bench.cpp); then, where valgrind came into
# the VM, the user-space instructions of each operation, counted by
# callgrind. Prints figures; fails only when a run fails.
. /opt/gpio-test/sim.sh
chips=""
n=0
while [ $n -lt 14 ]; do
    sim_add uapi$n 32 || exit 1
    chips="$chips $(cat "$config/uapi$n/bank0/chip_name")"
    n=$((n + 1))
done
export LD_LIBRARY_PATH=/opt/gpio/chardev
modules="/opt/gpio/bench/gpiod1-way.so /opt/gpio/bench/gpiod2-way.so"
# Under qemu's software emulation one way is now and then slower for a
# whole process, by where its pages happen to lie; so three processes, and
# the median of their figures.
runs=3
n=1
while [ $n -le $runs ]; do
    echo "uapi-bench: process $n of $runs"
    # shellcheck disable=SC2086 # lists of words
    /opt/gpio/bin/uapi_bench /scratch $modules $chips >/scratch/run$n.out || { cat /scratch/run$n.out; exit 1; }
    cat /scratch/run$n.out
    n=$((n + 1))
done
echo "uapi-bench: the median of the $runs processes' figures"
# Each row is a label and four figures; a row ending in "bit-read" heads a
# table. The rows are kept in their first process's order.
cat /scratch/run*.out | awk -v runs=$runs '
    function fig(x) { return x ~ /\./ ? sprintf(" %10.2f", x) : sprintf(" %10.0f", x) }
    !/^uapi-bench:   / { if (!done[$0]++ && $0 !~ /^uapi-bench: (ns per|median of)/) order[++n] = $0; next }
    $NF == "bit-read" { table = $0; if (!seen[table]++) order[++n] = table; next }
    {
        label = $0
        for (i = 0; i < 4; i++) sub(/ +[0-9.]+$/, "", label)
        key = table SUBSEP label
        if (!(key in k)) { order[++n] = key; text[key] = label }
        k[key]++
        for (c = 1; c <= 4; c++) v[key, k[key], c] = $(NF - 4 + c)
    }
    END {
        for (i = 1; i <= n; i++) {
            key = order[i]
            if (!(key in k)) { print key; continue }
            line = sprintf("%-48s", text[key])
            for (c = 1; c <= 4; c++) {
                m = k[key]
                for (a = 1; a <= m; a++) x[a] = v[key, a, c]
                for (a = 2; a <= m; a++) for (b = a; b > 1 && x[b - 1] > x[b]; b--) { t = x[b]; x[b] = x[b - 1]; x[b - 1] = t }
                line = line fig(x[int((m + 1) / 2)])
            }
            print line
        }
    }'

if [ ! -x /opt/valgrind/valgrind ]; then
    echo "uapi-bench: no valgrind in the VM: no count of instructions"
    exit 0
fi
mkdir -p /scratch/callgrind
# shellcheck disable=SC2086
TMPDIR=/scratch VALGRIND_LIB=/opt/valgrind/lib /opt/valgrind/valgrind -q --tool=callgrind --collect-atstart=no \
    --callgrind-out-file=/scratch/callgrind/out /opt/gpio/bin/uapi_bench --callgrind /scratch $modules $chips \
    >/scratch/callgrind.txt || { cat /scratch/callgrind.txt; exit 1; }
# The program names its ways and says how many calls it counted; each dump
# names its way and operation in its trigger and has its count in
# "totals:". The empty way's count is the loop's own.
echo "uapi-bench: user-space instructions per operation, counted by callgrind, less the loop's own"
awk '
    FILENAME ~ /callgrind.txt$/ {
        if ($0 ~ /^uapi-bench: [0-9]+ calls/) calls = $2
        else if ($0 ~ /^uapi-bench:   [0-9]+ /) { w = $2; sub(/^uapi-bench: +[0-9]+ /, ""); way[w] = $0; ways++ }
        next
    }
    FNR == 1 { name = "" }
    /^desc: Trigger: Client Request: / { name = $5 " " $6 }
    /^totals: / && name != "" { ir[name] = $2 }
    END {
        printf "uapi-bench:   %-40s %10s %10s %10s %10s\n", "way", "port-write", "port-read", "bit-write", "bit-read"
        n = split("port-write port-read bit-write bit-read", ops, " ")
        for (w = 0; w < ways; w++) {
            line = sprintf("uapi-bench:   %-40s", way[w])
            for (o = 1; o <= n; o++)
                line = line sprintf(" %10.0f", (ir[w " " ops[o]] - ir["empty " ops[o]]) / calls)
            print line
        }
    }' /scratch/callgrind.txt /scratch/callgrind/out.*
