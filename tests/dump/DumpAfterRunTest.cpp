// SPDX-License-Identifier: GPL-3.0-or-later
// The dump against buffers left by real runs on a scripted port. One test on purpose: it
// starts with the buffer as the process has it before any run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sampling/TThreadMy.h"
#include "tests/dump/DumpTestSupport.h"
#include "tests/support/QueuedRequests.h"

namespace {

// A status register that returns a script of bytes, the last one repeating.
struct ScriptedPort {
    static inline std::vector<std::uint8_t> script;
    static inline std::size_t reads = 0;

    static std::uint8_t Read(std::uint32_t)
    {
        const std::size_t index = reads++;
        return script[std::min(index, script.size() - 1)];
    }
};

class IgnoringWindow : public TRunRequests {
public:
    void SetButtonEnabled(TRunButton, bool) override {}
    void ChartUpdate(std::uint16_t) override {}
};

// An immediate run of `count` samples, carried out to its end.
void RunImmediately(std::vector<std::uint8_t> script, std::uint16_t count)
{
    ScriptedPort::script = std::move(script);
    ScriptedPort::reads = 0;
    TQueuedRequests queue;
    IgnoringWindow window;
    TThreadMy run({0, count, FirstStatusBit, LptBase278}, ScriptedPort::Read, window);
    run.Mode = rmImmediate;
    run.Resume();
    run.WaitFor();
    queue.RunPending();
}

class DumpAfterRun : public ::testing::Test {
    TempCurrentDirectory directory_;  // the buffer is left as the process has it
};

TEST_F(DumpAfterRun, BeforeAnyRunZeroLinesThenARunOfThreeOnItsClearedTail)
{
    const std::string zeroLine = ExpectedLine(0);
    DumpBuffer();
    auto lines = CrLfLines(ReadDumpFile());
    ASSERT_EQ(lines.size(), 1u + MaxSampleCount);
    EXPECT_EQ(lines[0], DumpHeaderLine);
    EXPECT_EQ(std::count(lines.begin() + 1, lines.end(), zeroLine), MaxSampleCount);

    RunImmediately({0x5A}, 1000);  // leaves samples where the short run's tail will be
    RunImmediately({0xB8, 0x07, 0xFF}, 3);
    DumpBuffer();

    lines = CrLfLines(ReadDumpFile());
    ASSERT_EQ(lines.size(), 1u + MaxSampleCount);
    EXPECT_EQ(lines[0], DumpHeaderLine);
    EXPECT_EQ(lines[1], "184 1 0 1 1 1");
    EXPECT_EQ(lines[2], "7 0 0 0 0 0");
    EXPECT_EQ(lines[3], "255 1 1 1 1 1");
    EXPECT_EQ(std::count(lines.begin() + 4, lines.end(), zeroLine), MaxSampleCount - 3);
}

}  // namespace
