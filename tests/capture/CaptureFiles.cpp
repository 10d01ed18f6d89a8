// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// Reads a capture's files back line by line and turns a malformed line into a test failure that
// does not stop the caller, which gets the values read up to there. Callers therefore check the
// size before they index. Contents judges nothing and returns the bytes.
std::vector<std::uint8_t> ReadDump(const std::string& file)
{
    std::vector<std::uint8_t> samples;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "bajt bit7_BUSY bit6_ACK bit5_PAPEROUT bit4_ONLINE bit3_/ERROR\r") {
        ADD_FAILURE() << file << ": no dump header";
        return samples;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned value = 0;
        fields >> value;
        std::string bits;
        for (int bit = 7; bit >= 3; --bit)
            bits += " " + std::to_string((value >> bit) & 1);
        // Comparing the whole line rebuilt from its value also catches stray spaces and a missing
        // carriage return: 128 must read "128 1 0 0 0 0\r".
        if (line != std::to_string(value) + bits + "\r" || value > 255) {
            ADD_FAILURE() << file << ": line " << samples.size() + 2 << " is no dump line: " << line;
            return samples;
        }
        samples.push_back(static_cast<std::uint8_t>(value));
    }
    return samples;
}

std::vector<std::uint64_t> ReadTimes(const std::string& file)
{
    std::vector<std::uint64_t> times;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Only digits may reach stoull, which would throw on a line without a number.
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
            ADD_FAILURE() << file << ": line " << times.size() + 1 << " is no time: " << line;
            return times;
        }
        times.push_back(std::stoull(line));
    }
    return times;
}

std::string Contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
