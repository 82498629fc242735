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
# shellcheck disable=SC2086 # lists of words
/opt/gpio/bin/uapi_bench /scratch $modules $chips || exit 1

if [ ! -x /opt/valgrind/valgrind ]; then
    echo "uapi-bench: no valgrind in the VM: no count of instructions"
    exit 0
fi
mkdir -p /scratch/callgrind
# shellcheck disable=SC2086
out=$(TMPDIR=/scratch VALGRIND_LIB=/opt/valgrind/lib /opt/valgrind/valgrind -q --tool=callgrind \
    --collect-atstart=no --callgrind-out-file=/scratch/callgrind/out \
    /opt/gpio/bin/uapi_bench --callgrind /scratch $modules $chips) || { echo "$out"; exit 1; }
echo "$out"
calls=$(echo "$out" | sed -n 's/^uapi-bench: \([0-9]*\) calls.*/\1/p')
# Each dump names its way and operation in its trigger and has its count in
# "totals:"; the empty way's count is the loop's own.
echo "uapi-bench: user-space instructions per operation (callgrind, less the loop's own)"
echo "uapi-bench:   way port-write  port-read  bit-write   bit-read"
awk -v calls="$calls" '
    FNR == 1 { name = "" }
    /^desc: Trigger: Client Request: / { name = $5 " " $6 }
    /^totals: / && name != "" { ir[name] = $2; if (name !~ /^empty /) { split(name, p, " "); ways[p[1]] = 1 } }
    END {
        n = split("port-write port-read bit-write bit-read", ops, " ")
        for (w = 0; (w "") in ways; w++) {
            line = sprintf("uapi-bench:   %3d", w)
            for (o = 1; o <= n; o++)
                line = line sprintf(" %10.0f", (ir[w " " ops[o]] - ir["empty " ops[o]]) / calls)
            print line
        }
    }' /scratch/callgrind/out.*
