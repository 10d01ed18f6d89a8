// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording's stream of given samples, as its writer thread writes them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/StreamWriter.h"
#include "sampling/SampleLines.h"
#include "sampling/SampleRing.h"

// A ring holding `samples` as the reads of a recording of `lines` that fell exactly on its
// grid of `rate`, drained by the recording's writer into `descriptor`; the writer, for what
// it tells.
inline std::unique_ptr<TStreamWriter> DrainRecording(int descriptor, TOutputFormat format,
                                                     const std::vector<TSample>& samples, std::uint64_t rate,
                                                     const TSampleLines& lines = StatusLines)
{
    TSampleRing ring((samples.size() + 1) * 2 * TSampleRing::SlotBytes);
    const std::atomic<bool> stop{false};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ring.Slots()[i] = samples[i];
        ring.Record(i, static_cast<std::int64_t>(i * 1'000'000'000 / rate), stop);
    }
    ring.End();
    TStreamFormat stream{format, rate, static_cast<std::int32_t>(1'000'000 / rate), 1'000'000'000};
    stream.Lines = lines;
    auto writer = std::make_unique<TStreamWriter>(descriptor, true, stream);
    writer->Drain(ring, stop, nullptr);
    return writer;
}

// The same, written to `path`.
inline void StreamRecording(const char* path, TOutputFormat format, const std::vector<TSample>& samples,
                            std::uint64_t rate, const TSampleLines& lines = StatusLines)
{
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    const auto writer = DrainRecording(descriptor, format, samples, rate, lines);
    ::close(descriptor);
    EXPECT_FALSE(writer->Error()) << *writer->Error();
}
