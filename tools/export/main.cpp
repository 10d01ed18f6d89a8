// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-export: a dump file (buf_data.txt) written again as a sigrok session, a VCD or a
// CSV, for PulseView, GTKWave and sigrok's decoders. A dump carries no timing, so the rate
// comes from the command line.
//
// Exit codes: 0 done; 2 a bad argument or an input that is not a whole dump file (nothing
// written); 3 the output could not be written (no partial file left).

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dump/BufferDump.h"
#include "dump/DumpReader.h"
#include "runtime/StandardDescriptors.h"
#include "tools/cli/CommandLine.h"
#include "tools/output/CaptureOutput.h"

namespace {

// Any longer file is no dump file: reading one byte more is enough to tell.
constexpr std::size_t LongestDump = DumpFileHeader.size() + DumpSampleLines * MaxDumpLineLength;

struct TExport {
    std::string Input;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Sr;
    std::size_t Samples = DumpSampleLines;
    std::uint64_t SampleRateHz = 0;
};

// The longest interval whose rate still rounds to 1 Hz.
constexpr long long LongestInterval = 2'000'000;

const char Description[] =
    "Writes a dump file (buf_data.txt, as the window writes it) as a sigrok session\n"
    "file, a VCD or a CSV, for PulseView, GTKWave and sigrok-cli. A dump file\n"
    "carries no timing: give the interval it was captured at, or better the measured\n"
    "sample rate.\n"
    "\n"
    "Exit codes: 0 done; 2 a bad argument, or an INPUT that is not a whole dump file\n"
    "(the message names its line), and nothing is written; 3 the OUTPUT could not be\n"
    "written, and no partial file is left.";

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
                    "The output format: dump, sr (a sigrok session, as PulseView opens it), vcd or csv (default: "
                    "from OUTPUT's extension: .txt dump, .sr, .vcd, .csv).")
        ->type_name("F")
        ->check(FormatName(
            TFormatRefusal{"vcd-timed", "needs each sample's measured time, which a dump file does not carry"}));
    line.add_option("-o,--output", what.Output,
                    "The file to write (required). An existing file is replaced only once the new one is complete.")
        ->type_name("OUTPUT")
        ->required()
        ->check(FileName());
    line.add_option("INPUT", what.Input, "The dump file to read.")->required()->check(FileName());
    if (!line.Parse(argc, argv))
        return std::nullopt;

    what.Format = FormatOf(format, what.Output);
    if (intervalOption->count() > 0)
        what.SampleRateHz = static_cast<std::uint64_t>(std::llround(1e6 / static_cast<double>(interval)));
    else if (rateOption->count() == 0 && what.Format != TOutputFormat::Dump)
        throw TArgumentError("--interval or --samplerate: a dump file carries no timing, so give one of them");
    return what;
}

// The first samples of the dump file `path`.
std::vector<std::uint8_t> ReadSamples(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TArgumentError(path + ": cannot be read");
    std::string text(LongestDump + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        throw TArgumentError(path + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));

    TDumpReading reading = ReadDump(text);
    if (const auto* fault = std::get_if<TDumpFault>(&reading))
        throw TArgumentError(path + ": " + DescribeDumpFault(*fault));
    auto samples = std::get<std::vector<std::uint8_t>>(std::move(reading));
    samples.resize(count);
    return samples;
}

void Export(const TExport& what)
{
    const std::vector<std::uint8_t> samples = ReadSamples(what.Input, what.Samples);
    WriteCapture(what.Output, what.Format, {samples.data(), samples.size(), what.SampleRateHz, nullptr});
}

}  // namespace

int main(int argc, char* argv[])
{
    OpenStandardDescriptors();
    try {
        if (const std::optional<TExport> what = ExportOf(argc, argv))
            Export(*what);
    } catch (const TArgumentError& error) {
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitBadArguments;
    } catch (const TOutputError& error) {
        std::fprintf(stderr, "vantrel-export: %s\n", error.what());
        return ExitNotWritten;
    }
    return ExitDone;
}
