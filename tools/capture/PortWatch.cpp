// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortWatch.h"

bool TPortWatch::Gone(bool now)
{
    const auto time = std::chrono::steady_clock::now();
    if (gone_ || (!now && time < nextCheck_))
        return gone_;
    nextCheck_ = time + every_;
    // Read before the question, so that what they count was read before the answer.
    const bool waiting = run_.Waiting();
    const std::size_t samples = run_.Progress();
    gone_ = !port_.PortPresent();
    if (!gone_) {
        waitingWhenSeen_ = waiting;
        samplesWhenSeen_ = samples;
    }
    return gone_;
}
