# More gpio-sim helpers, for the port map's suite: chips with labels, lines
# with names, and pulls on any run of lines.

# sim_add_labelled <name> <lines> <label>
sim_add_labelled() {
    mkdir "$config/$1" "$config/$1/bank0" || return 1
    echo "$2" >"$config/$1/bank0/num_lines"
    echo "$3" >"$config/$1/bank0/label"
    echo 1 >"$config/$1/live"
}

# sim_add_named <name> <lines> <line name>...: line n gets the nth name.
sim_add_named() {
    mkdir "$config/$1" "$config/$1/bank0" || return 1
    echo "$2" >"$config/$1/bank0/num_lines"
    chip=$1
    shift 2
    line=0
    for name in "$@"; do
        mkdir "$config/$chip/bank0/line$line"
        echo "$name" >"$config/$chip/bank0/line$line/name"
        line=$((line + 1))
    done
    echo 1 >"$config/$chip/live"
}

# sim_pull_lines <name> <first line> <count> <bits>: pulls count lines from
# the first on up or down, bit by bit of <bits>.
sim_pull_lines() {
    chip=$(cat "$config/$1/bank0/chip_name")
    bit=0
    while [ $bit -lt "$3" ]; do
        if [ $((($4 >> bit) & 1)) -eq 1 ]; then pull="pull-up"; else pull="pull-down"; fi
        echo $pull >"/sys/bus/gpio/devices/$chip/sim_gpio$(($2 + bit))/pull"
        bit=$((bit + 1))
    done
}
