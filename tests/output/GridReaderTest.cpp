// SPDX-License-Identifier: GPL-3.0-or-later
// A capture's grid made as its writer asks for it: the same grid whatever the pieces asked,
// each read's level from its time until the next read's, over gaps too long for the times'
// low bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/GridReader.h"
#include "sampling/SampleTimes.h"

namespace {

struct TRead {
    std::int64_t Tick;  // on a nanosecond counter
    TSample Value;
};

TEST(GridReader, HoldsEachReadsLevelFromItsTimeToTheNextInPiecesOfAnySize)
{
    constexpr std::int64_t Second = 1'000'000'000;
    const struct {
        const char* what;
        std::vector<TRead> reads;
        std::uint64_t hz;
        std::vector<TSample> grid;
    } cases[] = {
        // 10 ns a grid sample: a read on a grid time holds from it, two at one time give the
        // later one, and the last read ends the grid at its own time.
        {"a fine grid", {{0, 1}, {10, 2}, {25, 3}, {25, 4}, {100, 5}}, 100'000'000, {1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 5}},
        // Reads between grid times show at the next one; one that falls between two grid
        // times and is followed before the next is never seen.
        {"a coarse grid", {{0, 7}, {3, 8}, {5, 9}, {12, 6}}, 200'000'000, {7, 9, 9}},
        // A gap of five seconds is longer than the times' low bits hold.
        {"a gap noted aside", {{0, 1}, {5 * Second, 2}, {5 * Second + 1, 3}}, 1, {1, 1, 1, 1, 1, 2}},
        {"one read", {{0, 9}}, 1'000'000'000, {9}},
    };
    for (const auto& c : cases) {
        TSampleTimes times(c.reads.size(), 0, Second);
        std::vector<TSample> samples;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            times.Record(i, c.reads[i].Tick);
            samples.push_back(c.reads[i].Value);
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
            TGridReader reader(times, samples.data(), samples.size(), c.hz);
            EXPECT_EQ(reader.Count(), c.grid.size()) << c.what;
            std::vector<TSample> grid;
            std::vector<TSample> buffer(piece);
            for (std::size_t n = 0; (n = reader.Read(buffer.data(), piece)) > 0;) {
                ASSERT_LE(n, piece) << c.what;
                grid.insert(grid.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            }
            EXPECT_EQ(grid, c.grid) << c.what << ", pieces of " << piece;
            EXPECT_EQ(reader.Read(buffer.data(), piece), 0u) << c.what << ": read again after the end";
        }
    }
}

}  // namespace
