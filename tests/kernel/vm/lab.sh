# Shell helpers for the suites of a lab of several VMs (run-suite.sh
# --hosts): the hosts tell each other where they are with one-line
# messages over TCP.

lab_port=7070

# lab_send <host> <message>: delivers one line to the host's lab_receive,
# trying for up to 60 s while that host is not listening yet.
lab_send() {
    tries=0
    until echo "$2" | nc -w 2 "$1" $lab_port 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$GPIO_HOST: cannot tell $1 '$2'"; return 1; }
        sleep 0.2
    done
}

# lab_next: waits up to 120 s for the next line sent to this host, into
# lab_got.
lab_next() {
    lab_got=$(timeout 120 nc -l -p $lab_port) || { echo "$GPIO_HOST: no message came"; return 1; }
}

# lab_receive <message>: waits for the next line sent to this host and
# fails unless it is <message>.
lab_receive() {
    lab_next || return 1
    [ "$lab_got" = "$1" ] || { echo "$GPIO_HOST: got '$lab_got' where '$1' was due"; return 1; }
}

# USB/IP: what each side loads. The exporting host has its chips on
# vhci-hcd (ftdi-emu) and lends them through usbip-host and Debian's
# usbipd; the using host attaches them on its own vhci-hcd.

# lab_export <busid>: binds the device to usbip-host, for usbipd to lend.
# These are usbip bind's steps: the tool itself refuses a device on
# vhci-hcd, where the emulated chips are, to keep a user from lending a
# device back to where it came from. usbip-host takes a busid's bytes as
# written, a newline too.
lab_export() {
    { [ ! -e /sys/bus/usb/devices/"$1"/driver ] || echo "$1" >/sys/bus/usb/devices/"$1"/driver/unbind; } &&
        printf 'add %s' "$1" >/sys/bus/usb/drivers/usbip-host/match_busid &&
        printf %s "$1" >/sys/bus/usb/drivers/usbip-host/bind ||
        { echo "$GPIO_HOST: cannot bind $1 to usbip-host"; return 1; }
}

# lab_status <busid>: usbip-host's state of the device: 1 available, 2 in
# use, 3 in error.
lab_status() {
    cat /sys/bus/usb/devices/"$1"/usbip_status 2>/dev/null
}
