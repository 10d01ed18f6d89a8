// vantrel-export: a dump file (buf_data.txt) written again as a sigrok session, a VCD or a
// CSV, for PulseView, GTKWave and sigrok's decoders. A dump carries no timing, so the rate
// comes from the command line.
//
// Exit codes: 0 done; 2 a bad argument or an input that is not a whole dump file (nothing
// written); 3 the output could not be written (no partial file left).

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dump/BufferDump.h"
#include "dump/DumpReader.h"
#include "tools/output/CaptureOutput.h"

namespace {

constexpr int ExitBadArguments = 2;
constexpr int ExitNotWritten = 3;

// Any longer file is no dump file: reading one byte more is enough to tell.
constexpr std::size_t LongestDump = DumpFileHeader.size() + DumpSampleLines * MaxDumpLineLength;

// A run of the program ended early with its exit code and message.
struct TStop {
    int ExitCode;
    std::string Message;
};

struct TExport {
    std::string Input;
    std::string Output;
    TOutputFormat Format = TOutputFormat::Sr;
    std::size_t Samples = DumpSampleLines;
    std::uint64_t SampleRateHz = 0;
};

[[noreturn]] void BadArgument(const std::string& message)
{
    throw TStop{ExitBadArguments, message};
}

std::uint64_t Number(const QCommandLineParser& parser, const QString& option, std::uint64_t least, std::uint64_t most)
{
    bool ok = false;
    const qulonglong value = parser.value(option).toULongLong(&ok);
    if (!ok || value < least || value > most)
        BadArgument("--" + option.toStdString() + ": expected a whole number from " + std::to_string(least) + " to " +
                    std::to_string(most) + ", not \"" + parser.value(option).toStdString() + "\"");
    return value;
}

// The longest interval whose rate still rounds to 1 Hz.
constexpr std::uint64_t LongestInterval = 2'000'000;

TExport ExportOf(const QCommandLineParser& parser)
{
    TExport what;
    const QStringList inputs = parser.positionalArguments();
    if (inputs.size() != 1)
        BadArgument(inputs.empty() ? "no INPUT dump file given" : "more than one INPUT given");
    what.Input = inputs.front().toStdString();
    if (!parser.isSet("output"))
        BadArgument("-o/--output: the OUTPUT file is required");
    what.Output = parser.value("output").toStdString();

    const std::optional<TOutputFormat> format =
        parser.isSet("format") ? OutputFormatNamed(parser.value("format").toStdString()) : OutputFormatOfFile(what.Output);
    if (!format)
        BadArgument(parser.isSet("format") ? "--format: expected dump, sr, vcd or csv, not \"" +
                                                 parser.value("format").toStdString() + "\""
                                           : "--format: not given, and OUTPUT's extension names none of .txt, .sr, .vcd, .csv");
    if (*format == TOutputFormat::VcdTimed)
        BadArgument("--format: vcd-timed needs each sample's measured time, which a dump file does not carry");
    what.Format = *format;

    what.Samples = Number(parser, "samples", 1, DumpSampleLines);
    if (parser.isSet("interval") && parser.isSet("samplerate"))
        BadArgument("--interval and --samplerate: give one of them, not both");
    if (parser.isSet("interval"))
        what.SampleRateHz = static_cast<std::uint64_t>(
            std::llround(1e6 / static_cast<double>(Number(parser, "interval", 1, LongestInterval))));
    else if (parser.isSet("samplerate"))
        what.SampleRateHz = Number(parser, "samplerate", 1, 1'000'000'000);
    else if (what.Format != TOutputFormat::Dump)
        BadArgument("--interval or --samplerate: a dump file carries no timing, so give one of them");
    return what;
}

// The first samples of the dump file `path`.
std::vector<std::uint8_t> ReadSamples(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        BadArgument(path + ": cannot be read");
    std::string text(LongestDump + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        BadArgument(path + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));

    TDumpReading reading = ReadDump(text);
    if (const auto* fault = std::get_if<TDumpFault>(&reading))
        BadArgument(path + ": " + DescribeDumpFault(*fault));
    auto samples = std::get<std::vector<std::uint8_t>>(std::move(reading));
    samples.resize(count);
    return samples;
}

void Export(const TExport& what)
{
    const std::vector<std::uint8_t> samples = ReadSamples(what.Input, what.Samples);
    try {
        WriteCapture(what.Output, what.Format, {samples.data(), samples.size(), what.SampleRateHz, nullptr});
    } catch (const TOutputError& error) {
        throw TStop{ExitNotWritten, error.what()};
    }
}

void AddOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        "Writes a dump file (buf_data.txt, as the window writes it) as a sigrok session file, a VCD or a CSV, "
        "for PulseView, GTKWave and sigrok-cli. A dump file carries no timing: give the interval it was "
        "captured at, or better the measured sample rate.\n\n"
        "Exit codes: 0 done; 2 a bad argument, or an INPUT that is not a whole dump file (the message names "
        "its line), and nothing is written; 3 the OUTPUT could not be written, and no partial file is left.");
    parser.addOptions({
        {"interval", "The interval between samples in microseconds, 1 to 2000000: the rate is 1000000/US Hz, "
                     "rounded. No default: give this or --samplerate (not needed for --format dump).",
         "US"},
        {"samplerate", "The sample rate in Hz, 1 to 1000000000, such as vantrel-capture measures it. No default.",
         "HZ"},
        {"samples", "How many of the dump's lines are samples, from the first: 1 to 65535 (default: 65535).", "N",
         "65535"},
        {"format", "The output format: dump, sr (a sigrok session, as PulseView opens it), vcd or csv "
                   "(default: from OUTPUT's extension: .txt dump, .sr, .vcd, .csv).",
         "F"},
        {{"o", "output"}, "The file to write (required). An existing file is replaced only once the new one is complete.",
         "OUTPUT"},
    });
    parser.addPositionalArgument("INPUT", "The dump file to read.");
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("vantrel-export");
    QCoreApplication::setApplicationVersion(VANTREL_VERSION);

    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    AddOptions(parser);
    try {
        if (!parser.parse(QCoreApplication::arguments()))
            BadArgument(parser.errorText().toStdString());
        if (parser.isSet(help)) {
            // Named as the command, not by the path it was started from.
            QString text = parser.helpText();
            text.replace(QCoreApplication::arguments().constFirst(), QCoreApplication::applicationName());
            std::fputs(text.toUtf8().constData(), stdout);
            return 0;
        }
        if (parser.isSet(version))
            parser.showVersion();
        Export(ExportOf(parser));
    } catch (const TStop& stop) {
        std::fprintf(stderr, "vantrel-export: %s\n", stop.Message.c_str());
        return stop.ExitCode;
    }
    return 0;
}
