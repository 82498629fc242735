# Shell helpers for the suites of a lab of several VMs (run-suite.sh
# --hosts): the hosts tell each other where they are with one-line
# messages over TCP.

lab_port=7070

# lab_send <host> <message>: delivers one line to the host's lab_receive,
# trying up to 300 times while that host is not listening yet (each try
# ends at a refused connection, or after 2 s without an answer). Once
# connected, nc waits for the receiver's close: a receiver that goes away
# before its close arrives would keep it waiting forever, so that wait is
# bounded, and ends the suite with its cause rather than a retry (the line
# was delivered).
lab_send() {
    tries=0
    while :; do
        said=0
        echo "$2" | timeout 60 nc -w 2 "$1" $lab_port 2>/dev/null || said=$?
        [ $said -eq 0 ] && return 0
        [ $said -eq 143 ] && { echo "$GPIO_HOST: told $1 '$2', but $1 did not close within 60 s"; return 1; }
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$GPIO_HOST: cannot tell $1 '$2'"; return 1; }
        sleep 0.2
    done
}

# lab_closed: waits until every connection of the messages, sent or
# received, is closed on both ends: the receiver of a message that
# powers off must first know that its close reached the sender.
lab_closed() {
    tries=0
    while awk -v p=":$(printf '%04X' $lab_port)" 'NR > 1 && $4 != "06" && $4 != "0A" &&
        (substr($2, length($2) - 4) == p || substr($3, length($3) - 4) == p) { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || { echo "$GPIO_HOST: a message's connection is still open after 200 tries"; return 1; }
        sleep 0.05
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

# lab_now: time since boot in centiseconds (busybox's date has no finer
# unit than the second).
lab_now() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}" | sed 's/^0*//'
}

# lab_alive <pid>: whether the process still runs (a zombie, until waited
# for, is gone).
lab_alive() {
    [ -d /proc/"$1" ] && [ "$(sed 's/.*) \(.\).*/\1/' /proc/"$1"/stat 2>/dev/null)" != Z ]
}

# lab_seconds <centiseconds>: as seconds with two decimals.
lab_seconds() {
    printf '%d.%02d' $(($1 / 100)) $(($1 % 100))
}

# lab_serve <usbipd command>...: starts usbipd as a daemon, once, and
# waits until it lends $busid (lab_wait_lent): the daemon's parent returns
# before the daemon listens, and a host told too soon would be refused.
lab_serve() {
    pidof usbipd >/dev/null || "$@" -D || { echo "$GPIO_HOST: cannot start usbipd"; return 1; }
    lab_wait_lent "$busid"
}

# lab_wait_lent <busid>: waits until usbipd lends the device: its list
# names it, which it does only for a device bound to usbip-host and not in
# use. usbipd reads the devices anew for each connection, so its list is
# what an attach then finds. Tries 300 times, 0.1 s apart.
lab_wait_lent() {
    tries=0
    until usbip list -r 127.0.0.1 2>/dev/null | grep -q "^ *$1:"; do
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$GPIO_HOST: usbipd does not lend $1 after 300 tries"; return 1; }
        sleep 0.1
    done
}

# lab_lend <name> <ftdi-emu arguments>...: plugs an emulated chip in,
# binds it to usbip-host and starts usbipd with the bounded connections of
# gpio-usbip, once; returns once usbipd lends it. Sets busid.
lab_lend() {
    emu_start "$@" || return 1
    busid=$(sed -n 's/^ready //p' /scratch/"$1".emu)
    lab_export "$busid" || return 1
    lab_serve /opt/gpio/bin/gpio-usbip usbipd
}

# lab_lend_to <host>: lends the FT4232H of the suites (serial LENT1, A
# wired to C and B to D), and tells the host its busid.
lab_lend_to() {
    load_modules usbip-host || return 1
    lab_lend lent FT4232H --serial LENT1 --wire ADBUS=CDBUS --wire BDBUS=DDBUS || return 1
    lab_send "$1" "lent $busid"
}

# lab_wait_adapter <serial>: waits up to 30 s until the chip of that serial
# number is configured, and has the kernel's serial driver on its first
# channel where that driver is loaded.
lab_wait_adapter() {
    tries=0
    want=""
    [ -d /sys/bus/usb/drivers/ftdi_sio ] && want=/driver
    while :; do
        for file in /sys/bus/usb/devices/*/serial; do
            dev=${file%/serial}
            [ "$(cat "$file" 2>/dev/null)" = "$1" ] && [ -e "$dev/${dev##*/}:1.0$want" ] && return 0
        done
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "$GPIO_HOST: no adapter $1 after 30 s"; return 1; }
        sleep 0.1
    done
}

# lab_attach <host> <busid> <serial>: attaches the host's device with
# gpio-usbip and waits until it is there.
lab_attach() {
    if ! /opt/gpio/bin/gpio-usbip attach -r "$1" -b "$2"; then
        # What the host lends now and what this one has attached, for the
        # log: the cause is on one side or the other.
        echo "$GPIO_HOST: cannot attach $1:$2; $1 lends:"
        usbip list -r "$1" 2>&1
        echo "$GPIO_HOST: attached here:"
        usbip port 2>&1
        return 1
    fi
    lab_wait_adapter "$3"
}

# lab_run_lent <name> <host>: attaches the chip (serial LENT1) that the
# next message says the host lends, runs the exerciser on the FTDI libgpio
# and checks its report against the simulated board's (check_run); says
# "ok: <name>" when it passes.
lab_run_lent() {
    lab_next || return 1
    lab_attach "$2" "${lab_got#lent }" LENT1 || return 1
    LD_LIBRARY_PATH=/opt/gpio/ftdi /opt/gpio/bin/gpio-exerciser >/scratch/"$1".out 2>/scratch/"$1".err
    rc=$?
    check_run "$1" /opt/gpio-test/expected/board.out && echo "ok: $1"
}

# lab_wait_lines <file> <count>: waits up to 60 s until the file has that
# many lines.
lab_wait_lines() {
    tries=0
    until [ "$(wc -l <"$1")" -ge "$2" ]; do
        tries=$((tries + 1))
        [ $tries -lt 1200 ] || { echo "$GPIO_HOST: $1 has fewer than $2 lines"; return 1; }
        sleep 0.05
    done
}

# lab_wait_freed <busid> <start>: waits up to 60 s until usbip-host has the
# device available again, and prints how long after <start> that was.
lab_wait_freed() {
    tries=0
    until [ "$(lab_status "$1")" = 1 ]; do
        tries=$((tries + 1))
        [ $tries -lt 1200 ] || { echo "$GPIO_HOST: $1 still in use after 60 s"; return 1; }
        sleep 0.05
    done
    lab_freed=$(($(lab_now) - $2))
}
