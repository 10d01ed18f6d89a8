#include "CaptureOptions.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

const char Description[] =
    "Takes one capture of the parallel port's five status lines without a window, as the\n"
    "Vantrel window's run does, and writes it to a file. The samples' real times are\n"
    "measured; the file carries the measured sample rate.\n"
    "\n"
    "Ctrl-C while waiting for the trigger captures at once; while sampling it ends the\n"
    "capture at the sample reached and writes the samples taken; a second Ctrl-C ends the\n"
    "program at once, writing nothing.\n"
    "\n"
    "Exit codes: 0 done, 1 no port access, 2 bad arguments (nothing written), 3 an output\n"
    "could not be written (no partial file is left), 130 abandoned by a second Ctrl-C.";

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string Utf8(const QString& text)
{
    return text.toStdString();
}

[[noreturn]] void Refuse(const QString& option, const std::string& why)
{
    throw TArgumentError("--" + Utf8(option) + ": " + why);
}

// A whole number from `low` to `high`, spelled in decimal.
long long Number(const QCommandLineParser& parser, const QCommandLineOption& option, long long low, long long high)
{
    const QString value = parser.value(option);
    bool ok = false;
    const long long number = value.toLongLong(&ok, 10);
    if (!ok || number < low || number > high)
        Refuse(option.names().last(), "'" + Utf8(value) + "' is not a whole number from " + std::to_string(low) +
                                          " to " + std::to_string(high));
    return number;
}

std::uint16_t PortBaseNamed(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    const QString value = parser.value(option);
    bool ok = false;
    const unsigned base = value.toUInt(&ok, 0);
    for (const std::uint16_t known : {LptBase378, LptBase278, LptBase3BC})
        if (ok && base == known)
            return known;
    Refuse(option.names().last(), "'" + Utf8(value) + "' is none of 0x378, 0x278, 0x3BC");
}

TOutputFormat FormatOf(const QCommandLineParser& parser, const QCommandLineOption& option, const std::string& output)
{
    if (parser.isSet(option)) {
        if (const auto format = OutputFormatNamed(Utf8(parser.value(option))))
            return *format;
        Refuse(option.names().last(),
               "'" + Utf8(parser.value(option)) + "' is none of dump, sr, vcd, vcd-timed, csv");
    }
    if (const auto format = OutputFormatOfFile(output))
        return *format;
    Refuse(option.names().last(), "not given, and the extension of '" + output +
                                      "' names no format (.txt dump, .sr, .vcd, .csv)");
}

// Qt's help names the program by the path it was started with; the help names it by its
// name, as a manual page does.
[[noreturn]] void ShowHelp(const QCommandLineParser& parser)
{
    QString text = parser.helpText();
    const QString started = QCoreApplication::arguments().constFirst();
    if (const auto at = text.indexOf(started); at >= 0)
        text.replace(at, started.size(), QCoreApplication::applicationName());
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::exit(0);
}

}  // namespace

TCaptureOptions ParseCaptureOptions(const QStringList& arguments)
{
    const TCaptureOptions defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and ends."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The port's base address: 0x378, 0x278 or 0x3BC (default: 0x278)."),
                                  QStringLiteral("BASE"), QStringLiteral("0x278"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("The delay after each sample in microseconds, 0 to %1 (default: %2). The real period "
                       "adds the read and the loop's time: the summary gives it as measured.")
            .arg(MaxInterval)
            .arg(defaults.Run.Interval),
        QStringLiteral("US"), QString::number(defaults.Run.Interval));
    const QCommandLineOption samples(
        QStringLiteral("samples"),
        QStringLiteral("How many samples to take, 1 to %1 (default: %2).").arg(MaxCaptureCount).arg(StartSampleCount),
        QStringLiteral("N"), QString::number(StartSampleCount));
    const QCommandLineOption trigger(
        QStringLiteral("trigger"),
        QStringLiteral("Wait until status bit BIT (3 /ERROR, 4 ONLINE, 5 PAPEROUT, 6 ACK, 7 BUSY) reads the "
                       "level of --level before sampling (default: no wait, sample at once)."),
        QStringLiteral("BIT"));
    const QCommandLineOption level(QStringLiteral("level"),
                                   QStringLiteral("The trigger level, 0 or 1, as read (default: 0). Needs --trigger."),
                                   QStringLiteral("LEVEL"), QStringLiteral("0"));
    const QCommandLineOption timeCritical(
        QStringLiteral("time-critical"),
        QStringLiteral("Sample at real-time priority where the process may, as the window's "
                       "\"czas jest krytyczny\" (default: raised normal priority)."));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The file to write (required). It is replaced only by a complete "
                                                   "file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption format(
        QStringList{QStringLiteral("format")},
        QStringLiteral("dump (as the window's buf_data.txt, at most %1 samples), sr (a sigrok session, for "
                       "PulseView), vcd, vcd-timed (each change at its measured time) or csv (default: from "
                       "FILE's extension: .txt dump, .sr, .vcd, .csv).")
            .arg(MaxSampleCount),
        QStringLiteral("FORMAT"));
    const QCommandLineOption times(QStringLiteral("times"),
                                   QStringLiteral("Also write each sample's time to FILE: nanoseconds since the first "
                                                  "sample, one line a sample (default: not written)."),
                                   QStringLiteral("FILE"));
    for (const auto* option : {&port, &interval, &samples, &trigger, &level, &timeCritical, &output, &format, &times})
        parser.addOption(*option);

    if (!parser.parse(arguments))
        throw TArgumentError(Utf8(parser.errorText()));
    if (parser.isSet(help))
        ShowHelp(parser);
    if (parser.isSet(version))
        parser.showVersion();

    TCaptureOptions options;
    options.Run.PortBase = PortBaseNamed(parser, port);
    options.Run.Interval = static_cast<std::int32_t>(Number(parser, interval, 0, MaxInterval));
    options.Run.SampleCount = static_cast<std::size_t>(Number(parser, samples, 1, MaxCaptureCount));
    const bool high = Number(parser, level, 0, 1) == 1;
    if (parser.isSet(trigger)) {
        options.Run.TriggerBit = static_cast<int>(Number(parser, trigger, FirstStatusBit, LastStatusBit));
        options.Run.Mode = high ? rmWaitHigh : rmWaitLow;
    } else if (parser.isSet(level)) {
        Refuse(level.names().last(), "needs --trigger: without it the capture does not wait");
    }
    options.TimeCritical = parser.isSet(timeCritical);

    if (!parser.isSet(output) || parser.value(output).isEmpty())
        Refuse(output.names().last(), "required: the file to write");
    options.Output = Utf8(parser.value(output));
    options.Format = FormatOf(parser, format, options.Output);
    if (options.Format == TOutputFormat::Dump && options.Run.SampleCount > MaxSampleCount)
        Refuse(format.names().last(), "dump holds at most " + std::to_string(MaxSampleCount) + " samples, not " +
                                          std::to_string(options.Run.SampleCount) + " (--samples)");
    if (parser.isSet(times)) {
        options.Times = Utf8(parser.value(times));
        if (options.Times->empty())
            Refuse(times.names().last(), "names no file");
        if (QFileInfo(Text(*options.Times)).absoluteFilePath() == QFileInfo(Text(options.Output)).absoluteFilePath())
            Refuse(times.names().last(), "names the same file as --output");
    }
    // Last: a positional argument is often the value of an option given none.
    if (!parser.positionalArguments().isEmpty())
        throw TArgumentError("unexpected argument '" + Utf8(parser.positionalArguments().first()) + "'");
    return options;
}
