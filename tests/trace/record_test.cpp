// The record of each call, exactly: the log's line and the waveform's
// changes, for one sequence of calls that takes the waveform through its
// rules: which calls change the port wires, which handle they follow, when
// the levels are unknown, the failed marker, and pulses that would overlap.
#include <gtest/gtest.h>

#include <string>

#include "record.h"

namespace
{

namespace trace = gpio::trace;
using trace::Call;

struct Row {
    Call call;
    const char *log;
    std::string wave;
};

Call call(uint64_t micros, trace::Entry entry, uintptr_t handle, char port, uint8_t arg, uint32_t status,
          uintmax_t returned = 0)
{
    Call made{};
    made.entry = entry;
    made.micros = micros;
    made.handle = handle;
    made.port = port;
    made.arg = arg;
    made.pointerGiven = true;
    made.answered = true;
    made.status = status;
    made.returned = returned;
    return made;
}

Call open(uint64_t micros, uint32_t index, uint32_t status, uintptr_t handle)
{
    Call made = call(micros, trace::kOpen, 0, 0, 0, status, handle);
    made.index = index;
    return made;
}

Call scanNull(uint64_t micros)
{
    Call made = call(micros, trace::kScan, 0, 0, 0, 15);
    made.pointerGiven = false;
    made.answered = false;
    return made;
}

// The port wires of one port, each to x: A is '!' to '(', B ')' to '0', C
// '1' to '8', D '9' to '@'.
const char kStart[] = "#0\n$dumpvars\n"
                      "x!\nx\"\nx#\nx$\nx%\nx&\nx'\nx(\nx)\nx*\nx+\nx,\nx-\nx.\nx/\nx0\n"
                      "x1\nx2\nx3\nx4\nx5\nx6\nx7\nx8\nx9\nx:\nx;\nx<\nx=\nx>\nx?\nx@\n"
                      "0A\n0B\n0C\n0D\n0E\n0F\n0G\n0H\n0I\n$end\n";

const Row kRows[] = {
    // Everything starts unknown.
    {call(0, trace::kScan, 0, 0, 0, 0, 1), "       0 GPIO_ScanInterface count=ptr -> 0 count=1\n",
     std::string(kStart) + "1A\n#1\n0A\n"},
    {open(5, 0, 0, 1), "       5 GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x1\n",
     "#5\n1B\n#6\n0B\n"},
    // At the time the last pulse ends, and before it: moved later, one apart.
    {call(6, trace::kOutput, 1, 'C', 0x81, 0), "       6 GPIO_Output handle=0x1 port='C' value=0x81 -> 0\n",
     "#7\n1C\n11\n02\n03\n04\n05\n06\n07\n18\n#8\n0C\n"},
    // Status 1 is a failure for all but GPIO_BitTest: no wire changes.
    {call(7, trace::kOutput, 1, 'C', 0x00, 1), "       7 GPIO_Output handle=0x1 port='C' value=0x0 -> 1\n",
     "#9\n1C\n1I\n#10\n0C\n0I\n"},
    {call(20, trace::kBitTest, 1, 'A', 7, 1), "      20 GPIO_BitTest handle=0x1 port='A' bit=7 -> 1\n",
     "#20\n1G\n1(\n#21\n0G\n"},
    {call(22, trace::kBitTest, 1, 'A', 7, 0), "      22 GPIO_BitTest handle=0x1 port='A' bit=7 -> 0\n",
     "#22\n1G\n0(\n#23\n0G\n"},
    // A second interface: its calls are markers only, its close ends nothing.
    {open(30, 1, 0, 2), "      30 GPIO_OpenInterface index=1 handle=ptr -> 0 handle=0x2\n",
     "#30\n1B\n#31\n0B\n"},
    {call(40, trace::kOutput, 2, 'D', 0xff, 0), "      40 GPIO_Output handle=0x2 port='D' value=0xff -> 0\n",
     "#40\n1C\n#41\n0C\n"},
    {call(50, trace::kClose, 2, 0, 0, 0), "      50 GPIO_CloseInterface handle=0x2 -> 0\n",
     "#50\n1H\n#51\n0H\n"},
    // Statuses in decimal, without sign.
    {call(52, trace::kBitTest, 1, 'A', 0, 0xffffffff),
     "      52 GPIO_BitTest handle=0x1 port='A' bit=0 -> 4294967295\n", "#52\n1G\n1I\n#53\n0G\n0I\n"},
    // Ports that are no printable letter show as their code.
    {call(60, trace::kBitSet, 1, 7, 0, 5), "      60 GPIO_BitSet handle=0x1 port=0x7 bit=0 -> 5\n",
     "#60\n1D\n1I\n#61\n0D\n0I\n"},
    {call(62, trace::kBitReset, 1, '\'', 1, 5), "      62 GPIO_BitReset handle=0x1 port=0x27 bit=1 -> 5\n",
     "#62\n1E\n1I\n#63\n0E\n0I\n"},
    {call(64, trace::kBitSet, 1, '\\', 2, 5), "      64 GPIO_BitSet handle=0x1 port=0x5c bit=2 -> 5\n",
     "#64\n1D\n1I\n#65\n0D\n0I\n"},
    {call(66, trace::kBitSet, 1, ' ', 3, 5), "      66 GPIO_BitSet handle=0x1 port=0x20 bit=3 -> 5\n",
     "#66\n1D\n1I\n#67\n0D\n0I\n"},
    {call(68, trace::kBitSet, 1, '!', 4, 5), "      68 GPIO_BitSet handle=0x1 port='!' bit=4 -> 5\n",
     "#68\n1D\n1I\n#69\n0D\n0I\n"},
    {call(70, trace::kBitSet, 1, '~', 5, 5), "      70 GPIO_BitSet handle=0x1 port='~' bit=5 -> 5\n",
     "#70\n1D\n1I\n#71\n0D\n0I\n"},
    {call(72, trace::kBitSet, 1, 0x7f, 6, 5), "      72 GPIO_BitSet handle=0x1 port=0x7f bit=6 -> 5\n",
     "#72\n1D\n1I\n#73\n0D\n0I\n"},
    // A read shows what the library returned; a failed one shows nothing.
    {call(80, trace::kInput, 1, 'B', 0, 0, 0x0f),
     "      80 GPIO_Input handle=0x1 port='B' value=ptr -> 0 value=0xf\n",
     "#80\n1F\n1)\n1*\n1+\n1,\n0-\n0.\n0/\n00\n#81\n0F\n"},
    {call(90, trace::kInput, 1, 'A', 0, 4, 0xff), "      90 GPIO_Input handle=0x1 port='A' value=ptr -> 4\n",
     "#90\n1F\n1I\n#91\n0F\n0I\n"},
    {call(92, trace::kBitSet, 1, 'D', 7, 0), "      92 GPIO_BitSet handle=0x1 port='D' bit=7 -> 0\n",
     "#92\n1D\n1@\n#93\n0D\n"},
    // Bit 8 is no bit of a port, even from a library that accepts it: no
    // wire changes (it would be the next port's bit 0, or past port D).
    {call(94, trace::kBitSet, 1, 'C', 8, 0), "      94 GPIO_BitSet handle=0x1 port='C' bit=8 -> 0\n",
     "#94\n1D\n#95\n0D\n"},
    {call(96, trace::kBitReset, 1, 'C', 8, 0), "      96 GPIO_BitReset handle=0x1 port='C' bit=8 -> 0\n",
     "#96\n1E\n#97\n0E\n"},
    {call(98, trace::kBitTest, 1, 'A', 8, 0), "      98 GPIO_BitTest handle=0x1 port='A' bit=8 -> 0\n",
     "#98\n1G\n#99\n0G\n"},
    {call(100, trace::kBitSet, 1, 'D', 255, 0), "     100 GPIO_BitSet handle=0x1 port='D' bit=255 -> 0\n",
     "#100\n1D\n#101\n0D\n"},
    // Closed: every level it knew is unknown again.
    {call(110, trace::kClose, 1, 0, 0, 0), "     110 GPIO_CloseInterface handle=0x1 -> 0\n",
     "#110\n1H\nx(\nx)\nx*\nx+\nx,\nx-\nx.\nx/\nx0\nx1\nx2\nx3\nx4\nx5\nx6\nx7\nx8\nx@\n#111\n0H\n"},
    {call(112, trace::kOutput, 1, 'C', 0x01, 0), "     112 GPIO_Output handle=0x1 port='C' value=0x1 -> 0\n",
     "#112\n1C\n#113\n0C\n"},
    {scanNull(120), "     120 GPIO_ScanInterface count=null -> 15  # not in the real library\n",
     "#120\n1A\n1I\n#121\n0A\n0I\n"},
    // The next interface opened is followed.
    {open(130, 0, 0, 3), "     130 GPIO_OpenInterface index=0 handle=ptr -> 0 handle=0x3\n",
     "#130\n1B\n#131\n0B\n"},
    {call(140, trace::kBitReset, 3, 'C', 1, 0), "     140 GPIO_BitReset handle=0x3 port='C' bit=1 -> 0\n",
     "#140\n1E\n02\n#141\n0E\n"},
};

std::string logLine(const Call &made)
{
    char buffer[256];
    trace::Text text(buffer, sizeof buffer);
    trace::describe(made, text);
    return std::string(text.bytes(), text.size());
}

TEST(TraceRecord, LogsEachCallAndDrawsItsChangesExactly)
{
    trace::Waveform waveform;
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.log);
        EXPECT_EQ(logLine(row.call), row.log);
        char buffer[1024];
        trace::Text changes(buffer, sizeof buffer);
        waveform.add(row.call, changes);
        EXPECT_EQ(std::string(changes.bytes(), changes.size()), row.wave);
    }
}

// The declarations, byte for byte: a scope per port, a wire per bit, the
// markers, as GTKWave and sigrok read them.
TEST(TraceRecord, DeclaresEachPortsWiresInAScopeOfItsOwn)
{
    const char expected[] = "$version gpio trace $end\n"
                            "$timescale 1us $end\n"
                            "$scope module gpio $end\n"
                            "$scope module portA $end\n"
                            "$var wire 1 ! A0 $end\n"
                            "$var wire 1 \" A1 $end\n"
                            "$var wire 1 # A2 $end\n"
                            "$var wire 1 $ A3 $end\n"
                            "$var wire 1 % A4 $end\n"
                            "$var wire 1 & A5 $end\n"
                            "$var wire 1 ' A6 $end\n"
                            "$var wire 1 ( A7 $end\n"
                            "$upscope $end\n"
                            "$scope module portB $end\n"
                            "$var wire 1 ) B0 $end\n"
                            "$var wire 1 * B1 $end\n"
                            "$var wire 1 + B2 $end\n"
                            "$var wire 1 , B3 $end\n"
                            "$var wire 1 - B4 $end\n"
                            "$var wire 1 . B5 $end\n"
                            "$var wire 1 / B6 $end\n"
                            "$var wire 1 0 B7 $end\n"
                            "$upscope $end\n"
                            "$scope module portC $end\n"
                            "$var wire 1 1 C0 $end\n"
                            "$var wire 1 2 C1 $end\n"
                            "$var wire 1 3 C2 $end\n"
                            "$var wire 1 4 C3 $end\n"
                            "$var wire 1 5 C4 $end\n"
                            "$var wire 1 6 C5 $end\n"
                            "$var wire 1 7 C6 $end\n"
                            "$var wire 1 8 C7 $end\n"
                            "$upscope $end\n"
                            "$scope module portD $end\n"
                            "$var wire 1 9 D0 $end\n"
                            "$var wire 1 : D1 $end\n"
                            "$var wire 1 ; D2 $end\n"
                            "$var wire 1 < D3 $end\n"
                            "$var wire 1 = D4 $end\n"
                            "$var wire 1 > D5 $end\n"
                            "$var wire 1 ? D6 $end\n"
                            "$var wire 1 @ D7 $end\n"
                            "$upscope $end\n"
                            "$scope module calls $end\n"
                            "$var wire 1 A ScanInterface $end\n"
                            "$var wire 1 B OpenInterface $end\n"
                            "$var wire 1 C Output $end\n"
                            "$var wire 1 D BitSet $end\n"
                            "$var wire 1 E BitReset $end\n"
                            "$var wire 1 F Input $end\n"
                            "$var wire 1 G BitTest $end\n"
                            "$var wire 1 H CloseInterface $end\n"
                            "$var wire 1 I failed $end\n"
                            "$upscope $end\n"
                            "$upscope $end\n"
                            "$enddefinitions $end\n";
    char buffer[4096];
    trace::Text header(buffer, sizeof buffer);
    trace::Waveform().header(header);
    EXPECT_EQ(std::string(header.bytes(), header.size()), expected);
}

// A piece that does not fit, its terminating zero included, is left out
// whole: a log line is never cut; and the text ends there, so that no
// piece is missing from its middle.
TEST(TraceText, APieceThatDoesNotFitIsLeftOutWhole)
{
    char buffer[8];
    trace::Text text(buffer, sizeof buffer);
    text.add("%s", "abc");
    text.add("%s", "defg"); // the last room there is
    EXPECT_EQ(std::string(text.bytes(), text.size()), "abcdefg");
    trace::Text other(buffer, sizeof buffer);
    other.add("%s", "abc");
    other.add("%s", "defgh"); // 8 characters: no room for the zero
    EXPECT_EQ(std::string(other.bytes(), other.size()), "abc");
    other.add("%s", "d"); // would fit, but would leave a hole
    EXPECT_EQ(std::string(other.bytes(), other.size()), "abc");
    EXPECT_EQ(std::string(buffer), "abc");
}

} // namespace
