# gpio-io's cases, one row a run (gpio_io_case and gpio_io_refused:
# CMakeLists.txt beside this file). The double has one interface and hands
# out handle 0x1 unless a case says otherwise; its cable takes C to A and D
# to B.

set(scan "GPIO_ScanInterface count=ptr")
set(opened ${scan} "GPIO_OpenInterface index=0 handle=ptr")
set(closed "GPIO_CloseInterface handle=0x1")
# Every call of a loopback from OUT to IN that runs to its end: walking
# ones, walking zeros, IN read after each, then OUT back to 0x00.
function(loopback_calls out in var)
  set(calls ${opened})
  foreach(pattern 0x1 0x2 0x4 0x8 0x10 0x20 0x40 0x80 0xfe 0xfd 0xfb 0xf7 0xef 0xdf 0xbf 0x7f)
    list(APPEND calls "GPIO_Output handle=0x1 port='${out}' value=${pattern}" "GPIO_Input handle=0x1 port='${in}' value=ptr")
  endforeach()
  list(APPEND calls "GPIO_Output handle=0x1 port='${out}' value=0x0" ${closed})
  set(${var} ${calls} PARENT_SCOPE)
endfunction()
loopback_calls(C A c_to_a)
loopback_calls(D B d_to_b)
set(all_ok "bit 0: ok" "bit 1: ok" "bit 2: ok" "bit 3: ok" "bit 4: ok" "bit 5: ok" "bit 6: ok" "bit 7: ok")

# count and list: the scan alone, and GPIO_DescribeInterface where the
# library has it.
gpio_io_case(count 0 "count" FAULTS "count=3" OUT "interfaces: 3" CALLS ${scan})
gpio_io_case(count-json 0 "--json|count" FAULTS "count=2" OUT [[{"count": 2}]] CALLS ${scan})
gpio_io_case(count-none 0 "count" FAULTS "count=0" OUT "interfaces: 0" CALLS ${scan})
gpio_io_case(scan-fails 1 "count" FAULTS "fail=GPIO_ScanInterface:1:15"
  ERR "gpio-io: scan: status 15 (GPIO_ERR_IO: any other error the device reported)" CALLS ${scan})
gpio_io_case(list-without-describe 0 "list" FAULTS "count=2" OUT "interface 0" "interface 1" CALLS ${scan})
gpio_io_case(list-without-describe-json 0 "list|--json" FAULTS "count=2" OUT [[{"interface": 0}]] [[{"interface": 1}]]
  CALLS ${scan})
# The double's text has a tab, shown as '?', and quotes, escaped in JSON.
gpio_io_case(list-described 0 "list" ON describe FAULTS "count=2"
  OUT [[interface 0: double 0?ports "A-D", C to A and D to B]] [[interface 1: double 1?ports "A-D", C to A and D to B]]
  CALLS ${scan} "GPIO_DescribeInterface index=0 size=256" "GPIO_DescribeInterface index=1 size=256")
gpio_io_case(list-described-json 0 "--json|list" ON describe
  OUT [[{"interface": 0, "description": "double 0?ports \"A-D\", C to A and D to B"}]]
  CALLS ${scan} "GPIO_DescribeInterface index=0 size=256")
# In JSON, well-formed UTF-8 passes and any other byte becomes '?'.
string(ASCII 195 169 e_acute)
gpio_io_case(list-described-utf8-json 0 "--json|list" ON describe FAULTS "count=3"
  OUT [[{"interface": 0, "description": "double 0?ports \"A-D\", C to A and D to B"}]]
    [[{"interface": 1, "description": "double 1?ports \"A-D\", C to A and D to B"}]]
    "{\"interface\": 2, \"description\": \"caf${e_acute} ? ?? ??\"}"
  CALLS ${scan} "GPIO_DescribeInterface index=0 size=256" "GPIO_DescribeInterface index=1 size=256"
    "GPIO_DescribeInterface index=2 size=256")
gpio_io_case(list-describe-fails 1 "list" ON describe FAULTS "count=2 describe-fail=13"
  OUT "interface 0" "interface 1"
  ERR "gpio-io: interface 0: describe: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
    "gpio-io: interface 1: describe: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
  CALLS ${scan} "GPIO_DescribeInterface index=0 size=256" "GPIO_DescribeInterface index=1 size=256")

# One operation each, always closed again.
gpio_io_case(read 0 "read|A" FAULTS "reads=A:0x5a" OUT "interface 0 port A: 5a"
  CALLS ${opened} "GPIO_Input handle=0x1 port='A' value=ptr" ${closed})
gpio_io_case(read-json 0 "read|B|--json" FAULTS "reads=B:90" OUT [[{"interface": 0, "port": "B", "value": 90}]])
gpio_io_case(read-interface-1 0 "-i|1|read|C" FAULTS "count=2 handle=0x2" OUT "interface 1 port C: 0"
  CALLS ${scan} "GPIO_OpenInterface index=1 handle=ptr" "GPIO_Input handle=0x2 port='C' value=ptr"
    "GPIO_CloseInterface handle=0x2")
gpio_io_case(write 0 "write|C|0x5a" OUT "interface 0 port C: 5a written"
  CALLS ${opened} "GPIO_Output handle=0x1 port='C' value=0x5a" ${closed})
gpio_io_case(write-binary-json 0 "--json|write|D|0b10100101" OUT [[{"interface": 0, "port": "D", "value": 165}]])
gpio_io_case(write-decimal-leading-zeros 0 "write|C|010" OUT "interface 0 port C: a written")
gpio_io_case(set 0 "set|D|7" OUT "interface 0 port D bit 7: set"
  CALLS ${opened} "GPIO_BitSet handle=0x1 port='D' bit=7" ${closed})
gpio_io_case(clear-json 0 "clear|C|0|--json" OUT [[{"interface": 0, "port": "C", "bit": 0, "level": 0}]]
  CALLS ${opened} "GPIO_BitReset handle=0x1 port='C' bit=0" ${closed})
gpio_io_case(test-high 0 "test|A|3" FAULTS "reads=A:0x08" OUT "interface 0 port A bit 3: 1"
  CALLS ${opened} "GPIO_BitTest handle=0x1 port='A' bit=3" ${closed})
gpio_io_case(test-low-json 0 "test|A|2|--json" FAULTS "reads=A:0xfb"
  OUT [[{"interface": 0, "port": "A", "bit": 2, "level": 0}]])

# Options anywhere, in each of their spellings; "--" ends them.
gpio_io_case(options-after 0 "read|C|--interface|1|--json" FAULTS "count=2"
  OUT [[{"interface": 1, "port": "C", "value": 0}]])
gpio_io_case(options-joined 0 "--interface=1|read|C|-i1" FAULTS "count=2" OUT "interface 1 port C: 0")
gpio_io_case(options-ended 0 "-i|0|--|read|C" OUT "interface 0 port C: 0")

# The library's failures: the status, our libraries' name and meaning for
# it, exit status 1, and the interface still closed.
gpio_io_case(not-attached 1 "-i|2|read|A" FAULTS "count=2" ERR "gpio-io: interface 2: not attached (2 attached)"
  CALLS ${scan})
gpio_io_case(open-fails 1 "read|A" FAULTS "fail=GPIO_OpenInterface:1:4"
  ERR "gpio-io: interface 0: open: status 4 (GPIO_ERR_ALREADY_OPEN: the interface is open already)" CALLS ${opened})
gpio_io_case(read-fails 1 "read|A" FAULTS "fail=GPIO_Input:1:13"
  ERR "gpio-io: interface 0 port A: read: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
  CALLS ${opened} "GPIO_Input handle=0x1 port='A' value=ptr" ${closed})
gpio_io_case(write-input-only 1 "write|A|1"
  ERR "gpio-io: interface 0 port A: write 1: status 9 (GPIO_ERR_INPUT_ONLY: the port is an input only)"
  CALLS ${opened} "GPIO_Output handle=0x1 port='A' value=0x1" ${closed})
gpio_io_case(set-fails-vendor-status 1 "set|C|1" FAULTS "fail=GPIO_BitSet:1:4294967295"
  ERR "gpio-io: interface 0 port C bit 1: set: status 4294967295 (not a status of our libraries)")
gpio_io_case(test-fails 1 "test|B|7" FAULTS "fail=GPIO_BitTest:1:14"
  ERR "gpio-io: interface 0 port B bit 7: test: status 14 (GPIO_ERR_NO_SUCH_LINE: the chip has no line for that port or bit)")
gpio_io_case(close-fails 1 "read|C" FAULTS "fail=GPIO_CloseInterface:1:6" OUT "interface 0 port C: 0"
  ERR "gpio-io: interface 0: close: status 6 (GPIO_ERR_CLOSED_HANDLE: the handle was closed)")

# watch: the value at the start and at each change, until --count changes,
# a failed read (the device unplugged), or a stop (watch_stop below).
gpio_io_case(watch 0 "watch|A|--count|2|--interval|1" FAULTS "reads=A:1,1,3,3,3,7,0"
  OUT "T interface 0 port A: 1" "T interface 0 port A: 3" "T interface 0 port A: 7"
  CALLS ${opened} "GPIO_Input handle=0x1 port='A' value=ptr" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Input handle=0x1 port='A' value=ptr" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Input handle=0x1 port='A' value=ptr" "GPIO_Input handle=0x1 port='A' value=ptr" ${closed})
gpio_io_case(watch-json 0 "--json|--interval=1|watch|B|--count=1" FAULTS "reads=B:0x10,0x11"
  OUT [[{"interface": 0, "port": "B", "time": T, "value": 16}]] [[{"interface": 0, "port": "B", "time": T, "value": 17}]])
gpio_io_case(watch-unplugged 1 "watch|A|--interval|1" FAULTS "reads=A:1,1,3 fail=GPIO_Input:4+:13"
  OUT "T interface 0 port A: 1" "T interface 0 port A: 3"
  ERR "gpio-io: interface 0 port A: read: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
  CALLS ${opened} "GPIO_Input handle=0x1 port='A' value=ptr" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Input handle=0x1 port='A' value=ptr" "GPIO_Input handle=0x1 port='A' value=ptr" ${closed})
gpio_io_case(watch-first-read-fails 1 "watch|C" FAULTS "fail=GPIO_Input:1:15"
  ERR "gpio-io: interface 0 port C: read: status 15 (GPIO_ERR_IO: any other error the device reported)"
  CALLS ${opened} "GPIO_Input handle=0x1 port='C' value=ptr" ${closed})

# loopback: 16 writes and 16 reads, OUT left at 0x00; one verdict a bit.
gpio_io_case(loopback 0 "loopback|C|A" OUT "interface 0 loopback C to A:" ${all_ok} CALLS ${c_to_a})
gpio_io_case(loopback-stuck-0 1 "loopback|C|A" FAULTS "stuck0=A3"
  OUT "interface 0 loopback C to A:" "bit 0: ok" "bit 1: ok" "bit 2: ok" "bit 3: stuck-0" "bit 4: ok" "bit 5: ok"
    "bit 6: ok" "bit 7: ok"
  CALLS ${c_to_a})
gpio_io_case(loopback-stuck-1-json 1 "--json|loopback|D|B" FAULTS "stuck1=B0"
  OUT [[{"interface": 0, "out": "D", "in": "B", "bits": [{"bit": 0, "verdict": "stuck-1"}, {"bit": 1, "verdict": "ok"}, {"bit": 2, "verdict": "ok"}, {"bit": 3, "verdict": "ok"}, {"bit": 4, "verdict": "ok"}, {"bit": 5, "verdict": "ok"}, {"bit": 6, "verdict": "ok"}, {"bit": 7, "verdict": "ok"}]}]]
  CALLS ${d_to_b})
# Two wires that read high when either is driven high, and two that read low
# when either is driven low: each shorted with the other.
gpio_io_case(loopback-shorted 1 "loopback|C|A" FAULTS "short=A5,6"
  OUT "interface 0 loopback C to A:" "bit 0: ok" "bit 1: ok" "bit 2: ok" "bit 3: ok" "bit 4: ok"
    "bit 5: shorted with 6" "bit 6: shorted with 5" "bit 7: ok")
gpio_io_case(loopback-shorted-json 1 "loopback|D|B|--json" FAULTS "short-and=B1,2 short-and=B1,2"
  OUT [[{"interface": 0, "out": "D", "in": "B", "bits": [{"bit": 0, "verdict": "ok"}, {"bit": 1, "verdict": "shorted", "with": [2]}, {"bit": 2, "verdict": "shorted", "with": [1]}, {"bit": 3, "verdict": "ok"}, {"bit": 4, "verdict": "ok"}, {"bit": 5, "verdict": "ok"}, {"bit": 6, "verdict": "ok"}, {"bit": 7, "verdict": "ok"}]}]])
# A short and a stuck wire on the same bit: stuck, the simpler fault, names
# the bit that never moves; its partner is still shorted with it.
gpio_io_case(loopback-stuck-and-shorted 1 "loopback|C|A" FAULTS "short=A0,7 stuck1=A0"
  OUT "interface 0 loopback C to A:" "bit 0: stuck-1" "bit 1: ok" "bit 2: ok" "bit 3: ok" "bit 4: ok" "bit 5: ok"
    "bit 6: ok" "bit 7: shorted with 0")
# Three wires that read as one.
gpio_io_case(loopback-shorted-three 1 "loopback|C|A" FAULTS "short=A2,3,4"
  OUT "interface 0 loopback C to A:" "bit 0: ok" "bit 1: ok" "bit 2: shorted with 3, 4" "bit 3: shorted with 2, 4"
    "bit 4: shorted with 2, 3" "bit 5: ok" "bit 6: ok" "bit 7: ok")
# A wire that misses only the 1 of its own walking bit: no other bit moved
# it, so it is named for the level it kept there.
gpio_io_case(loopback-misses-its-own-one 1 "loopback|C|A"
  FAULTS "reads=A:0,2,4,8,0x10,0x20,0x40,0x80,0xfe,0xfd,0xfb,0xf7,0xef,0xdf,0xbf,0x7f"
  OUT "interface 0 loopback C to A:" "bit 0: stuck-0" "bit 1: ok" "bit 2: ok" "bit 3: ok" "bit 4: ok" "bit 5: ok"
    "bit 6: ok" "bit 7: ok")
# A read that fails in the middle ends the test; OUT is still set to 0x00.
gpio_io_case(loopback-read-fails 1 "loopback|C|A" FAULTS "fail=GPIO_Input:3:13"
  ERR "gpio-io: interface 0 port A: read after 04 on C: status 13 (GPIO_ERR_DEVICE_GONE: the GPIO chip was removed)"
  CALLS ${opened} "GPIO_Output handle=0x1 port='C' value=0x1" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Output handle=0x1 port='C' value=0x2" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Output handle=0x1 port='C' value=0x4" "GPIO_Input handle=0x1 port='A' value=ptr"
    "GPIO_Output handle=0x1 port='C' value=0x0" ${closed})
gpio_io_case(loopback-from-input 1 "loopback|A|C"
  ERR "gpio-io: interface 0 port A: write 01: status 9 (GPIO_ERR_INPUT_ONLY: the port is an input only)"
  CALLS ${opened} "GPIO_Output handle=0x1 port='A' value=0x1" "GPIO_Output handle=0x1 port='A' value=0x0" ${closed})

# On the simulated board, through gpio-io's own search path.
gpio_io_case(board.count 0 "count" ON board OUT "interfaces: 1")
gpio_io_case(board.write-read 0 "write|D|0x2b" ON board OUT "interface 0 port D: 2b written")
gpio_io_case(board.read 0 "read|B" ON board OUT "interface 0 port B: 0")
gpio_io_case(board.set 0 "set|C|5" ON board OUT "interface 0 port C bit 5: set")
gpio_io_case(board.clear 0 "clear|D|5|--json" ON board OUT [[{"interface": 0, "port": "D", "bit": 5, "level": 0}]])
gpio_io_case(board.test 0 "test|A|0" ON board OUT "interface 0 port A bit 0: 0")
gpio_io_case(board.loopback-c-a 0 "loopback|C|A" ON board OUT "interface 0 loopback C to A:" ${all_ok})
gpio_io_case(board.loopback-d-b 0 "loopback|D|B" ON board OUT "interface 0 loopback D to B:" ${all_ok})
gpio_io_case(board.write-input-only 1 "write|B|0" ON board
  ERR "gpio-io: interface 0 port B: write 0: status 9 (GPIO_ERR_INPUT_ONLY: the port is an input only)")
gpio_io_case(board.not-attached 1 "read|A|-i|1" ON board ERR "gpio-io: interface 1: not attached (1 attached)")
# The board's own GPIO_DescribeInterface, found as gpio-io looks it up.
gpio_io_case(board.list 0 "list" ON board OUT "interface 0: simulated board: C and D latched, read back on A and B")
gpio_io_case(board.list-json 0 "list|--json" ON board
  OUT [[{"interface": 0, "description": "simulated board: C and D latched, read back on A and B"}]])

gpio_io_case(version 0 "--version" OUT "gpio-io ${PROJECT_VERSION}" NO_CALLS)
# The help, wherever it stands, on standard output: help.out.
gpio_io_case(help 0 "--help" OUT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/help.out NO_CALLS)
gpio_io_case(help-after-command 0 "read|A|-h" OUT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/help.out NO_CALLS)

# Every wrong command line, refused before the library is called.
gpio_io_refused(no-command "" "missing command")
gpio_io_refused(only-options "--json|-i|1" "missing command")
gpio_io_refused(unknown-command "frob" "unknown command 'frob'")
gpio_io_refused(command-in-capitals "COUNT" "unknown command 'COUNT'")
gpio_io_refused(unknown-option "count|--frob" "unknown option '--frob'")
gpio_io_refused(unknown-short-option "-x|count" "unknown option '-x'")
gpio_io_refused(option-with-value "--json=1|count" "unknown option '--json=1'")
gpio_io_refused(port-e "read|E" "port 'E': not A, B, C or D")
gpio_io_refused(port-lower-case "write|c|1" "port 'c': not A, B, C or D")
gpio_io_refused(port-two-letters "read|AB" "port 'AB': not A, B, C or D")
gpio_io_refused(port-after-options-end "read|--|-1" "port '-1': not A, B, C or D")
gpio_io_refused(watch-port "watch|Z" "port 'Z': not A, B, C or D")
gpio_io_refused(loopback-out "loopback|E|A" "port 'E': not A, B, C or D")
gpio_io_refused(loopback-in "loopback|C|@" "port '@': not A, B, C or D")
gpio_io_refused(loopback-itself "loopback|C|C" "port 'C': loopback from a port to itself")
gpio_io_refused(bit-8 "set|C|8" "bit '8': not a number from 0 to 7")
gpio_io_refused(bit-hex-8 "clear|D|0x8" "bit '0x8': not a number from 0 to 7")
gpio_io_refused(bit-not-a-number "test|A|one" "bit 'one': not a number from 0 to 7")
gpio_io_refused(bit-negative "set|C|-1" "unknown option '-1'")
gpio_io_refused(value-256 "write|C|256" "value '256': not a number from 0 to 0xff")
gpio_io_refused(value-hex-100 "write|C|0x100" "value '0x100': not a number from 0 to 0xff")
gpio_io_refused(value-binary-9-bits "write|C|0b100000000" "value '0b100000000': not a number from 0 to 0xff")
gpio_io_refused(value-no-digits "write|C|0x" "value '0x': not a number from 0 to 0xff")
gpio_io_refused(value-not-binary "write|C|0b12" "value '0b12': not a number from 0 to 0xff")
gpio_io_refused(value-trailing "write|C|12z" "value '12z': not a number from 0 to 0xff")
gpio_io_refused(value-plus "write|C|+5" "value '+5': not a number from 0 to 0xff")
gpio_io_refused(value-huge "write|C|99999999999999999999" "value '99999999999999999999': not a number from 0 to 0xff")
gpio_io_refused(missing-port "read" "read: missing PORT")
gpio_io_refused(missing-value "write|C" "write: missing VALUE")
gpio_io_refused(missing-in "loopback|--json|C" "loopback: missing IN")
gpio_io_refused(extra-argument "read|A|B" "extra argument 'B'")
gpio_io_refused(extra-argument-count "count|1" "extra argument '1'")
gpio_io_refused(extra-arguments-many "set|C|1|2|3|4" "extra argument '2'")
gpio_io_refused(interface-not-a-number "-i|x|read|A" "interface 'x': not a number from 0 to 4294967295")
gpio_io_refused(interface-too-big "--interface=4294967296|read|A"
  "interface '4294967296': not a number from 0 to 4294967295")
gpio_io_refused(interface-missing-value "read|A|-i" "option '-i': missing its value")
gpio_io_refused(interface-empty "--interface=|read|A" "interface '': not a number from 0 to 4294967295")
gpio_io_refused(interval-0 "watch|A|--interval|0" "interval '0': not a number from 1 to 60000")
gpio_io_refused(interval-too-long "watch|A|--interval=60001" "interval '60001': not a number from 1 to 60000")
gpio_io_refused(count-0 "watch|A|--count|0" "count '0': not a number from 1 to 1000000")
gpio_io_refused(count-too-many "--count=1000001|watch|A" "count '1000001': not a number from 1 to 1000000")
gpio_io_refused(count-not-for-read "read|A|--count|2" "option '--count': only for watch")
gpio_io_refused(interval-not-for-loopback "--interval=5|loopback|C|A" "option '--interval': only for watch")
