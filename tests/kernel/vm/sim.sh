# Shell helpers for the suites: simulated GPIO chips through gpio-sim's
# configfs and sysfs interfaces.

config=/sys/kernel/config/gpio-sim

# sim_add <name> <lines> [<line to hog>]: a live chip with one bank; the
# hogged line is held by the kernel as an output.
sim_add() {
    mkdir "$config/$1" "$config/$1/bank0" || return 1
    echo "$2" >"$config/$1/bank0/num_lines"
    if [ -n "${3:-}" ]; then
        mkdir "$config/$1/bank0/line$3" "$config/$1/bank0/line$3/hog"
        echo held-by-kernel >"$config/$1/bank0/line$3/hog/name"
        echo output-high >"$config/$1/bank0/line$3/hog/direction"
    fi
    echo 1 >"$config/$1/live"
}

# sim_remove <name>
sim_remove() {
    echo 0 >"$config/$1/live"
    for line in "$config/$1"/bank0/line*; do
        [ -d "$line" ] || continue
        [ -d "$line/hog" ] && rmdir "$line/hog"
        rmdir "$line"
    done
    rmdir "$config/$1/bank0" "$config/$1"
}

# sim_pull_port <name> <port A-D> <byte>: pulls the port's lines up or down
# bit by bit, which is what an input line then reads.
sim_pull_port() {
    chip=$(cat "$config/$1/bank0/chip_name")
    case $2 in
    A) first=0 ;;
    B) first=1 ;;
    C) first=2 ;;
    D) first=3 ;;
    esac
    bit=0
    while [ $bit -lt 8 ]; do
        if [ $((($3 >> bit) & 1)) -eq 1 ]; then pull="pull-up"; else pull="pull-down"; fi
        echo $pull >"/sys/bus/gpio/devices/$chip/sim_gpio$((first * 8 + bit))/pull"
        bit=$((bit + 1))
    done
}
