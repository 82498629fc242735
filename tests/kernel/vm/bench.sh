# Not a test: counts the system calls of one exerciser run on the
# character-device libgpio. The same run on the simulated board, which
# makes no system call of its own, gives what the program and the loader
# cost; the difference is the library's. Prints figures; fails only when
# a run fails.
. /opt/gpio-test/sim.sh

# count <name> <libgpio folder>: one traced run into /scratch/<name>.count.
count() {
    LD_LIBRARY_PATH=$2 /opt/gpio/bin/syscount /scratch/"$1".count /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out ||
        { echo "gpio-bench: the $1 run failed"; return 1; }
}
total() {
    awk '$2 == "total" { print $1 }' /scratch/"$1".count
}
gpio_ioctls() {
    awk '/ ioctl GPIO_/ { n += $1 } END { print n + 0 }' /scratch/"$1".count
}
# row <name> <description> <minimum GPIO ioctls or ->
row() {
    printf 'gpio-bench:   %-26s %5d %9d %7d %9s\n' "$2" "$(total "$1")" $(($(total "$1") - $(total board))) \
        "$(gpio_ioctls "$1")" "$3"
}

sim_add free 32
count board /opt/gpio/sim || exit 1
count chardev /opt/gpio/chardev || exit 1
sim_remove free
sim_add held 32 16
count held /opt/gpio/chardev || exit 1
sim_remove held
count none /opt/gpio/chardev || exit 1

echo "gpio-bench: system calls in one exerciser run, whole process, counted with ptrace"
echo "gpio-bench:   run                          all   library  ioctls   minimum"
row board "simulated board" -
row chardev "chardev, 32 free lines" 16
row held "chardev, line C0 held" -
row none "chardev, no GPIO chip" 0
echo "gpio-bench: minimum: one ioctl for each of the 14 port and bit operations, and 2 at open"
echo "gpio-bench: (chip info, line request). With a line held elsewhere the open also asks"
echo "gpio-bench: once in vain and then reads the info of each of the 32 lines."
echo "gpio-bench: chardev run on 32 free lines, by call:"
sed 's/^/gpio-bench:   /' /scratch/chardev.count
