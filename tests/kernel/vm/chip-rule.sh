# libgpio1-chardev's udev rule (/lib/udev/rules.d/60-libgpio-chardev.rules,
# put there by the suite's files) on a gpio-sim chip of the real kernel:
# applied to every character device as udev applies it (the VM runs no
# udev), it gives the chip, and nothing else, to the group gpio; then a
# user in that group gets the whole report through the real exerciser,
# and a user outside it gets Error 12, told by GPIO_DEBUG where the rule is.
. /opt/gpio-test/sim.sh
. /opt/gpio-test/run.sh
rule=/lib/udev/rules.d/60-libgpio-chardev.rules
failures=0

mkdir -p /etc
cat >/etc/passwd <<'EOF'
root:x:0:0:root:/:/bin/sh
member:x:1000:1000:in the group gpio:/:/bin/sh
outsider:x:1001:1001:not in it:/:/bin/sh
EOF
cat >/etc/group <<'EOF'
root:x:0:
gpio:x:997:member
member:x:1000:
outsider:x:1001:
EOF

# apply_rules <file>: every rule of the file on every character device, as
# udev matches them: SUBSYSTEM== the device's subsystem, KERNEL== its name
# (a glob), and then GROUP= and MODE= on its node. A key this does not
# know fails, so that a new key in the rule is tested, not ignored.
apply_rules() {
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        subsystem='' kernel='' group='' mode=''
        old_ifs=$IFS
        IFS=,
        for pair in $line; do
            pair=$(echo "$pair" | sed 's/^ *//; s/ *$//')
            case $pair in
            SUBSYSTEM==*) subsystem=$(echo "${pair#SUBSYSTEM==}" | tr -d '"') ;;
            KERNEL==*) kernel=$(echo "${pair#KERNEL==}" | tr -d '"') ;;
            GROUP=*) group=$(echo "${pair#GROUP=}" | tr -d '"') ;;
            MODE=*) mode=$(echo "${pair#MODE=}" | tr -d '"') ;;
            *) IFS=$old_ifs; echo "chip-rule: a key the suite does not apply: $pair"; return 1 ;;
            esac
        done
        IFS=$old_ifs
        for dev in /sys/dev/char/*; do
            [ -e "$dev/subsystem" ] || continue
            name=$(sed -n 's/^DEVNAME=//p' "$dev/uevent")
            [ -n "$name" ] && [ -e "/dev/$name" ] || continue
            [ "$(basename "$(readlink "$dev/subsystem")")" = "$subsystem" ] || continue
            # shellcheck disable=SC2254 # the rule's KERNEL is a glob
            case $(basename "$(readlink -f "$dev")") in $kernel) ;; *) continue ;; esac
            [ -z "$group" ] || chgrp "$group" "/dev/$name" || return 1
            [ -z "$mode" ] || chmod "$mode" "/dev/$name" || return 1
        done
    done <"$1"
}

# as <user> <name>: the exerciser as that user (su gives it the user's
# groups from /etc/group), its report and standard error into
# /scratch/<name>.out and .err; the exit status in rc.
as() {
    su -s /bin/sh "$1" -c "GPIO_DEBUG=1 LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser" \
        >/scratch/"$2".out 2>/scratch/"$2".err
    rc=$?
}

sim_add chip 32
sim_pull_port chip A 0x96
sim_pull_port chip B 0x69
chip=$(cat "$config/chip/bank0/chip_name")

# Before the rule: root's alone, so the member is refused as well.
as member before-rule
if [ "$(cat /scratch/before-rule.out)" = "Error 12" ]; then echo "ok: before the rule, Error 12"; else
    echo "before the rule the member got:"; cat /scratch/before-rule.out; failures=$((failures + 1))
fi

apply_rules "$rule" || exit 1
listing=$(ls -l /dev | awk '$4 == "gpio" { print $1, $NF }')
if [ "$listing" = "crw-rw---- $chip" ]; then echo "ok: the rule gives $chip, and only it, to gpio"; else
    echo "the devices of the group gpio after the rule:"; echo "$listing"; failures=$((failures + 1))
fi

# In the group: the whole report, nothing on standard error.
as member member
if check_run member /opt/gpio-test/expected/32-lines.out; then echo "ok: member"; else failures=$((failures + 1)); fi

# Outside it: refused, and GPIO_DEBUG names the rule.
as outsider outsider
if [ "$(cat /scratch/outsider.out)" = "Error 12" ] &&
    grep -q "/dev/$chip: Permission denied (no permission: libgpio1-chardev's udev rule gives the group gpio the chips, docs/linux-gpio.md#permissions)" /scratch/outsider.err; then
    echo "ok: outsider"
else
    echo "the outsider got:"; cat /scratch/outsider.out /scratch/outsider.err; failures=$((failures + 1))
fi

sim_remove chip
[ $failures -eq 0 ]
