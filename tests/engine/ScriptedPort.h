// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status register for engine tests: returns a script of bytes, the last one repeating,
// and remembers every address read. Used by one run at a time.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct ScriptedPort {
    static inline std::vector<std::uint8_t> script;
    static inline std::atomic<std::size_t> reads{0};
    static inline std::atomic<std::uint32_t> lastAddress{0};
    static inline std::atomic<bool> sawOtherAddress{false};
    // Called before the read with the given index, on the worker thread.
    static inline void (*beforeRead)(std::size_t index) = nullptr;

    static void Load(std::vector<std::uint8_t> bytes)
    {
        script = std::move(bytes);
        reads = 0;
        lastAddress = 0;
        sawOtherAddress = false;
        beforeRead = nullptr;
    }

    static std::uint8_t Read(std::uint32_t address)
    {
        const std::size_t index = reads.load();
        if (beforeRead)
            beforeRead(index);
        const std::uint32_t previous = lastAddress.exchange(address);
        if (previous != 0 && previous != address)
            sawOtherAddress = true;
        reads = index + 1;
        return script[std::min(index, script.size() - 1)];
    }
};
