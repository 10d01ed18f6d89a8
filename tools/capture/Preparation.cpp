// SPDX-License-Identifier: GPL-3.0-or-later
#include "Preparation.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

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

// The control register to put back before a signal ends the program; an atomic pointer's
// load is all the handler does besides the write.
std::atomic<TPortInputs*> InputsToRestore{nullptr};
static_assert(std::atomic<TPortInputs*>::is_always_lock_free);

}  // namespace

TPreparation::TPreparation()
{
    struct sigaction action {};
    action.sa_handler = [](int) {
        if (TPortInputs* inputs = InputsToRestore.load())
            inputs->Restore();
        _exit(ExitAbandoned);
    };
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &OperatorSignals(), nullptr);
}

TPreparation::~TPreparation()
{
    pthread_sigmask(SIG_BLOCK, &OperatorSignals(), nullptr);
    InputsToRestore.store(nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_DFL);
}

bool TPreparation::SetInputs(std::optional<TPortInputs>& inputs, const TDLPortIO& port, std::uint16_t base,
                             std::span<const TPortLine> lines)
{
    const TInputGroups groups = InputGroupsOf(lines);
    if (!groups.Data && !groups.Control)
        return true;
    // A signal between the write and the handler's knowing of it would leave the register set.
    pthread_sigmask(SIG_BLOCK, &OperatorSignals(), nullptr);
    inputs.emplace(port, base, groups);
    const bool refused = !inputs->Refusal().empty();
    if (refused) {
        SayError(inputs->Refusal());
        inputs.reset();
    } else {
        InputsToRestore.store(&*inputs);
    }
    pthread_sigmask(SIG_UNBLOCK, &OperatorSignals(), nullptr);
    return !refused;
}

TInputGroups InputGroupsOf(std::span<const TPortLine> lines)
{
    TInputGroups groups;
    for (const TPortLine& line : lines) {
        groups.Data = groups.Data || line.Register == TPortRegister::Data;
        groups.Control = groups.Control || line.Register == TPortRegister::Control;
    }
    return groups;
}

bool TPreparation::OpenPort(TDLPortIO& port, std::uint16_t base, std::span<const TPortLine> lines,
                            std::optional<TPortInputs>& inputs, std::uint8_t& control)
{
    port.DriverPath = ExecutableDirectory();
    port.OnlyBase = base;
    port.OpenDriver();
    if (!port.ActiveHW()) {
        // After the simulated library's refusal, which names the setting at fault, advice on
        // the machine's port access would only mislead.
        if (!port.RefusedBySimulation())
            Say(NoPortAccessText());
        return false;
    }
    if (!SetInputs(inputs, port, base, lines))
        return false;
    control = port.ReadPortUchar()(ControlRegister(base));
    return true;
}
