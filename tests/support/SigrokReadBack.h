// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file read back by sigrok-cli, Debian's sigrok front end: what it shows of the file
// (channel names, sample rate, sample count) and its samples, one byte each with channel k
// in bit k, as its binary output gives them.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

struct TSigrokReading {
    std::vector<std::string> Channels;
    std::uint64_t SampleRateHz = 0;  // 0 when sigrok-cli shows none
    std::uint64_t SampleCount = 0;
    std::string Samples;
};

// `input` is sigrok-cli's -I argument, empty to let it recognise the file.
inline TSigrokReading ReadWithSigrok(const std::string& path, const std::string& input = "")
{
    std::vector<std::string> command = {"sigrok-cli", "-i", path};
    if (!input.empty())
        command.insert(command.end(), {"-I", input});
    TSigrokReading reading;

    std::vector<std::string> show = command;
    show.push_back("--show");
    const TProgramRun shown = RunProgram(show);
    EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
    std::istringstream lines(shown.Out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Samplerate: "))
            reading.SampleRateHz = std::stoull(line.substr(12));
        else if (line.starts_with("Logic sample count: "))
            reading.SampleCount = std::stoull(line.substr(20));
        else if (line.starts_with("- ") && line.ends_with(": logic"))
            reading.Channels.push_back(line.substr(2, line.size() - 2 - 7));
    }

    command.insert(command.end(), {"-O", "binary"});
    const TProgramRun samples = RunProgram(command);
    EXPECT_EQ(samples.ExitCode, 0) << samples.Err;
    reading.Samples = samples.Out;
    // Before the samples it writes a text line for each META packet of the input (VCD's).
    while (reading.Samples.starts_with("META ") && reading.Samples.find('\n') != std::string::npos)
        reading.Samples.erase(0, reading.Samples.find('\n') + 1);
    return reading;
}

inline const std::vector<std::string> PortChannelNames = {"/ERROR", "ONLINE", "PAPEROUT", "ACK", "BUSY"};

// What sigrok-cli gives for status bytes: bits 3 to 7 as channels 0 to 4.
template <class TStatus = std::uint8_t>
std::string AsSigrokSamples(const std::vector<TStatus>& samples)
{
    std::string bytes;
    bytes.reserve(samples.size());
    for (const TStatus sample : samples)
        bytes.push_back(static_cast<char>((sample >> 3) & 0x1F));
    return bytes;
}
