// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the dump tests share: a fresh current directory per test, the dump file as bytes,
// the file the dump must write for a given buffer (built independently of the writer),
// and the full stop the handler error box adds to an error's text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "dump/BufferDump.h"
#include "sampling/SampleBuffer.h"
#include "tests/support/TempCurrentDirectory.h"

inline const std::string DumpHeaderLine = "bajt bit7_BUSY bit6_ACK bit5_PAPEROUT bit4_ONLINE bit3_/ERROR";

// One data line without its line end, spelled the slow, obvious way.
inline std::string ExpectedLine(std::uint8_t sample)
{
    std::string line = std::to_string(sample);
    for (int bit = 7; bit >= 3; --bit)
        line += ((sample >> bit) & 1) ? " 1" : " 0";
    return line;
}

// The whole file for indices 0 to 65534 of `samples`.
inline std::string ExpectedDump(const std::uint8_t* samples)
{
    std::string file = DumpHeaderLine + "\r\n";
    for (std::size_t i = 0; i < MaxSampleCount; ++i)
        file += ExpectedLine(samples[i]) + "\r\n";
    return file;
}

inline std::string ReadDumpFile()
{
    std::ifstream in(DumpFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteDumpFile(const std::string& contents)
{
    std::ofstream(DumpFileName, std::ios::binary) << contents;
}

// The lines of `file`, each of which must end with CR LF, without their line ends.
inline std::vector<std::string> CrLfLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const std::size_t end = file.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "text after the last CR LF: " << file.substr(start, 40);
            break;
        }
        lines.push_back(file.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text the handler error box shows for an error's message: a full stop is added when
// the last character sorts after ".".
inline std::string WithFullStop(const std::string& message)
{
    return !message.empty() && message.back() > '.' ? message + "." : message;
}

// Descriptors this process has open, counted in /proc/self/fd.
inline int OpenDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Each test runs in a directory of its own, with the buffer as it is before any run (all
// zeros).
class DumpInTempDirectory : public ::testing::Test {
protected:
    void SetUp() override { std::fill(std::begin(SampleBuffer), std::end(SampleBuffer), std::uint8_t{0}); }

    const std::filesystem::path& Directory() const { return directory_.Path(); }

private:
    TempCurrentDirectory directory_;
};
