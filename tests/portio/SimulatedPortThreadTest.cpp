// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port read from worker threads, as the sampling run reads it: every read
// takes exactly one script value, and log lines of concurrent readers never mix; and the
// control register put back once however many ends of a capture race.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "portio/PortInputs.h"
#include "tests/portio/SimPortSupport.h"

namespace {

constexpr int Readers = 2;
constexpr int ReadsEach = 3000;

// Per value, how many reads of 0x379 returned it, over `Readers` threads started after the open.
std::array<int, 256> CountConcurrentReads(TPortRead read)
{
    std::array<std::array<int, 256>, Readers> counts{};
    std::vector<std::thread> readers;
    for (int r = 0; r < Readers; ++r)
        readers.emplace_back([&, r] {
            for (int i = 0; i < ReadsEach; ++i)
                ++counts[r][read(0x379)];
        });
    for (std::thread& reader : readers)
        reader.join();
    std::array<int, 256> total{};
    for (const auto& count : counts)
        for (int v = 0; v < 256; ++v)
            total[v] += count[v];
    return total;
}

TEST_F(SimulatedPortTest, ConcurrentReadersTakeEveryScriptValueExactlyOnce)
{
    UseScript("1*4000 2");
    const auto port = OpenSimulatedPort();
    ASSERT_TRUE(port->ActiveHW());
    const std::array<int, 256> counts = CountConcurrentReads(port->ReadPortUchar());
    EXPECT_EQ(counts[1], 4000);
    EXPECT_EQ(counts[2], Readers * ReadsEach - 4000);
}

TEST_F(SimulatedPortTest, LogLinesOfConcurrentReadersNeverMix)
{
    UseScript("0x7F");
    const std::string log = scratch.File("port.log");
    Set("VANTREL_SIM_LOG", log);
    {
        const auto port = OpenSimulatedPort();
        ASSERT_TRUE(port->ActiveHW());
        CountConcurrentReads(port->ReadPortUchar());
    }
    const std::vector<std::string> lines = ReadLines(log);
    ASSERT_EQ(lines.size(), std::size_t{Readers * ReadsEach + 2});
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string event;
        long long t = 0;
        ASSERT_TRUE(SplitLogLine(lines[i], event, t) && event == "R 0x379 0x7f") << lines[i];
    }
}

// A capture's end can come from its worker, a signal's handler and the destructor at once:
// the control register is written back exactly once.
TEST_F(SimulatedPortTest, EndsOfACaptureRacingWriteTheControlRegisterBackOnce)
{
    UseScript("0x7F");
    const std::string log = scratch.File("port.log");
    Set("VANTREL_SIM_LOG", log);
    {
        const auto port = OpenSimulatedPort();
        ASSERT_TRUE(port->ActiveHW());
        TPortInputs inputs(*port, 0x378, {true, true});
        ASSERT_EQ(inputs.Refusal(), "");
        std::atomic<bool> go{false};
        std::vector<std::thread> ends;
        for (int e = 0; e < 4; ++e)
            ends.emplace_back([&] {
                while (!go.load()) {
                }
                inputs.Restore();
            });
        go.store(true);
        for (std::thread& end : ends)
            end.join();
    }
    std::vector<std::string> writes;
    for (const std::string& line : ReadLines(log)) {
        std::string event;
        long long t = 0;
        if (SplitLogLine(line, event, t) && event.starts_with("W "))
            writes.push_back(event);
    }
    EXPECT_THAT(writes, testing::ElementsAre("W 0x37a 0x24", "W 0x37a 0x00"));
}

}  // namespace
