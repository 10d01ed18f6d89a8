// SPDX-License-Identifier: GPL-3.0-or-later
#include "Preparation.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "portio/LibrarySearch.h"
#include "sampling/SampleBuffer.h"
#include "tools/capture/NoPortAccess.h"
#include "tools/capture/Say.h"
#include "tools/cli/CommandLine.h"

namespace {

const sigset_t& OperatorSignals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (const int number : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&s, number);
        return s;
    }();
    return set;
}

}  // namespace

TPreparation::TPreparation()
{
    struct sigaction action {};
    action.sa_handler = [](int) { _exit(ExitAbandoned); };
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &OperatorSignals(), nullptr);
}

TPreparation::~TPreparation()
{
    pthread_sigmask(SIG_BLOCK, &OperatorSignals(), nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_DFL);
}

bool OpenPort(TDLPortIO& port, std::uint16_t base)
{
    port.DriverPath = ExecutableDirectory();
    port.OnlyBase = base;
    port.OpenDriver();
    return port.ActiveHW();
}

// After the simulated library's refusal, which names the setting at fault, advice on the
// machine's port access would only mislead.
void SayWhyNoPort(const TDLPortIO& port)
{
    if (!port.RefusedBySimulation())
        Say(NoPortAccessText());
}

std::uint8_t ReadControlRegister(const TDLPortIO& port, std::uint16_t base)
{
    return port.ReadPortUchar()(ControlRegister(base));
}
