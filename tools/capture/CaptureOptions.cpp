// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output/OutputTarget.h"
#include "output/StreamWriter.h"
#include "sampling/CaptureStatistics.h"
#include "tools/capture/ChannelList.h"
#include "tools/capture/TriggerList.h"
#include "tools/cli/CommandLine.h"

namespace {

// Turns a command line into a TCaptureOptions, or refuses it with the option at fault. Parsing has
// two stages: validators judge and rewrite single values while line.Parse runs, then checks across
// several options follow in an order that matters, because --time settles whether this is a
// recording, the channel list settles what a trigger may name, and the format settles which rates
// are possible. The helpers below turn text into numbers and give an empty optional for text they
// do not accept. The checks count on Refuse not coming back: some dereference a value right after
// refusing its absence. PortBaseArgument stands apart and reads the port straight from argv.
const char Description[] =
    "Takes one capture of the parallel port's five status lines (or the lines that\n"
    "--channels names) without a window, as the Vantrel window's run does, and\n"
    "writes it to a file. The samples' real times are measured; the file carries\n"
    "the measured sample rate.\n"
    "\n"
    "--channels records up to 17 lines: the five status lines, the eight data lines\n"
    "D0 to D7 (pins 2 to 9) and the four control lines /STROBE, /AUTOFD, INIT and\n"
    "/SELECTIN (pins 1, 14, 16, 17), each register read once a sample, status first.\n"
    "The status lines alone write no register. With a data line the control\n"
    "register's direction bit (bit 5) is set once before the first sample, which\n"
    "needs a bidirectional port (PS/2, EPP or ECP mode in the BIOS setup); with a\n"
    "control line its low nibble is written 0x04 once, releasing all four lines\n"
    "(direct I/O only: ppdev gives back the kernel's copy of the register). Both in\n"
    "one write; on every end (the last sample, a signal, a write error, exit code 4\n"
    "or 5) the value read before it is written back, and nothing else is ever\n"
    "written. A circuit that drives a control line must tolerate the port's\n"
    "pull-up: many ports drive those lines push-pull, so a circuit that pulls one\n"
    "low fights the port's driver, which can damage either side. Wire every data\n"
    "and control line through a resistor in series (1 kΩ) and never drive a data\n"
    "line while the port drives it: before the start and after the end.\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP mean the same. Before sampling begins the first ends\n"
    "the program, writing nothing; while waiting for the trigger it captures at\n"
    "once; while sampling it ends the capture at the sample reached and writes the\n"
    "samples taken; while writing it only says so. A second ends the program at\n"
    "once: files not yet complete are left as they were. A port that goes away (its\n"
    "driver unbound) ends the capture: the samples read before are written; during\n"
    "the wait, nothing is.\n"
    "\n"
    "Every output is checked before the port is opened. A file is replaced only by a\n"
    "complete one, keeping its mode, and not at all when its mode does not let the\n"
    "user write it, unless --force; a device, FIFO or socket is written in place, a\n"
    "symbolic link's file is replaced and the link kept, and FILE - is standard\n"
    "output. In a sticky folder that all may write (/tmp), a link is followed only\n"
    "when it is the user's or the folder owner's.\n"
    "\n"
    "--triggers takes sigrok-cli's trigger list: CHANNEL=CONDITION entries,\n"
    "comma-separated and all met by one read, CHANNEL a recorded line's name as\n"
    "--channels takes it (/ERROR or ERROR, BUSY, D3, in any case) or a status\n"
    "line's bit number 3 to 7; a line not recorded is refused,\n"
    "CONDITION 0 or 1 (the level as read), r (rising), f (falling) or e (either\n"
    "edge), as in BUSY=f,ACK=1. Its wait reads at the capture's interval;\n"
    "with --pretrigger the capture starts with the reads before the trigger read.\n"
    "A Ctrl-C during that wait takes the trigger's place.\n"
    "\n"
    "--continuous records without an end, until Ctrl-C, SIGTERM or SIGHUP, a write\n"
    "error or --time: each read goes into a ring of --buffer bytes that a writer\n"
    "thread drains into FILE as it comes, so the memory stays flat whatever the\n"
    "duration. The file is written in place: a new file is created, an existing\n"
    "one is refused unless --force (which writes over it, or replaces it when the\n"
    "user may not write it), and a regular file is synced at least once a second,\n"
    "so that after a crash it holds an exact prefix of the recording. The\n"
    "formats that stream are vcd-timed, vcd, csv and binary (not sr or dump); the\n"
    "last three are written on a grid of --resample HZ (by default the rate the\n"
    "interval names). A second Ctrl-C during the ring's drain ends the file at\n"
    "the sample reached (exit 130).\n"
    "\n"
    "--resample HZ puts a fixed-rate output (sr, vcd, csv, binary) on an exact\n"
    "grid: sample k stands at k/HZ from the first read and holds the level of the\n"
    "last read at or before it, so a stall shows as a held level.\n"
    "\n"
    "Exit codes: 0 done, 1 no port access, the port went away, or the help not\n"
    "written; 2 bad arguments (nothing written); 3 an output could not be written\n"
    "(no partial file is left; a recording keeps what it wrote); 4 no trigger\n"
    "within --wait-limit (nothing written); 5 not enough memory (nothing\n"
    "written); 130 abandoned by a second Ctrl-C.";

// Has the signature FormatsWhere takes, so the --interval help lists its formats by the rule
// itself and needs no edit when a format is added.
bool CarriesWholeHz(const TFormatFacts& facts)
{
    return CarriesWholeHzRate(facts.Format);
}

// The same HasFixedRate that GridRateHz and the --resample check ask, so the formats named in the
// help are the ones the option accepts.
bool FixedRate(const TFormatFacts& facts)
{
    return HasFixedRate(facts.Format);
}

// One of the three LPT base addresses, in C's notation (0x378, 888 or 01570 alike).
std::optional<std::uint16_t> LptBaseNamed(const std::string& value)
{
    // strtoul would also take spaces and a sign before the digits.
    const bool digits = !value.empty() && value[0] >= '0' && value[0] <= '9';
    // Stays null when the text does not begin with a digit. The comparison below then fails for
    // every base, so no separate exit is needed.
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x is hexadecimal, a leading 0 octal, anything else decimal.
    const unsigned long base = digits ? std::strtoul(value.c_str(), &end, 0) : 0;
    // The whole text must have been read as well as the value match. "0x378h" stops at the h, and
    // "0378" is octal and stops at the 8, so neither names a port.
    for (const std::uint16_t known : {LptBase378, LptBase278, LptBase3BC})
        if (end == value.c_str() + value.size() && base == known)
            return known;
    return std::nullopt;
}

// LptBaseNamed's base, passed on in decimal.
CLI::Validator PortBaseName()
{
    // CLI11 takes a returned text as the error message and an empty one as acceptance. The value
    // comes by reference, so with transform() the rewritten text is what gets converted.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            const std::optional<std::uint16_t> base = LptBaseNamed(value);
            if (!base)
                return Expected("0x378, 0x278 or 0x3BC", value);
            // The conversion into PortBase then meets one notation: 0x378, 888 and 01570 all
            // arrive as "888".
            value = std::to_string(*base);
            return {};
        },
        "");
}

// The message in Seconds() spells this figure out, so the two have to change together.
constexpr double MaxWaitLimitSeconds = 1000000;

// A number of seconds in decimal (2, 0.5, 1.25), above 0.
CLI::Validator Seconds()
{
    // Used with check(), so the text stays as typed and ParseCaptureOptions converts it once more.
    // The pattern must therefore admit nothing that strtod would read differently there.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // strtod alone would also take signs, exponents, hexadecimal, "inf" and "nan".
            // Comparing find with rfind allows one point at most: without a point both are npos,
            // with two they differ. ".5" and "5." pass, "." has no digit and does not.
            const bool decimal = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                                 value.find('.') == value.rfind('.') && value != ".";
            // Text that fails the pattern becomes 0 and is refused by the same test as a real zero
            // such as "0.0".
            const double seconds = decimal ? std::strtod(value.c_str(), nullptr) : 0;
            if (seconds <= 0 || seconds > MaxWaitLimitSeconds)
                return Expected("a number of seconds above 0, at most 1000000, in decimal", value);
            return {};
        },
        "");
}

// A number with an optional unit after it, as in "2.5s": the number and the unit.
std::optional<std::pair<double, std::string>> NumberAndUnit(const std::string& text)
{
    // npos when the text is all number; substr then takes the whole of it.
    const std::size_t digits = text.find_first_not_of("0123456789.");
    const std::string number = text.substr(0, digits);
    // Empty when the text starts with a unit, a sign or a space, so "-5" ends here, as does
    // "1.2.3" with its two points.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.'))
        return std::nullopt;
    // substr(npos) would throw, hence the case for a missing unit. The unit is not judged here:
    // "1e3" gives 1 and "e3", and "5 ms" gives 5 and " ms" with its space, both of which the
    // callers' unit tables turn down.
    return std::pair{std::strtod(number.c_str(), nullptr), digits == std::string::npos ? "" : text.substr(digits)};
}

// Counts all physical memory, not what is free at the moment, so it is an upper bound for --buffer
// and no promise that the ring can be had. Each factor is cast first so that the product is formed
// in size_t.
std::size_t MemoryBytes()
{
    return static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
}

// A fixed-rate format would make every time in the file wrong by as much as its whole-Hz
// rate is off the one the interval names, before any stall.
void RefuseInexactRate(TOutputFormat format, std::int32_t interval)
{
    // Empty means there is nothing to refuse. Otherwise it holds the rate the interval makes, the
    // whole-Hz rate the file would carry, and the error as a fraction, which the message
    // multiplies by 100.
    const std::optional<TInexactRate> inexact = InexactRate(format, {}, interval);
    if (!inexact)
        return;
    char text[256];
    // %s needs zero-terminated text, which the std::string provides; the temporary lives until
    // snprintf has returned. The size argument keeps a longer message within the array by cutting
    // it.
    std::snprintf(text, sizeof text,
                  "%d µs makes %.6g Hz, which the %s format can carry only as %llu Hz (%.1f %% off); use "
                  "--format vcd-timed, which keeps each sample's measured time, as --times does in a file of its own",
                  interval, inexact->MeasuredHz, std::string(OutputFormatName(format)).c_str(),
                  static_cast<unsigned long long>(inexact->CarriedHz), inexact->Error * 100);
    Refuse("--interval", text);
}

}  // namespace

// A bare number is in milliseconds: "250" gives 250000000, "2.5s" gives 2500000000 and "90m" gives
// 5400000000000. An empty result stands for bad text, an unknown unit and a value out of range
// alike.
std::optional<std::uint64_t> DurationNanoseconds(const std::string& text)
{
    const auto parsed = NumberAndUnit(text);
    if (!parsed)
        return std::nullopt;
    const auto& [number, unit] = *parsed;
    // An unknown unit gets scale 0, which makes the product 0 and lets the range test below refuse
    // it. Units are matched exactly, so "S" or "min" is unknown.
    const double scale = unit.empty() || unit == "ms" ? 1e6
                         : unit == "s"                ? 1e9
                         : unit == "m"                ? 60e9
                         : unit == "h"                ? 3600e9
                                                      : 0;
    // Rounds to the nearest nanosecond: "0.0000007" ms is 0.7 ns and becomes 1, while "0.0000004"
    // becomes 0 and is refused.
    const double ns = std::round(number * scale);
    // The upper bound is 1e18 ns, about 31.7 years, and lies below the limits of both signed and
    // unsigned 64-bit integers.
    if (ns < 1 || ns > 1e18)
        return std::nullopt;
    return static_cast<std::uint64_t>(ns);
}

// A bare number is in bytes, and K, M and G are powers of 1024 in capitals only: "1.5K" gives
// 1536, "64m" gives nothing.
std::optional<std::size_t> SizeInBytes(const std::string& text)
{
    const auto parsed = NumberAndUnit(text);
    if (!parsed)
        return std::nullopt;
    const auto& [number, unit] = *parsed;
    const double scale = unit.empty() ? 1 : unit == "K" ? 0x1p10 : unit == "M" ? 0x1p20 : unit == "G" ? 0x1p30 : 0;
    // Part of a byte is dropped, so "1.5" is 1 and "0.5" becomes 0, which the test below refuses
    // together with the 0 of an unknown unit.
    const double bytes = std::floor(number * scale);
    if (bytes < 1 || bytes > 0x1p60)
        return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

// Empty means the output has no grid; a value of 0 means an interval too long for a grid in whole
// Hz, which ParseCaptureOptions refuses. The two must stay apart. Format, ResampleHz, Continuous
// and the interval have to be final before the call.
std::optional<std::uint64_t> GridRateHz(const TCaptureOptions& options)
{
    if (!HasFixedRate(options.Format))
        return std::nullopt;
    // A rate the user names comes before the interval's, in a single capture and in a recording
    // alike.
    if (options.ResampleHz)
        return options.ResampleHz;
    // A single capture without --resample keeps its samples as read. At interval 0 there is no
    // rate to derive, and the division below would have no finite result.
    if (!options.Continuous || options.Run.Interval == 0)
        return std::nullopt;
    // The interval is in microseconds: 3 gives 333333 Hz, 2000000 gives 0.5, which llround takes
    // up to 1, and anything longer gives 0.
    return static_cast<std::uint64_t>(std::llround(1e6 / options.Run.Interval));
}

// Needs no parser and refuses nothing: without --port it gives the default, and for text that
// names no LPT base it gives 0. Callers have to expect that 0.
std::uint32_t PortBaseArgument(int argc, const char* const* argv)
{
    // Overwritten by each --port found, so the last one counts here, whereas ParseCaptureOptions
    // refuses a repeated one.
    std::optional<std::string> named;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // By convention what follows "--" is no longer an option, even if it looks like one.
        if (argument == "--")
            break;
        // Stepping i over the value keeps it from being examined as an option itself. A --port at
        // the very end has no value and is passed over, which leaves the default.
        if (argument == "--port" && i + 1 < argc)
            named = argv[++i];
        else if (argument.starts_with("--port="))
            named = argument.substr(7);
    }
    // Taken from a fresh TCaptureOptions, the same source ParseCaptureOptions starts from, so both
    // use one default.
    if (!named)
        return TCaptureOptions{}.Run.PortBase;
    // 0 is none of the three known bases and so cannot be mistaken for one.
    return LptBaseNamed(*named).value_or(0);
}

// An empty result means that line.Parse returned false; errors found after it go through Refuse.
// Most options are bound to fields of the result, while those whose meaning depends on another
// option are held in local variables and resolved after the parse.
std::optional<TCaptureOptions> ParseCaptureOptions(int argc, const char* const* argv)
{
    TCaptureOptions options;
    int level = 0;
    // Stays optional after the format has been settled, because the dump checks use it to tell a
    // format the user named from one taken from the file's extension.
    std::optional<std::string> format;
    TCommandLine line("vantrel-capture", VANTREL_VERSION, Description);
    // A capture's options each name one thing: given twice, one would be lost unseen.
    line.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // CLI11 copies option_defaults into an option when it is added, so the repeat policy above has
    // to be set before this first add_option.
    line.add_option("--port", options.Run.PortBase,
                    "The port's base address: 0x378, 0x278 or 0x3BC (default: 0x278). The program "
                    "writes no register but the control register's one write of --channels and its undoing. "
                    "Where the port is reached through /dev/parportN (for the lp group, "
                    "and by direct I/O where ppdev is loaded, to keep other programs out), the kernel's "
                    "claim of the device writes 0x1C (0x0C without an interrupt line) to the control "
                    "register: nSelectIn asserted, nStrobe, nAutoFd and nInit released, the interrupt "
                    "enabled and the data lines driven; it stays so after the program ends. The summary gives the "
                    "four control lines as read before the first sample.")
        ->type_name("BASE")
        ->transform(PortBaseName());
    // Read as text and resolved after the parse. When it is absent, the default in options.Lines
    // stands.
    std::optional<std::string> channels;
    line.add_option("-C,--channels", channels,
                    "The lines to record, in the order the files name them: comma-separated names in any case, the "
                    "leading / optional, of lines (/ERROR, ONLINE, PAPEROUT, ACK, BUSY; D0 to D7; /STROBE, /AUTOFD, "
                    "INIT, /SELECTIN) or of the groups status, data, control and all (default: status, with no "
                    "register written). A data line sets the control register's direction bit (bit 5) once before "
                    "the first sample, a control line writes its low nibble 0x04; the value read before is written "
                    "back on every end (described above). A circuit that drives a control line must tolerate the "
                    "port's pull-up, which many ports drive push-pull: wire it through a resistor in series, "
                    "1 kΩ.")
        ->type_name("LIST");
    // The help text is built before Parse writes to the field, so options.Run.Interval still holds
    // the default here.
    line.add_option("--interval", options.Run.Interval,
                    "The delay after each sample but the last in microseconds, 0 to " + std::to_string(MaxInterval) +
                        " (default: " + std::to_string(options.Run.Interval) +
                        "). The real period adds the read and the loop's time: the summary gives it as measured. " +
                        JoinedNames(NamesOf(FormatsWhere(CarriesWholeHz)), " and ") +
                        " carry the rate in whole Hz: an interval whose rate they would carry more than 1 % off "
                        "is refused (vcd-timed keeps every time).")
        ->type_name("US")
        ->transform(WholeNumber(0, MaxInterval));
    // This is the limit for captures in general. The dump format's smaller one is applied after
    // the parse, once the format is known.
    line.add_option("--samples", options.Run.SampleCount,
                    "How many samples to take, 1 to " + std::to_string(MaxCaptureCount) +
                        " (default: " + std::to_string(StartSampleCount) + ").")
        ->type_name("N")
        ->transform(WholeNumber(1, MaxCaptureCount));
    // The pointer is kept because TriggerBit alone cannot show whether the option was given: its
    // count() decides the run mode later, and --level and --triggers refer to it.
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
    // Held as text because its entries may name only recorded lines, and --channels may come later
    // on the command line.
    std::optional<std::string> triggers;
    auto* triggersOption =
        line.add_option(
                "-t,--triggers", triggers,
                "Wait until one read meets every condition of LIST, sigrok-cli's trigger list (described above), "
                "reading at the capture's interval (default: no wait). Not with --trigger.")
            ->type_name("LIST")
            ->excludes(trigger);
    // The range here knows only the largest possible N. P is compared with the actual --samples
    // after the parse.
    std::optional<std::size_t> pretrigger;
    auto* pretriggerOption =
        line.add_option("--pretrigger", pretrigger,
                        "Keep the last P reads before the trigger read: the capture holds them, the trigger read "
                        "and the N - P - 1 reads after it; P below N (default: 0). Needs --triggers.")
            ->type_name("P")
            ->transform(WholeNumber(0, MaxCaptureCount - 1))
            ->needs(triggersOption);
    // Excludes --pretrigger, so at most one of the two is set when the pre-trigger count is worked
    // out.
    std::optional<std::size_t> ratio;
    line.add_option("--capture-ratio", ratio,
                    "The pre-trigger samples as a percentage of N, 0 to 99, as sigrok's captureratio: P = N x "
                    "PERCENT / 100, rounded down (default: 0). Needs --triggers; not with --pretrigger, nor in a "
                    "recording.")
        ->type_name("PERCENT")
        ->transform(WholeNumber(0, 99))
        ->needs(triggersOption)
        ->excludes(pretriggerOption);
    // Seconds() only judges the text; the number is formed after the parse, when it is also known
    // whether there is a trigger to wait for.
    std::optional<std::string> waitLimit;
    line.add_option("--wait-limit", waitLimit,
                    "Give up when no trigger came within SECONDS (decimal, above 0): exit code 4, nothing "
                    "written (default: wait until Ctrl-C). Needs --trigger or --triggers.")
        ->type_name("SECONDS")
        ->check(Seconds());
    line.add_flag("--time-critical", options.TimeCritical,
                  "Sample at real-time priority where the process may, as the window's \"czas jest krytyczny\" "
                  "(default: raised normal priority).");
    line.add_option("-o,--output", options.Output,
                    "The file to write (required), - for standard output. It is replaced only by a complete file.")
        ->type_name("FILE")
        ->required()
        ->check(FileName());
    line.add_option("--format", format, FormatHelp(&TFormatFacts::CaptureHelp, "FILE"))
        ->type_name("FORMAT")
        ->check(FormatName());
    line.add_option("--times", options.Times,
                    "Also write each sample's time to FILE: nanoseconds since the first sample, one line a sample "
                    "(default: not written).")
        ->type_name("FILE")
        ->check(FileName());
    line.add_flag("--continuous", options.Continuous,
                  "Record without an end, streaming to FILE, until Ctrl-C, SIGTERM or SIGHUP, a write error or "
                  "--time (described above). Not with --samples (default: one capture of --samples).");
    std::optional<std::string> time;
    line.add_option("--time", time,
                    "End the recording after T from its first sample: milliseconds, or with a unit ms, s, m or "
                    "h (2.5s, 90m). Implies --continuous (default: until Ctrl-C).")
        ->type_name("T");
    std::optional<std::string> buffer;
    line.add_option("--buffer", buffer,
                    "The ring between sampling and writing in bytes, or with K, M or G (KiB, MiB, GiB), at least "
                    "1M (default: 64M); it holds the largest power of two of reads, twelve bytes each, that fits "
                    "(1M holds 65536 reads, 64M 4194304; the summary gives it) and is made resident before the "
                    "start.")
        ->type_name("SIZE");
    line.add_option("--resample", options.ResampleHz,
                    "Write a fixed-rate format (" + JoinedNames(NamesOf(FormatsWhere(FixedRate)), ", ") +
                        ") on an exact grid of HZ samples a second, 1 to 1000000000 (default: the samples as read; "
                        "in a recording the rate the interval names).")
        ->type_name("HZ")
        ->transform(WholeNumber(1, TCaptureOptions::MaxResampleHz));
    line.add_flag("--force", options.Force,
                  "Write over an existing file that is otherwise kept: one whose mode does not let the user write "
                  "it, which is replaced as its folder allows, and for a recording any existing file (default: "
                  "both are refused, exit code 3).");
    // Nothing below may run after a false: the checks read values that only a completed parse has
    // filled in.
    if (!line.Parse(argc, argv))
        return std::nullopt;

    // Comes before every test of Continuous, since --time alone makes the capture a recording.
    if (time) {
        const auto ns = DurationNanoseconds(*time);
        if (!ns)
            Refuse("--time", Expected("a time above 0: milliseconds, or with a unit ms, s, m or h", *time));
        options.TimeLimitNs = ns;
        options.Continuous = true;
    }
    // Has to precede the trigger list, which is checked against the lines chosen here.
    if (channels)
        options.Lines = ParseChannelList(*channels);
    // Without --trigger the mode keeps its starting value, even when --triggers is given; a
    // pattern trigger is carried in options.Trigger instead.
    if (trigger->count() > 0)
        options.Run.Mode = level == 1 ? rmWaitHigh : rmWaitLow;
    if (triggers) {
        const std::size_t count = options.Run.SampleCount;
        // Multiplying before the integer division rounds down only once: 25 % of 1000 samples is
        // 250, and 50 % of 7 is 3. Dividing first would make every percentage 0.
        const std::size_t before = ratio ? count * *ratio / 100 : pretrigger.value_or(0);
        // A percentage of at most 99 stays below N by itself, so this catches --pretrigger: with
        // 100 samples, 99 reads before the trigger still leave room for the trigger read and 100
        // do not. A recording has no N to compare with.
        if (before >= count && !options.Continuous)
            Refuse("--pretrigger",
                   Expected("a count below --samples (" + std::to_string(count) + ")", std::to_string(before)));
        options.Trigger = TPatternTrigger{ParseTriggerList(*triggers, options.Lines), before};
    }
    if (waitLimit) {
        // Either kind of trigger will do. CLI11's needs() would demand every option it names, so
        // the choice between two is tested by hand.
        if (!options.Trigger && options.Run.Mode == rmImmediate)
            Refuse("--wait-limit", "needs --trigger or --triggers");
        options.WaitLimitSeconds = std::strtod(waitLimit->c_str(), nullptr);
    }
    if (buffer) {
        const auto bytes = SizeInBytes(*buffer);
        // "512K" is 524288 bytes and too small. The message words LeastBufferBytes as 1M, so a
        // change to one needs the other.
        if (!bytes || *bytes < TCaptureOptions::LeastBufferBytes)
            Refuse("--buffer", Expected("a size of at least 1M: bytes, or with K, M or G", *buffer));
        // The ring is made resident before sampling starts, so one larger than the physical memory
        // could not be held. The shift by 20 turns bytes into whole MiB for the message.
        if (*bytes > MemoryBytes())
            Refuse("--buffer", "more than the machine's memory (" + std::to_string(MemoryBytes() >> 20) + " MiB)");
        options.BufferBytes = *bytes;
    }
    // Either the format named or the one the output's extension implies. The grid, rate and dump
    // checks below all read it, so none of them can move above this line.
    options.Format = FormatOf(format, options.Output);
    if (options.Continuous) {
        // SampleCount holds a default in any case, so only the option's own count shows whether
        // the user asked for a number.
        if (line.get_option("--samples")->count() > 0)
            Refuse("--samples", "a recording (--continuous, --time) has no count");
        if (!Streams(options.Format))
            Refuse("--format", std::string(OutputFormatName(options.Format)) +
                                   " cannot be written as it goes; a recording writes " + StreamingFormatNames());
        if (options.Times)
            Refuse("--times", "not with a recording: vcd-timed keeps each sample's time");
        const std::optional<std::uint64_t> grid = GridRateHz(options);
        // With a fixed-rate format in a recording, the grid is missing in one case: interval 0 and
        // no --resample.
        if (HasFixedRate(options.Format) && !grid)
            Refuse("--resample", "a recording in " + std::string(OutputFormatName(options.Format)) +
                                     " at --interval 0 needs the grid's rate");
        // An empty optional does not compare equal to 0, so formats without a grid pass. A 0 comes
        // from an interval above 2000000 µs, as --resample starts at 1.
        if (grid == 0u)
            Refuse("--interval", "a recording in " + std::string(OutputFormatName(options.Format)) + " at " +
                                     std::to_string(options.Run.Interval) +
                                     " µs would be on a grid below 1 Hz; --resample gives the grid's rate, "
                                     "vcd-timed keeps each sample's time");
        // Tested here and not with excludes(), because a recording can come from --time as well as
        // from --continuous.
        if (ratio)
            Refuse("--capture-ratio",
                   "a recording has no count to take a percentage of; --pretrigger gives the "
                   "reads kept before the trigger");
    }
    // Stands outside the recording block because a single capture can be given --resample too.
    if (options.ResampleHz && !HasFixedRate(options.Format))
        Refuse("--resample", std::string(OutputFormatName(options.Format)) + " has no fixed rate to put on a grid");
    if (options.Format == TOutputFormat::Dump && options.Run.SampleCount > MaxSampleCount) {
        const std::string most = " holds at most " + std::to_string(MaxSampleCount) + " samples, not " +
                                 std::to_string(options.Run.SampleCount);
        // Names the option the user can change: --format if it was typed, otherwise --samples,
        // with a note that the extension chose the dump.
        if (format)
            Refuse("--format", "dump" + most + " (--samples)");
        Refuse("--samples", "the dump format, taken from the extension .txt of --output," + most);
    }
    // equal() compares order as well as members, so the five status lines in another order are
    // refused too.
    if (options.Format == TOutputFormat::Dump && !std::ranges::equal(options.Lines, StatusLineList)) {
        const std::string only = " holds the five status lines, /ERROR to BUSY, and no others";
        if (format)
            Refuse("--format", "dump" + only + " (--channels)");
        Refuse("--channels", "the dump format, taken from the extension .txt of --output," + only);
    }
    // Left for this check are formats without a fixed rate and single captures without --resample.
    // A recording in a fixed-rate format has a grid by now.
    if (!GridRateHz(options))  // a grid's rate is exact
        RefuseInexactRate(options.Format, options.Run.Interval);
    // By any route: a linked folder, a link to the file, a hard link.
    if (options.Times && SameOutputFile(*options.Times, options.Output))
        Refuse("--times", "names the same file as --output");
    // From here callers can rely on the combination: a recording has a format that streams, and if
    // that format has a fixed rate, GridRateHz gives at least 1.
    return options;
}
