# The character-device libgpio on hid-cp2112 over an emulated CP2112
# (tests/chardev/cp2112), a chip that keeps its lines' direction and level
# across requests.
. /opt/gpio-test/run.sh
load_modules hid uhid hid-cp2112 || exit 1
failures=0
LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/cp2112_kernel_test --gtest_color=no || failures=$((failures + 1))

# The real exerciser on a CP2112 whose pins 0-3 were left driven: its
# report must match byte for byte, and since it writes no line the chip has
# (ports C and D are past its 8 lines) the device must see no change.
log=/scratch/exerciser.log
/opt/gpio/bin/cp2112-emulator --direction=0f --latch=05 --inputs=a0 "$log" -- \
    sh -c 'LD_LIBRARY_PATH=/opt/gpio/chardev /opt/gpio/bin/gpio-exerciser >/scratch/cp2112.out 2>/scratch/cp2112.err'
rc=$?
check_run cp2112 /opt/gpio-test/expected/cp2112.out
if grep -Eq '^(config|set|refused-)' "$log"; then
    echo "cp2112: the exerciser changed the device:"
    cat "$log"
    ok=0
fi
start=$(sed -n 's/^ready [^ ]* //p' "$log")
end=$(sed -n 's/^end //p' "$log")
[ -n "$start" ] && [ "$start" = "$end" ] || { echo "cp2112: registers before: '$start', after: '$end'"; ok=0; }
if [ $ok -eq 1 ]; then echo "ok: cp2112 exerciser"; else failures=$((failures + 1)); fi

[ $failures -eq 0 ]
