# The real gpio-exerciser on port maps over several gpio-sim chips: its
# report must match byte for byte. Then the kernel test of the map's lines
# (portmap_kernel_test) and gpio-ports on the same chips.
. /opt/gpio-test/sim.sh
. /opt/gpio-test/run.sh
. /opt/gpio-test/portmap-sim.sh
failures=0

# report <name> [<map file>]: runs the exerciser with GPIO_PORTS naming the
# map (none: the default place), compares with expected/<name>.out.
report() {
    if [ -n "${2:-}" ]; then
        GPIO_PORTS=$2 LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    else
        LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    fi
    rc=$?
    if check_run "$1" /opt/gpio-test/expected/"$1".out; then echo "ok: $1"; else failures=$((failures + 1)); fi
}

# Two chips told apart by label, and a third whose lines have names.
# Interface 0 puts each port on two or three chips; A and B read their
# pulls, and the report is that of one 32-line chip.
sim_add_labelled left 16 sim-left
sim_add_labelled right 12 sim-right
# A chip whose lines have no names, one of them held by a kernel hog with
# a name and one by a hog without: gpio-ports prints '-' for a line
# without a name, and "kernel" for a holder without one. (gpio-sim never
# gives a chip an empty label: for an empty one it takes gpio-sim.N-node0.)
mkdir "$config/blank" "$config/blank/bank0" "$config/blank/bank0/line1" "$config/blank/bank0/line1/hog" \
    "$config/blank/bank0/line2" "$config/blank/bank0/line2/hog"
echo 3 >"$config/blank/bank0/num_lines"
echo held-by-kernel >"$config/blank/bank0/line1/hog/name"
echo output-high >"$config/blank/bank0/line1/hog/direction"
echo "" >"$config/blank/bank0/line2/hog/name"
echo output-low >"$config/blank/bank0/line2/hog/direction"
echo 1 >"$config/blank/live"
sim_add_named names 4 pin0 pin1 pin2 pin3
right=$(cat "$config/right/bank0/chip_name")
cat >/scratch/split.map <<MAP
# ports over three chips
[split]
A0-3 = sim-left 0-3
A4-7 = $right 4-7     # by device name
B0-3 = sim-right 0-3
B4 = pin0
B5 = pin1
B6 = pin2
B7 = pin3
C0-3 = sim-left 4-7
C4-7 = "sim-right" 11-8 # the other way round
D = sim-left 8-15
MAP
sim_pull_lines left 0 4 0x6  # A0-3 of 0x96
sim_pull_lines right 4 4 0x9 # A4-7
sim_pull_lines right 0 4 0x9 # B0-3 of 0x69
sim_pull_lines names 0 4 0x6 # B4-7
report 32-lines /scratch/split.map

# The same map from the default place, with no variable set.
mkdir -p /etc && cp /scratch/split.map /etc/gpio-ports.conf
report 32-lines
rm /etc/gpio-ports.conf

# A map whose interface 0 names a chip that is not there.
printf '[gone]\nA = cp2112_gpio 0-7\n' >/scratch/gone.map
report map-missing-chip /scratch/gone.map

# A map that cannot be read: the scan fails and counts nothing.
printf '[bad]\nA8 = sim-left 0\n' >/scratch/bad.map
report map-bad-syntax /scratch/bad.map

# gpio-ports on the same chips: where each bit of the split map goes, and
# a bad map's fault with its place.
left=$(cat "$config/left/bank0/chip_name")
names=$(cat "$config/names/bank0/chip_name")
tab=$(printf '\t')
{
    for bit in 0 1 2 3; do echo "split${tab}A$bit${tab}$left$tab$bit$tab-"; done
    for bit in 4 5 6 7; do echo "split${tab}A$bit${tab}$right$tab$bit$tab-"; done
    for bit in 0 1 2 3; do echo "split${tab}B$bit${tab}$right$tab$bit$tab-"; done
    for bit in 4 5 6 7; do echo "split${tab}B$bit${tab}$names$tab$((bit - 4))${tab}pin$((bit - 4))"; done
    for bit in 0 1 2 3; do echo "split${tab}C$bit${tab}$left$tab$((bit + 4))$tab-"; done
    for bit in 4 5 6 7; do echo "split${tab}C$bit${tab}$right$tab$((15 - bit))$tab-"; done
    for bit in 0 1 2 3 4 5 6 7; do echo "split${tab}D$bit${tab}$left$tab$((bit + 8))$tab-"; done
} >/scratch/split.expected
# ports_check <name> <expected status> <expected output> <expected errors> <command>...
ports_check() {
    name=$1 want=$2 out=$3 err=$4
    shift 4
    /opt/gpio/bin/gpio-ports "$@" >/scratch/"$name".out 2>/scratch/"$name".err
    rc=$?
    if [ $rc -eq "$want" ] && cmp -s "$out" /scratch/"$name".out && cmp -s "$err" /scratch/"$name".err; then
        echo "ok: $name"
    else
        echo "$name: exit status $rc (expected $want); output, then errors (- expected, + actual):"
        diff "$out" /scratch/"$name".out
        diff "$err" /scratch/"$name".err
        failures=$((failures + 1))
    fi
}
: >/scratch/nothing
ports_check gpio-ports-split 0 /scratch/split.expected /scratch/nothing check /scratch/split.map

# Every interface is checked; each fault is told with its place.
printf '[one]\nA0 = sim-left 0\n[two]\nB0 = sim-left 0\nB1 = pin9\n[three]\nC0 = sim-right 12\n' >/scratch/faults.map
echo "one${tab}A0${tab}$left${tab}0$tab-" >/scratch/faults.out
cat >/scratch/faults.err <<OUT
/scratch/faults.map:5:6: no GPIO line is named 'pin9'
/scratch/faults.map:7:6: $right (sim-right) has 12 lines, 0 to 11: no line 12
OUT
ports_check gpio-ports-faults 1 /scratch/faults.out /scratch/faults.err check /scratch/faults.map

printf '%s\t0\tpin0\tinput\t-\n%s\t1\tpin1\tinput\t-\n%s\t2\tpin2\tinput\t-\n%s\t3\tpin3\tinput\t-\n' \
    "$names" "$names" "$names" "$names" >/scratch/lines.expected
ports_check gpio-ports-lines 0 /scratch/lines.expected /scratch/nothing lines "$names"
blank=$(cat "$config/blank/bank0/chip_name")
printf '%s\t0\t-\tinput\t-\n%s\t1\t-\toutput\theld-by-kernel\n%s\t2\t-\toutput\tkernel\n' \
    "$blank" "$blank" "$blank" >/scratch/blank-lines.expected
ports_check gpio-ports-blank-lines 0 /scratch/blank-lines.expected /scratch/nothing lines "$blank"
sim_remove blank
printf '%s\tsim-left\t16\n%s\tsim-right\t12\n' "$left" "$right" >/scratch/chips.expected
sim_remove names
ports_check gpio-ports-chips 0 /scratch/chips.expected /scratch/nothing chips

sim_remove left
sim_remove right

# More chips than the 256 lowest that are looked at: gpio-ports lists
# those and warns, and fails. One chip stands for all of them, through
# links to its device.
sim_add_labelled many 1 sim-many
many=$(cat "$config/many/bank0/chip_name")
fake=1000
while [ $fake -lt 1259 ]; do
    ln -s "$many" /dev/gpiochip$fake
    fake=$((fake + 1))
done
echo "gpio-ports: 4 GPIO chips past the lowest 256 are not looked at" >/scratch/many.err
{
    echo "$many${tab}sim-many${tab}1"
    fake=1000
    while [ $fake -lt 1255 ]; do
        echo "gpiochip$fake${tab}sim-many${tab}1"
        fake=$((fake + 1))
    done
} >/scratch/many-chips.out
ports_check gpio-ports-many-chips 1 /scratch/many-chips.out /scratch/many.err chips
echo "gpiochip1000${tab}0$tab-${tab}input$tab-" >/scratch/many-lines.out
ports_check gpio-ports-many-lines 1 /scratch/many-lines.out /scratch/many.err lines gpiochip1000
printf '[past]\nA0 = gpiochip1258 0\n' >/scratch/past.map
echo "/scratch/past.map:2:6: no GPIO chip is named or labelled 'gpiochip1258'" \
    "(4 chips past the lowest 256 are not looked at)" >/scratch/past.err
ports_check gpio-ports-many-check 1 /scratch/nothing /scratch/past.err check /scratch/past.map
rm -f /dev/gpiochip1[0-9][0-9][0-9]
sim_remove many

LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/portmap_kernel_test --gtest_color=no || failures=$((failures + 1))

[ $failures -eq 0 ]
