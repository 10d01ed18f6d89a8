// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A capture as every format writer takes it: the samples, the measured rate and the times.

#include <cstddef>
#include <cstdint>

class TSampleTimes;

struct TCaptureView {
    const std::uint8_t* Samples = nullptr;
    std::size_t Count = 0;
    std::uint64_t SampleRateHz = 0;       // the measured rate, rounded to whole Hz
    const TSampleTimes* Times = nullptr;  // each sample's time; needed by vcd-timed only
};
