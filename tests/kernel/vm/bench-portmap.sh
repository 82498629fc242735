# Not a test: a port operation on one chip and spread over two, through
# libgpio's port map and through libgpiod, on two 32-line gpio-sim chips.
# Prints figures; fails only when a run fails.
. /opt/gpio-test/sim.sh
sim_add one 32
sim_add two 32
one=$(cat "$config/one/bank0/chip_name")
two=$(cat "$config/two/bank0/chip_name")
LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/portmap_bench "$one" "$two" /scratch
rc=$?
sim_remove one
sim_remove two
[ $rc -eq 0 ]
