# The real gpio-exerciser on the character-device libgpio, put first on
# the loader's path as a user would: its report must match byte for byte.
. /opt/gpio-test/sim.sh
. /opt/gpio-test/run.sh
failures=0

# report <name>: runs the exerciser and compares with expected/<name>.out.
report() {
    LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    rc=$?
    if check_run "$1" /opt/gpio-test/expected/"$1".out; then echo "ok: $1"; else failures=$((failures + 1)); fi
}

# No GPIO chip at all: the exerciser prints nothing.
report no-chip
# ... and with GPIO_DEBUG=1 the library says where it looked.
GPIO_DEBUG=1:/scratch/no-chip.debug LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser >/dev/null 2>&1
echo "# libgpio chardev: GPIO_ScanInterface count=ptr -> 0 count=0: no map: /etc/gpio-ports.conf is not there; /dev has no gpiochip" >/scratch/expected.debug
if cmp -s /scratch/expected.debug /scratch/no-chip.debug; then
    echo "ok: no-chip-debug"
else
    echo "no-chip-debug: the scan's line differs (- expected, + actual):"
    diff /scratch/expected.debug /scratch/no-chip.debug
    failures=$((failures + 1))
fi

# A 32-line chip: A and B read what their pulls say.
sim_add full 32
sim_pull_port full A 0x96
sim_pull_port full B 0x69
report 32-lines
sim_remove full

# 20 lines: port C has four of its lines, port D none.
sim_add short 20
sim_pull_port short A 0x0f
sim_pull_port short B 0xf0
report 20-lines
sim_remove short

# Line 16 (C0) held by the kernel: what needs it is busy, the rest works.
sim_add held 32 16
sim_pull_port held A 0x00
sim_pull_port held B 0xff
report held-line
sim_remove held

[ $failures -eq 0 ]
