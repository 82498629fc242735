# Not a test: a port operation on the emulated USB-6501 and K8061, through
# a libgpio where one is in the VM (/opt/gpio/comedi), through comedilib's
# comedi_dio_bitfield2 and through the bare COMEDI_INSN ioctl; and the USB
# transfers the board answers for each operation. Prints figures; fails
# only when a run fails.
comedi_drivers=yes
. /opt/gpio-test/comedi-usb.sh
bench=/opt/gpio/bin/comedi-bench
library=""
[ -f /opt/gpio/comedi/libgpio.so.1 ] && library=/opt/gpio/comedi/libgpio.so.1
calls=20

# transfers <name>: the board's transfer count in its trace's last line.
transfers() {
    tail -n 1 /scratch/"$1".trace | sed -n 's/^transfers \([0-9]*\) .*/\1/p'
}

# per_call <name> <way> <op>: the board's USB transfers for one call, over
# $calls calls of a run that opens the device afresh (a library's first
# write also sets its lines' directions).
per_call() {
    kill -USR1 $board_pid
    sleep 0.2
    before=$(transfers "$1")
    $bench once "$board_dev" "$2" "$3" $calls $library || exit 1
    kill -USR1 $board_pid
    sleep 0.2
    after=$(transfers "$1")
    awk -v n=$((after - before)) -v calls=$calls 'BEGIN { printf "%.1f", n / calls }'
}

for board in usb6501 k8061; do
    board_start bench-$board $board || exit 1
    echo "bench-comedi: $board: USB transfers per call (bulk out and in)"
    ways="bitfield2 ioctl dio"
    [ -n "$library" ] && ways="library $ways"
    for way in $ways; do
        echo "bench-comedi:   $way: write $(per_call bench-$board $way write), read $(per_call bench-$board $way read)"
    done
    $bench time "$board_dev" 15 $calls $library | sed "s/^comedi-bench:/bench-comedi: $board:/" || exit 1
    board_stop
done
echo "bench-comedi: ways: library = the libgpio's port C write and port A read; bitfield2 = comedilib's"
echo "bench-comedi: comedi_dio_bitfield2 on the same 8 lines; ioctl = its COMEDI_INSN; dio = comedilib's"
echo "bench-comedi: one-channel comedi_dio_write and comedi_dio_read."
