# Not a test: counts the system calls of one exerciser run, on the
# character-device libgpio and, for the cost of the program itself, on the
# simulated board. Prints figures; fails only when a run fails.
. /opt/gpio-test/sim.sh

# count <name> <libgpio folder>: one traced run into /tmp/<name>.count.
count() {
    LD_LIBRARY_PATH=$2 /opt/gpio/bin/syscount /tmp/$1.count /opt/gpio/bin/gpio-exerciser >/tmp/$1.out ||
        { echo "gpio-bench: the $1 run failed"; return 1; }
}
# calls <name> <kind>: how many calls of that kind the run made.
calls() {
    awk -v kind="$2" '{ n = $1; $1 = ""; sub(/^ /, ""); if ($0 == kind) print n }' /tmp/$1.count | grep . || echo 0
}
gpio_ioctls() {
    awk '/ioctl GPIO_/ { n += $1 } END { print n + 0 }' /tmp/$1.count
}

sim_add free 32
count board /opt/gpio/sim || exit 1
count chardev /opt/gpio/chardev || exit 1
sim_remove free
sim_add held 32 16
count held /opt/gpio/chardev || exit 1
sim_remove held
count none /opt/gpio/chardev || exit 1

board=$(calls board total)
echo "gpio-bench: one exerciser run, system calls of the whole process (ptrace):"
for run in board chardev held none; do
    case $run in
    board) what="simulated board" ;;
    chardev) what="chardev, 32 free lines" ;;
    held) what="chardev, line C0 held" ;;
    none) what="chardev, no GPIO chip" ;;
    esac
    total=$(calls $run total)
    echo "gpio-bench:   $what: $total in all, $((total - board)) more than the simulated board, $(gpio_ioctls $run) GPIO ioctls"
done
echo "gpio-bench: the minimum is 14 ioctls for the run's 14 port and bit operations, plus"
echo "gpio-bench: 2 at open (chip info, line request) when no line is held elsewhere"
echo "gpio-bench: chardev run, 32 free lines, by call:"
sed 's/^/gpio-bench:   /' /tmp/chardev.count
echo "gpio-bench: simulated board run, by call:"
sed 's/^/gpio-bench:   /' /tmp/board.count
