// SPDX-License-Identifier: GPL-3.0-or-later
// vantrel-capture: a capture of the parallel port without a window, written to a file, or a
// recording without an end (--continuous) streamed to one.
//
// The main thread parses the command line, goes through each output's write as far as it
// changes nothing and hands over to the capture (CaptureSession) or the recording
// (RecordingSession). SIGINT, SIGTERM and SIGHUP mean the same (a Ctrl-C); they are
// blocked in every thread from the start and taken only by the session's supervisor, except
// while the run is being prepared, when the first ends the program at once.

#include <signal.h>

#include <new>
#include <optional>
#include <string>

#include "output/FileReplacement.h"
#include "output/OutputTarget.h"
#include "portio/TDLPortIO.h"
#include "runtime/StandardDescriptors.h"
#include "tools/capture/CaptureOptions.h"
#include "tools/capture/CaptureSession.h"
#include "tools/capture/RecordingSession.h"
#include "tools/capture/Say.h"
#include "tools/capture/WakeUps.h"
#include "tools/cli/CommandLine.h"

namespace {

// Whether an output named "-" would go to standard output that was closed at the start
// (and now is /dev/null): such a capture would be written nowhere.
bool ToClosedStandardOutput(const TCaptureOptions& options, TClosedDescriptors closed)
{
    return (closed & StandardOutputClosed) != 0 &&
           (options.Output == StandardOutputName || options.Times == std::string(StandardOutputName));
}

int Main(int argc, char** argv, TClosedDescriptors closed)
{
    // A failed write to a closed pipe or past the file size limit is reported as an error
    // by the write, never ends the process.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    TWakeUps wakeUps;  // from here the operator's signals wait until they are taken

    std::optional<TCaptureOptions> options;
    try {
        options = ParseCaptureOptions(argc, argv);
        if (!options)
            return ExitDone;
        if (ToClosedStandardOutput(*options, closed)) {
            SayError("-: standard output was closed when the program started; nothing is written");
            return ExitNotWritten;
        }
        if (!options->Continuous)
            RehearseOutputWrite(options->Output, options->Force);
        if (options->Times)
            RehearseOutputWrite(*options->Times, options->Force);
    } catch (const TArgumentError& e) {
        Say(std::string("vantrel-capture: ") + e.what() + "\nTry 'vantrel-capture --help'.\n");
        return ExitBadArguments;
    } catch (const TOutputError& e) {
        SayError(e.what());
        return ExitNotWritten;
    } catch (const TStandardOutputError& e) {
        SayError(e.what());
        return ExitFailed;
    }
    return options->Continuous ? Record(*options, wakeUps) : Capture(*options, wakeUps);
}

}  // namespace

int main(int argc, char** argv)
{
    const TClosedDescriptors closed = OpenStandardDescriptors();
    // Before anything reads the environment; the capture's open takes it over.
    TDLPortIO::OpenWhilePrivileged(PortBaseArgument(argc, argv));
    try {
        return Main(argc, argv, closed);
    } catch (const std::bad_alloc&) {
        SayError("not enough memory");
        return ExitNoMemory;
    } catch (const std::exception& e) {  // no failure ends in an abort
        SayError(e.what());
        return ExitFailed;
    }
}
