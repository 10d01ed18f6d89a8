// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureOptions.h"

#include <cstdlib>

#include "tools/cli/CommandLine.h"
#include "tools/output/OutputTarget.h"

namespace {

const char Description[] =
    "Takes one capture of the parallel port's five status lines without a window, as the\n"
    "Vantrel window's run does, and writes it to a file. The samples' real times are\n"
    "measured; the file carries the measured sample rate.\n"
    "\n"
    "Every output is checked before the port is opened. A file is replaced only by a\n"
    "complete one, keeping its mode; a device, FIFO or socket is written in place, a\n"
    "symbolic link's file is replaced and the link kept, and FILE - is standard output.\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP mean the same. Before sampling begins the first ends the\n"
    "program, writing nothing; while waiting for the trigger it captures at once; while\n"
    "sampling it ends the capture at the sample reached and writes the samples taken;\n"
    "while writing it only says so. A second ends the program at once: files not yet\n"
    "complete are left as they were.\n"
    "\n"
    "Exit codes: 0 done, 1 no port access (or the help not written), 2 bad arguments\n"
    "(nothing written), 3 an output could not be written (no partial file is left),\n"
    "5 not enough memory (nothing written), 130 abandoned by a second Ctrl-C.";

// One of the three LPT base addresses, in C's notation (0x378, 888 or 01570 alike);
// passed on in decimal.
CLI::Validator PortBaseName()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // strtoul would also take spaces and a sign before the digits.
            const bool digits = !value.empty() && value[0] >= '0' && value[0] <= '9';
            char* end = nullptr;
            const unsigned long base = digits ? std::strtoul(value.c_str(), &end, 0) : 0;
            for (const std::uint16_t known : {LptBase378, LptBase278, LptBase3BC})
                if (end == value.c_str() + value.size() && base == known) {
                    value = std::to_string(known);
                    return {};
                }
            return Expected("0x378, 0x278 or 0x3BC", value);
        },
        "");
}

}  // namespace

std::optional<TCaptureOptions> ParseCaptureOptions(int argc, const char* const* argv)
{
    TCaptureOptions options;
    int level = 0;
    std::optional<std::string> format;
    TCommandLine line("vantrel-capture", VANTREL_VERSION, Description);
    line.add_option("--port", options.Run.PortBase,
                    "The port's base address: 0x378, 0x278 or 0x3BC (default: 0x278).")
        ->type_name("BASE")
        ->transform(PortBaseName());
    line.add_option("--interval", options.Run.Interval,
                    "The delay after each sample in microseconds, 0 to " + std::to_string(MaxInterval) +
                        " (default: " + std::to_string(options.Run.Interval) +
                        "). The real period adds the read and the loop's time: the summary gives it as measured.")
        ->type_name("US")
        ->transform(WholeNumber(0, MaxInterval));
    line.add_option("--samples", options.Run.SampleCount,
                    "How many samples to take, 1 to " + std::to_string(MaxCaptureCount) +
                        " (default: " + std::to_string(StartSampleCount) + ").")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxCaptureCount));
    auto* trigger =
        line.add_option("--trigger", options.Run.TriggerBit,
                        "Wait until status bit BIT (3 /ERROR, 4 ONLINE, 5 PAPEROUT, 6 ACK, 7 BUSY) reads the level of "
                        "--level before sampling (default: no wait, sample at once).")
            ->type_name("BIT")
            ->transform(WholeNumber(FirstStatusBit, LastStatusBit));
    line.add_option("--level", level, "The trigger level, 0 or 1, as read (default: 0). Needs --trigger.")
        ->type_name("LEVEL")
        ->transform(WholeNumber(0, 1))
        ->needs(trigger);
    line.add_flag("--time-critical", options.TimeCritical,
                  "Sample at real-time priority where the process may, as the window's \"czas jest krytyczny\" "
                  "(default: raised normal priority).");
    line.add_option("-o,--output", options.Output,
                    "The file to write (required), - for standard output. It is replaced only by a complete file.")
        ->type_name("FILE")
        ->required()
        ->check(FileName());
    line.add_option("--format", format,
                    "dump (as the window's buf_data.txt, at most " + std::to_string(MaxSampleCount) +
                        " samples), sr (a sigrok session, for PulseView), vcd, vcd-timed (each change at its "
                        "measured time) or csv (default: from FILE's extension: .txt dump, .sr, .vcd, .csv).")
        ->type_name("FORMAT")
        ->check(FormatName());
    line.add_option("--times", options.Times,
                    "Also write each sample's time to FILE: nanoseconds since the first sample, one line a sample "
                    "(default: not written).")
        ->type_name("FILE")
        ->check(FileName());
    if (!line.Parse(argc, argv))
        return std::nullopt;

    if (trigger->count() > 0)
        options.Run.Mode = level == 1 ? rmWaitHigh : rmWaitLow;
    options.Format = FormatOf(format, options.Output);
    if (options.Format == TOutputFormat::Dump && options.Run.SampleCount > MaxSampleCount) {
        const std::string most = " holds at most " + std::to_string(MaxSampleCount) + " samples, not " +
                                 std::to_string(options.Run.SampleCount);
        if (format)
            Refuse("--format", "dump" + most + " (--samples)");
        Refuse("--samples", "the dump format, taken from the extension .txt of --output," + most);
    }
    // By any route: a linked folder, a link to the file, a hard link.
    if (options.Times && SameOutputFile(*options.Times, options.Output))
        Refuse("--times", "names the same file as --output");
    return options;
}
