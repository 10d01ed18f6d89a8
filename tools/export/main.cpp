// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-export: a dump file (buf_data.txt) written again as a sigrok session, a VCD, a
// CSV, sigrok's binary input or a dump, for PulseView, GTKWave and sigrok's decoders. A dump
// carries no timing, so the rate comes from the command line.
//
// Exit codes: 0 done; 1 the help or version could not be written; 2 a bad argument or an
// input that is not a whole dump file (nothing written); 3 the output could not be written
// (no partial file left).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dump/BufferDump.h"
#include "dump/DumpReader.h"
#include "output/CaptureOutput.h"
#include "output/OutputTarget.h"
#include "runtime/Restarting.h"
#include "runtime/StandardDescriptors.h"
#include "tools/cli/CommandLine.h"

namespace {

// Any longer file is no dump file: reading one byte more is enough to tell.
constexpr std::size_t LongestDump = DumpFileHeader.size() + DumpSampleLines * MaxDumpLineLength;

struct TExport {
    std::string Input;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Sr;
    std::size_t Samples = DumpSampleLines;
    std::uint64_t SampleRateHz = 0;
    bool Force = false;  // an OUTPUT the user may not write is replaced too
};

// The longest interval whose rate still rounds to 1 Hz.
constexpr long long LongestInterval = 2'000'000;

const char Description[] =
    "Writes a dump file (buf_data.txt, as the window writes it) as a sigrok session\n"
    "file, a VCD, a CSV, sigrok's binary input or a dump again, for PulseView,\n"
    "GTKWave and sigrok-cli. A dump file carries no timing: give the interval it was\n"
    "captured at, or better the measured sample rate.\n"
    "\n"
    "OUTPUT is replaced only by a complete file, keeping its mode, and not at all\n"
    "when its mode does not let the user write it, unless --force; a device, FIFO\n"
    "or socket is written in place, a symbolic link's file is replaced and the link\n"
    "kept, and OUTPUT - is standard output. In a sticky folder that all may write\n"
    "(/tmp), a link is followed only when it is the user's or the folder owner's. An\n"
    "OUTPUT that is the INPUT by any route (a link, a hard link) is refused.\n"
    "\n"
    "Exit codes: 0 done; 1 the help or version could not be written; 2 a bad\n"
    "argument, or an INPUT that cannot be read or is not a whole dump file (the\n"
    "message names the system's reason or the line), and nothing is written; 3 the\n"
    "OUTPUT could not be written, and no partial file is left.";

// A format that needs each sample's time.
constexpr TFormatRefusal NotFromADump{[](const TFormatFacts& facts) { return facts.Timing == TFormatTiming::Measured; },
                                      "needs each sample's measured time, which a dump file does not carry"};

// Reads the command line; nothing when it asked for the help or the version, which are printed.
std::optional<TExport> ExportOf(int argc, const char* const* argv)
{
    TExport what;
    long long interval = 0;
    std::optional<std::string> format;
    TCommandLine line("vantrel-export", VANTREL_VERSION, Description);
    auto* intervalOption =
        line.add_option("--interval", interval,
                        "The interval between samples in microseconds, 1 to " + std::to_string(LongestInterval) +
                            ": the rate is 1000000/US Hz, rounded. No default: give this or --samplerate (not "
                            "needed for --format dump).")
            ->type_name("US")
            ->transform(WholeNumber(1, LongestInterval));
    auto* rateOption =
        line.add_option("--samplerate", what.SampleRateHz,
                        "The sample rate in Hz, 1 to 1000000000, such as vantrel-capture measures it. No default.")
            ->type_name("HZ")
            ->transform(WholeNumber(1, 1'000'000'000));
    intervalOption->excludes(rateOption);
    line.add_option("--samples", what.Samples,
                    "How many of the dump's lines are samples, from the first: 1 to " +
                        std::to_string(DumpSampleLines) + " (default: " + std::to_string(DumpSampleLines) + ").")
        ->type_name("N")
        ->transform(WholeNumber(1, DumpSampleLines));
    line.add_option("--format", format,
                    "The output format: " + FormatHelp(&TFormatFacts::ExportHelp, "OUTPUT", NotFromADump))
        ->type_name("F")
        ->check(FormatName(NotFromADump));
    line.add_option("-o,--output", what.Output,
                    "The file to write (required). An existing file is replaced only once the new one is complete.")
        ->type_name("OUTPUT")
        ->required()
        ->check(FileName());
    line.add_flag("--force", what.Force,
                  "Replace an OUTPUT whose mode does not let the user write it, as its folder allows (default: it "
                  "is kept, exit code 3).");
    line.add_option("INPUT", what.Input, "The dump file to read.")->required()->check(FileName());
    if (!line.Parse(argc, argv))
        return std::nullopt;

    what.Format = FormatOf(format, what.Output);
    if (SameOutputFile(what.Output, what.Input))
        Refuse("--output", "names the INPUT file " + what.Input + ", which it would replace");
    if (intervalOption->count() > 0)
        what.SampleRateHz = static_cast<std::uint64_t>(std::llround(1e6 / static_cast<double>(interval)));
    else if (rateOption->count() == 0 && what.Format != TOutputFormat::Dump)
        throw TArgumentError("--interval or --samplerate: a dump file carries no timing, so give one of them");
    return what;
}

[[noreturn]] void CannotRead(const std::string& path, int error)
{
    throw TArgumentError(path + ": cannot be read: " + std::strerror(error));
}

// Up to `most` bytes from the start of the file `path`.
std::string ReadStart(const std::string& path, std::size_t most)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        CannotRead(path, errno);
    std::string text(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n = Restarting([&] { return ::read(fd, text.data() + got, most - got); });
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            CannotRead(path, error);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// The first samples of the dump file `path`: status bytes.
std::vector<TSample> ReadSamples(const std::string& path, std::size_t count)
{
    const std::string text = ReadStart(path, LongestDump + 1);

    TDumpReading reading = ReadDump(text);
    if (const auto* fault = std::get_if<TDumpFault>(&reading))
        throw TArgumentError(path + ": " + DescribeDumpFault(*fault));
    const auto& bytes = std::get<std::vector<std::uint8_t>>(reading);
    std::vector<TSample> samples(bytes.begin(),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
    samples.resize(count);
    return samples;
}

void Export(const TExport& what)
{
    const std::vector<TSample> samples = ReadSamples(what.Input, what.Samples);
    WriteCapture(what.Output, what.Format, {samples.data(), samples.size(), what.SampleRateHz, nullptr}, what.Force);
}

}  // namespace

int main(int argc, char* argv[])
{
    OpenStandardDescriptors();
    ::signal(SIGPIPE, SIG_IGN);  // a reader that leaves fails the write with EPIPE instead
    try {
        if (const std::optional<TExport> what = ExportOf(argc, argv))
            Export(*what);
    } catch (const TArgumentError& error) {
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitBadArguments;
    } catch (const TOutputError& error) {
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitNotWritten;
    } catch (const TStandardOutputError& error) {
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitFailed;
    } catch (const std::exception& error) {  // no failure ends in an abort; the output is not written
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitNotWritten;
    }
    return ExitDone;
}
