# Not a suite of the library: crashes the kernel, for the harness's test
# of how it reports a panic.
echo c >/proc/sysrq-trigger
