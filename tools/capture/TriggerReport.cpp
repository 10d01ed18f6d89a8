// SPDX-License-Identifier: GPL-3.0-or-later
#include "TriggerReport.h"

#include "tools/capture/CaptureSummary.h"

std::string WaitingText(double waitedNs, std::optional<std::uint64_t> judged)
{
    return "waiting for the trigger, " + DurationText(waitedNs) +
           (judged ? ", " + std::to_string(*judged) + " reads judged" : "") + " (Ctrl-C captures at once)";
}

std::string TriggerSummary(const TTriggerMark& mark, std::size_t pretrigger)
{
    const char* what = mark.ByInterrupt ? "Ctrl-C" : "trigger";
    std::string text = std::string(mark.ByInterrupt ? "Ctrl-C in place of the trigger" : "trigger") + " at sample " +
                       std::to_string(mark.Index) + ", " + DurationText(static_cast<double>(mark.TimeNs)) +
                       " from the first sample\n";
    if (mark.Index < pretrigger)
        text += std::to_string(mark.Index) + (mark.Index == 1 ? " read" : " reads") + " stood before the " + what +
                ", not the " + std::to_string(pretrigger) +
                " pre-trigger reads asked for (the wait had made no more); the capture is complete\n";
    return text;
}
