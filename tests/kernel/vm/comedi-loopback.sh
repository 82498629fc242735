# gpio-io's loopback through a real kernel driver: the comedi libgpio on an
# emulated NI USB-6501 (tests/vhci/comedi) that ni_usb6501 drives over the
# USB stack, its port P2 (C) wired back to P0 (A) as a loopback cable
# would. On a sound cable every bit is ok and gpio-io exits 0; with the
# fault the emulator puts on one wire (a stuck pin, two shorted pins) it
# names that fault and exits 1. The verdicts are compared byte for byte,
# and port C must be left low. gpio-io list shows the board as the
# library describes it.
. /opt/gpio-test/comedi-usb.sh
. /opt/gpio-test/run.sh
expected=/opt/gpio-test/expected
failures=0

# io_run <name> <exit status> <expected output> <gpio-io arguments>...: runs
# gpio-io on the comedi libgpio; it must exit so, write nothing on standard
# error, and print the expected output byte for byte.
# (Its variables are its own: sh has no local ones.)
io_run() {
    run=$1 run_want=$2 output=$3
    shift 3
    LD_LIBRARY_PATH=/opt/gpio/comedi /opt/gpio/bin/gpio-io "$@" >/scratch/"$run".out 2>/scratch/"$run".err
    rc=$?
    ok=1
    [ "$rc" -eq "$run_want" ] || { echo "$run: exit status $rc, expected $run_want"; ok=0; }
    [ -s /scratch/"$run".err ] && { echo "$run: standard error:"; cat /scratch/"$run".err; ok=0; }
    same "$run: the output" "$output" /scratch/"$run".out || ok=0
    [ $ok -eq 1 ]
}

# loopback_case <name> <exit status> <comedi-emu fault options>...: gpio-io
# loopback C A on the USB-6501 with that cable; its verdicts must be
# expected/<name>.out, and C must end driven low on every line.
loopback_case() {
    name=$1 want=$2
    shift 2
    if ! board_start "$name" usb6501 --wire P0=P2 "$@"; then
        failures=$((failures + 1))
        return
    fi
    bad=0
    if [ "$name" = comedi-loopback ]; then
        printf 'interface 0: %s ni6501: A=subdevice 0 dio 0-7, B=subdevice 0 dio 8-15, C=subdevice 0 dio 16-23\n' \
            "$board_dev" >/scratch/list.expected
        io_run comedi-list 0 /scratch/list.expected list || bad=1
    fi
    io_run "$name" "$want" "$expected/$name.out" loopback C A || bad=1
    board_stop
    last=$(grep '^P2 ' /scratch/"$name".trace | tail -n 1)
    [ "$last" = "P2 driven=ff pins=00" ] || { echo "$name: port C left as '$last'"; bad=1; }
    if [ $bad -eq 0 ]; then echo "ok: $name"; else failures=$((failures + 1)); fi
}

loopback_case comedi-loopback 0
# A3's wire stuck low, and A5 and A6 shorted together (the low one wins).
loopback_case comedi-loopback-stuck 1 --stuck P0:3=0
loopback_case comedi-loopback-shorted 1 --short P0:5,6

[ $failures -eq 0 ]
