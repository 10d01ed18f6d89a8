// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch on a capture's port from the main thread: a port can go away under a capture
// (its driver unbound, its adapter unplugged), and its reads then return whatever the kernel
// gives for a dead port, which would be recorded as data. The watch asks the port component
// a few times a second, never the loop of reads, and keeps what the run had done at the last
// answer that the port was there: only those samples are known to be the port's.

#include <chrono>
#include <cstddef>

#include "portio/TDLPortIO.h"
#include "sampling/TCaptureRun.h"

class TPortWatch {
public:
    TPortWatch(const TDLPortIO& port, const TCaptureRun& run, std::chrono::milliseconds every = CheckEvery)
        : port_(port), run_(run), every_(every)
    {
    }

    // Asks whether the port is still there, at most every `every` unless `now` (for the
    // check after the run's end); true once it is gone.
    bool Gone(bool now = false);

    // Once Gone: whether the run was still waiting for its trigger when the port was last
    // seen, and how many samples it had stored by then.
    bool GoneWhileWaiting() const { return waitingWhenSeen_; }
    std::size_t SamplesBeforeGone() const { return samplesWhenSeen_; }

    static constexpr std::chrono::milliseconds CheckEvery{100};
    // A recording writes a read only once the port has been seen after it: looked at more
    // often, so that the reads waiting for it stay a small part of the ring.
    static constexpr std::chrono::milliseconds RecordingCheckEvery{20};
    std::chrono::milliseconds Every() const { return every_; }

private:
    const TDLPortIO& port_;
    const TCaptureRun& run_;
    const std::chrono::milliseconds every_;
    bool gone_ = false;
    bool waitingWhenSeen_ = true;
    std::size_t samplesWhenSeen_ = 0;
    std::chrono::steady_clock::time_point nextCheck_{};
};
