# scripts/try-map's VM: makes the gpio-sim chips that /opt/try-map/chips
# lists (label TAB lines [TAB line name]..., in the order of their
# numbers), then runs gpio-ports and the exerciser on the map at
# /etc/gpio-ports.conf, each command and its output between the marks that
# try-map prints. The verdict is gpio-ports check's.
. /opt/gpio-test/sim.sh
tab=$(printf '\t')
PATH=/opt/gpio/bin:$PATH
export LD_LIBRARY_PATH=/opt/gpio/chardev

n=0
while IFS= read -r entry; do
    dir=$config/try$n
    mkdir "$dir" "$dir/bank0" || exit 1
    label=${entry%%"$tab"*}
    rest=${entry#*"$tab"}
    lines=${rest%%"$tab"*}
    printf '%s\n' "$lines" >"$dir/bank0/num_lines" || exit 1
    printf '%s\n' "$label" >"$dir/bank0/label" || exit 1
    line=0
    while [ "$rest" != "${rest#*"$tab"}" ]; do
        rest=${rest#*"$tab"}
        name=${rest%%"$tab"*}
        mkdir "$dir/bank0/line$line" && printf '%s\n' "$name" >"$dir/bank0/line$line/name" || exit 1
        line=$((line + 1))
    done
    echo 1 >"$dir/live" || exit 1
    n=$((n + 1))
done </opt/try-map/chips

# show <command>...: the command as typed, its output, and a status that
# is not 0.
show() {
    echo "\$ $*"
    "$@" 2>&1
    status=$?
    [ $status -eq 0 ] || echo "(exit status $status)"
    echo
    return $status
}

echo "try-map: begin"
show gpio-ports --syntax check
show gpio-ports chips
show gpio-ports lines
show gpio-ports check
verdict=$?
echo "\$ GPIO_DEBUG=1 gpio-exerciser"
GPIO_DEBUG=1 gpio-exerciser 2>&1
echo
echo "try-map: end"
[ $verdict -eq 0 ]
