// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-shot capture on a time grid (TTimeGrid), made as its writer asks for it, a piece at a
// time: however long the grid, it takes no memory of its length, so that a grid larger than
// the address space is written as well by a writer that is handed pieces as by one that pulls
// them (libzip's, for the session file).

#include <cstddef>
#include <cstdint>

#include "output/TimeGrid.h"
#include "sampling/SampleTimes.h"

class TGridReader {
public:
    // The grid of `hz` over the first `count` reads of `samples`, at the times `times` holds.
    TGridReader(const TSampleTimes& times, const TSample* samples, std::size_t count, std::uint64_t hz);
    TGridReader(const TGridReader&) = delete;
    TGridReader& operator=(const TGridReader&) = delete;

    // How many grid samples there are in all.
    std::uint64_t Count() const { return count_; }

    // Fills `into` with the next grid samples, at most `most` of them; returns how many, 0 once
    // all were read.
    std::size_t Read(TSample* into, std::size_t most);

private:
    // Takes the next read into the grid, or ends the grid after the last: what it hands out
    // is one run of a level.
    bool TakeNextRead();

    const TSample* samples_;
    std::size_t reads_;
    std::uint64_t count_ = 0;
    TSampleTimes::TNanosecondsWalk walk_;
    TTimeGrid grid_;
    std::size_t taken_ = 0;  // reads taken into the grid
    bool ended_ = false;
    TSample level_ = 0;          // of the run being handed out
    std::uint64_t runLeft_ = 0;  // grid samples of it not yet handed out
};
